import { screen, within } from "@testing-library/react";
import type { UserEvent } from "@testing-library/user-event";
import { describe, expect, test } from "vitest";
import type { Plan } from "../../lib/records";
import { entryFixture, mixedEntries, planFixture, readyEntries, startupFixture } from "../../test/fixtures";
import { refuse, renderApp, type Handlers } from "../../test/render-app";

/** The App, on the preview page of `plan`. */
async function previewOf(plan: Plan, backend: Handlers = {}) {
  const view = renderApp({ backend: { preview: () => plan, save_settings: () => null, ...backend } });
  await view.user.click(await view.findByRole("button", { name: "Organize Downloads" }));
  await screen.findByRole("heading", { name: plan.undoSession === null ? "Review moves" : "Review undo" });
  return view;
}

const pagination = () => screen.getByText(/ of \d+$|^0 files$/);
const rowNames = () =>
  screen
    .getAllByRole("checkbox", { name: /^Include / })
    .map((box) => box.getAttribute("aria-label")?.replace("Include ", ""));

const mixed = mixedEntries();

describe("preview page", () => {
  test("summary, groups and rows of an organise plan", async () => {
    await previewOf(planFixture(mixed, { folders: 4 }));
    expect(screen.getByText("Review the plan. Uncheck anything you’d like to keep in place.")).toBeVisible();
    expect(screen.getByText("Nothing moved yet")).toBeVisible();
    expect(screen.getByText("4 existing folders left alone")).toBeVisible();
    expect(screen.getByText("loose files reviewed").parentElement).toHaveTextContent(
      "5 loose files reviewed",
    );
    expect(screen.getByRole("columnheader", { name: "PROPOSED DESTINATION" })).toBeVisible();
    // Groups count ready entries only, in the fixed order.
    expect(
      screen.getAllByRole("button", { name: /: \d+ files$/ }).map((b) => b.getAttribute("aria-label")),
    ).toEqual(["Images: 1 files", "Documents: 2 files"]);
    expect(screen.getByRole("button", { name: /^All files/ })).toHaveTextContent("All files 5");
    expect(screen.getByRole("button", { name: /^Staying put/ })).toHaveTextContent("Staying put 2");

    const row = (name: string) => screen.getByRole("checkbox", { name: `Include ${name}` }).closest("tr")!;
    // Inside the previewed folder a destination shows relative, outside it in full.
    expect(within(row("Lake.JPG")).getByText("Images/Lake.JPG")).toBeVisible();
    expect(within(row("paper.pdf")).getByText("/home/ada/Papers/paper.pdf")).toBeVisible();
    expect(
      within(row("invoice.pdf")).getByText("Quick tidy · Documents · Renamed to avoid a collision"),
    ).toBeVisible();
    expect(within(row("photo.jpg.crdownload")).getByText("Skipped")).toBeVisible();
    expect(within(row("scan.png")).getByText("Unchanged")).toBeVisible();
    expect(row("scan.png")).toHaveClass("staying");
    expect(row("Lake.JPG")).not.toHaveClass("staying");
    expect(screen.getByRole("checkbox", { name: "Include scan.png" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Zelk away 3 files" })).toBeEnabled();
  });

  // Fault: a backslash counted as a separator, so a sibling folder
  // "Downloads\evil" showed as inside "Downloads", and the folder's name was cut.
  test("only “/” separates folders in the shown destination and the folder's name", async () => {
    const sibling = "/home/ada/Downloads\\evil/a.pdf";
    await previewOf(
      planFixture([entryFixture(0, { name: "a.pdf", destination: sibling })], {
        source: "/home/ada/Down\\loads",
      }),
    );
    expect(within(screen.getByRole("table")).getByText(sibling)).toBeVisible();
    expect(screen.getByRole("heading", { name: "Down\\loads" })).toBeVisible();
  });

  test("an undo plan speaks of restoring", async () => {
    await previewOf(planFixture(readyEntries(2), { undoSession: "4242-1" }));
    expect(screen.getByText("Review the original paths before restoring.")).toBeVisible();
    expect(screen.getByRole("columnheader", { name: "ORIGINAL DESTINATION" })).toBeVisible();
    expect(screen.getByText("ready to restore", { exact: false })).toBeVisible();
    expect(screen.getByRole("button", { name: "Restore 2 files" })).toBeEnabled();
  });

  test("a group filters to its category, staying files included, and a second click lifts it", async () => {
    const { user } = await previewOf(planFixture(mixed));
    const images = screen.getByRole("button", { name: "Images: 1 files" });
    await user.click(images);
    expect(images).toHaveAttribute("aria-pressed", "true");
    expect(images).toHaveClass("selected");
    expect(rowNames()).toEqual(["Lake.JPG", "scan.png"]);
    // The category's own tab leads back to every file.
    await user.click(screen.getByRole("button", { name: "Images" }));
    expect(rowNames()).toHaveLength(5);
    await user.click(images);
    await user.click(images);
    expect(images).toHaveAttribute("aria-pressed", "false");
    expect(rowNames()).toHaveLength(5);
    await user.click(screen.getByRole("button", { name: /^Staying put/ }));
    expect(rowNames()).toEqual(["photo.jpg.crdownload", "scan.png"]);
  });

  test("a plan with nothing ready is already in good shape", async () => {
    await previewOf(planFixture([mixed[2]!, mixed[3]!]));
    expect(screen.getByRole("heading", { name: "Already in good shape." })).toBeVisible();
    expect(screen.getByRole("checkbox", { name: "Select all eligible files" })).toBeDisabled();
    expect(screen.getByRole("checkbox", { name: "Select all eligible files" })).not.toBeChecked();
    expect(screen.getByRole("button", { name: "Zelk away 0 files" })).toBeDisabled();
    expect(screen.getByRole("button", { name: /^Staying put/ })).toHaveTextContent("Staying put 2");
  });
});

describe("paging and search", () => {
  test("51 entries page as 1–50 and 51–51", async () => {
    const { user } = await previewOf(planFixture(readyEntries(51)));
    expect(pagination()).toHaveTextContent("1–50 of 51");
    expect(rowNames()).toHaveLength(50);
    expect(screen.getByRole("button", { name: "Previous" })).toBeDisabled();
    await user.click(screen.getByRole("button", { name: "Next" }));
    expect(pagination()).toHaveTextContent("51–51 of 51");
    expect(rowNames()).toEqual(["file-50.txt"]);
    expect(screen.getByRole("button", { name: "Next" })).toBeDisabled();
    await user.click(screen.getByRole("button", { name: "Previous" }));
    expect(pagination()).toHaveTextContent("1–50 of 51");
  });

  test("a search or filter change starts again from the first row", async () => {
    const { user } = await previewOf(planFixture(readyEntries(120)));
    await user.click(screen.getByRole("button", { name: "Next" }));
    await user.click(screen.getByRole("button", { name: "Next" }));
    expect(pagination()).toHaveTextContent("101–120 of 120");
    await user.type(screen.getByRole("textbox", { name: "Search files" }), "file-1");
    expect(pagination()).toHaveTextContent("1–31 of 31");
    await user.click(screen.getByRole("button", { name: "Next" }));
    await user.click(screen.getByRole("button", { name: /^Staying put/ }));
    expect(pagination()).toHaveTextContent("0 files");
  });

  test("nothing visible reads 0 files, with the empty text for search or group", async () => {
    const { user } = await previewOf(planFixture(readyEntries(3)));
    await user.click(screen.getByRole("button", { name: /^Staying put/ }));
    expect(pagination()).toHaveTextContent("0 files");
    expect(screen.getByText("No files in this group.")).toBeVisible();
    expect(screen.getByRole("button", { name: "Previous" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Next" })).toBeDisabled();
    await user.click(screen.getByRole("button", { name: /^All files/ }));
    await user.type(screen.getByRole("textbox", { name: "Search files" }), "zzz");
    expect(screen.getByText("No files match your search.")).toBeVisible();
  });

  test("a search of one space shows every entry", async () => {
    const { user } = await previewOf(planFixture(mixed));
    await user.type(screen.getByRole("textbox", { name: "Search files" }), " ");
    expect(rowNames()).toHaveLength(5);
  });

  test("a new preview opens on the first row", async () => {
    const { user } = await previewOf(planFixture(readyEntries(60)));
    await user.click(screen.getByRole("button", { name: "Next" }));
    expect(pagination()).toHaveTextContent("51–60 of 60");
    await user.click(screen.getByRole("button", { name: "Organize" }));
    await user.click(screen.getByRole("button", { name: "Organize Downloads" }));
    await screen.findByRole("heading", { name: "Review moves" });
    expect(pagination()).toHaveTextContent("1–50 of 60");
  });
});

// Fault: the table's scroller kept its place, so the new rows could start
// out of view.
test.each<[string, (user: UserEvent) => Promise<void>]>([
  ["the next page", (user) => user.click(screen.getByRole("button", { name: "Next" }))],
  ["a search keystroke", (user) => user.type(screen.getByRole("textbox", { name: "Search files" }), "1")],
  ["a tab", (user) => user.click(screen.getByRole("button", { name: /^Staying put/ }))],
  ["a group", (user) => user.click(screen.getByRole("button", { name: "Documents: 120 files" }))],
])("%s shows the table from its top", async (_, change) => {
  const { user, container } = await previewOf(planFixture(readyEntries(120)));
  const scroller = container.querySelector<HTMLElement>(".table-scroll")!;
  scroller.scrollTop = 900;
  await change(user);
  expect(scroller.scrollTop).toBe(0);
});

test("including or leaving out a row keeps the table where it is", async () => {
  const { user, container } = await previewOf(planFixture(readyEntries(120)));
  const scroller = container.querySelector<HTMLElement>(".table-scroll")!;
  scroller.scrollTop = 900;
  await user.click(screen.getByRole("checkbox", { name: "Include file-30.txt" }));
  expect(screen.getByRole("checkbox", { name: "Include file-30.txt" })).not.toBeChecked();
  expect(scroller.scrollTop).toBe(900);
});

describe("selection", () => {
  test("every ready entry is selected when a plan arrives", async () => {
    await previewOf(planFixture(mixed));
    expect(screen.getByRole("checkbox", { name: "Select all eligible files" })).toBeChecked();
    expect(screen.getByText("3 files")).toBeVisible();
    expect(screen.getByText("· 2 staying put")).toBeVisible();
  });

  test("unchecking a row excludes it without moving it out of its tabs and groups", async () => {
    const { user } = await previewOf(planFixture(mixed));
    const lake = screen.getByRole("checkbox", { name: "Include Lake.JPG" });
    await user.click(lake);
    expect(lake).not.toBeChecked();
    expect(within(lake.closest("tr")!).getByText("Quick tidy · Images · Excluded by you")).toBeVisible();
    expect(screen.getByText("· 3 staying put")).toBeVisible();
    expect(screen.getByRole("button", { name: "Zelk away 2 files" })).toBeEnabled();
    expect(screen.getByRole("button", { name: /^Staying put/ })).toHaveTextContent("Staying put 2");
    expect(screen.getByRole("button", { name: "Images: 1 files" })).toBeVisible();
    expect(screen.getByRole("checkbox", { name: "Select all eligible files" })).not.toBeChecked();
    await user.click(screen.getByRole("button", { name: /^Staying put/ }));
    expect(rowNames()).toEqual(["photo.jpg.crdownload", "scan.png"]);
  });

  test("the header checkbox selects every ready entry of the plan, not only the page", async () => {
    const { user, argsOf } = await previewOf(planFixture([...readyEntries(60), { ...mixed[2]!, id: 60 }]), {
      execute: () => null,
      progress: () => new Promise(() => {}),
    });
    const all = screen.getByRole("checkbox", { name: "Select all eligible files" });
    await user.click(all);
    expect(screen.getByRole("button", { name: "Zelk away 0 files" })).toBeDisabled();
    await user.type(screen.getByRole("textbox", { name: "Search files" }), "file-5");
    await user.click(all);
    expect(all).toBeChecked();
    expect(screen.getByRole("button", { name: "Zelk away 60 files" })).toBeEnabled();
    await user.click(screen.getByRole("button", { name: "Zelk away 60 files" }));
    await user.click(screen.getByRole("button", { name: "Confirm moves" }));
    expect(argsOf("execute")[0]?.included).toHaveLength(60);
    expect([...argsOf("execute")[0]!.included].sort((a, b) => a - b)).toEqual(
      readyEntries(60).map((e) => e.id),
    );
  });
});

describe("run confirmation", () => {
  test("Escape closes it and keeps the plan and the selection", async () => {
    const { user, argsOf } = await previewOf(planFixture(mixed));
    await user.click(screen.getByRole("checkbox", { name: "Include Lake.JPG" }));
    await user.click(screen.getByRole("button", { name: "Zelk away 2 files" }));
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByRole("heading", { name: "Ready to zelk these away?" })).toBeVisible();
    expect(
      within(dialog).getByText(
        "2 files will move to the exact destinations in your preview. Zelk will skip any file that changed or whose destination is now occupied.",
      ),
    ).toBeVisible();
    expect(within(dialog).getByRole("button", { name: "Keep reviewing" })).toHaveFocus();

    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    expect(screen.getByRole("checkbox", { name: "Include Lake.JPG" })).not.toBeChecked();
    expect(screen.getByRole("button", { name: "Zelk away 2 files" })).toBeEnabled();
    expect(argsOf("execute")).toEqual([]);
  });

  // Fault: WebKit stopped Tab on the dialog element itself, between its
  // last button and its first; it takes a tab stop unless told otherwise.
  test("the dialog takes focus from script only, its buttons from Tab", async () => {
    const { user } = await previewOf(planFixture(mixed));
    await user.click(screen.getByRole("button", { name: "Zelk away 3 files" }));
    const dialog = screen.getByRole("dialog");
    expect(dialog).toHaveAttribute("tabindex", "-1");
    await user.tab();
    expect(within(dialog).getByRole("button", { name: "Confirm moves" })).toHaveFocus();
  });

  test.each(["Keep reviewing", "Close confirmation"])("%s closes it", async (name) => {
    const { user } = await previewOf(planFixture(mixed));
    await user.click(screen.getByRole("button", { name: "Zelk away 3 files" }));
    await user.click(within(screen.getByRole("dialog")).getByRole("button", { name }));
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
  });

  test("confirming sends the plan id and the selection and opens the activity page", async () => {
    const plan = planFixture(mixed);
    const { user, argsOf } = await previewOf(plan, {
      execute: () => null,
      progress: () => new Promise(() => {}),
    });
    await user.click(screen.getByRole("checkbox", { name: "Include invoice.pdf" }));
    await user.click(screen.getByRole("button", { name: "Zelk away 2 files" }));
    await user.click(screen.getByRole("button", { name: "Confirm moves" }));
    expect(await screen.findByRole("heading", { name: "Organizing…" })).toBeVisible();
    expect(argsOf("execute")).toEqual([{ planId: plan.id, included: [0, 4] }]);
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
  });

  test("a refused run stays on the preview with the refusal and the dialog closed", async () => {
    const { user } = await previewOf(planFixture(mixed), {
      execute: refuse("This preview is out of date; preview again"),
    });
    await user.click(screen.getByRole("button", { name: "Zelk away 3 files" }));
    await user.click(screen.getByRole("button", { name: "Confirm moves" }));
    expect(await screen.findByText("This preview is out of date; preview again")).toBeVisible();
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    expect(screen.getByRole("heading", { name: "Review moves" })).toBeVisible();
    expect(screen.getByRole("button", { name: "Zelk away 3 files" })).toBeEnabled();
  });
});

test("the undo confirmation names the restore", async () => {
  const { user } = await previewOf(planFixture(readyEntries(1), { undoSession: "4242-1" }), {
    bootstrap: () => startupFixture(),
  });
  await user.click(screen.getByRole("button", { name: "Restore 1 files" }));
  const dialog = screen.getByRole("dialog");
  expect(within(dialog).getByRole("heading", { name: "Restore these files?" })).toBeVisible();
  expect(within(dialog).getByRole("button", { name: "Restore files" })).toBeVisible();
});
