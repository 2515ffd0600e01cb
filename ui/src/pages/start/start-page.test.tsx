import { screen, waitFor } from "@testing-library/react";
import { describe, expect, test } from "vitest";
import {
  planFixture,
  presetFixture,
  readyEntries,
  settingsFixture,
  startupFixture,
} from "../../test/fixtures";
import { refuse, renderApp } from "../../test/render-app";

const papers = presetFixture("p-papers", "Papers");
const photos = presetFixture("p-photos", "Photos");

describe("start page", () => {
  test("Downloads is chosen at start, and the preview button names it", async () => {
    const { user } = renderApp();
    const downloads = await screen.findByRole("button", { name: "Downloads" });
    expect(downloads).toHaveClass("chosen");
    expect(screen.getByText("/home/ada/Downloads")).toHaveAttribute("title", "/home/ada/Downloads");
    expect(screen.getByRole("button", { name: "Organize Downloads" })).toBeEnabled();

    await user.click(screen.getByRole("button", { name: "Desktop" }));
    expect(screen.getByRole("button", { name: "Desktop" })).toHaveClass("chosen");
    expect(downloads).not.toHaveClass("chosen");
    expect(screen.getByText("/home/ada/Desktop")).toBeVisible();
    expect(screen.getByRole("button", { name: "Preview organization" })).toBeEnabled();
  });

  test("another folder comes from the picker, and a cancelled picker changes nothing", async () => {
    const picked = renderApp({ picked: "/srv/photos" });
    await picked.user.click(await screen.findByRole("button", { name: "Change" }));
    expect(await screen.findByText("/srv/photos")).toBeVisible();
    expect(screen.getByRole("button", { name: "Another folder" })).toHaveClass("chosen");
    picked.unmount();

    const cancelled = renderApp({ picked: null });
    await cancelled.user.click(await screen.findByRole("button", { name: "Another folder" }));
    expect(await screen.findByText("/home/ada/Downloads")).toBeVisible();
    expect(screen.getByRole("button", { name: "Downloads" })).toHaveClass("chosen");
  });

  test("the mode select offers the quick tidy and the presets, starting on the default", async () => {
    renderApp({
      backend: {
        bootstrap: () =>
          startupFixture({
            settings: settingsFixture({ presets: [papers, photos], defaultMode: "p-photos" }),
          }),
      },
    });
    const mode = await screen.findByRole("combobox", { name: "Sorting mode" });
    await waitFor(() => expect(mode).toHaveValue("p-photos"));
    expect(screen.getAllByRole("option").map((option) => option.textContent)).toEqual([
      "Quick tidy · by file type",
      "Papers",
      "Photos",
    ]);
    expect(screen.getAllByRole("button", { name: /^(Papers|Photos)$/ })).toHaveLength(2);
  });

  test("a preview sends the chosen preset, or null when the mode names none", async () => {
    const { user, argsOf } = renderApp({
      backend: {
        bootstrap: () =>
          startupFixture({ settings: settingsFixture({ presets: [papers], defaultMode: "p-gone" }) }),
        preview: () => planFixture(readyEntries(1)),
        save_settings: () => null,
      },
    });
    await user.click(await screen.findByRole("button", { name: "Organize Downloads" }));
    await screen.findByRole("heading", { name: "Review moves" });
    await user.click(screen.getByRole("button", { name: "Organize" }));
    await user.selectOptions(screen.getByRole("combobox", { name: "Sorting mode" }), "Papers");
    await user.click(screen.getByRole("button", { name: "Organize Downloads" }));
    await screen.findByRole("heading", { name: "Review moves" });
    expect(argsOf("preview")).toEqual([
      { source: "/home/ada/Downloads", preset: null },
      { source: "/home/ada/Downloads", preset: papers },
    ]);
  });

  test("a failed preview leaves the start page as it was", async () => {
    const { user } = renderApp({
      backend: {
        preview: refuse("Choose an absolute folder on a local drive"),
      },
    });
    await user.click(await screen.findByRole("button", { name: "Organize Downloads" }));
    expect(await screen.findByText("Choose an absolute folder on a local drive")).toBeVisible();
    expect(screen.getByRole("heading", { name: "Organize a folder" })).toBeVisible();
    expect(screen.getByRole("button", { name: "Organize Downloads" })).toBeEnabled();
  });
});

describe("recent folders", () => {
  const recent = ["/r/one", "/r/two", "/r/three", "/r/four"];

  test("the first three show by name, and a click only chooses the folder", async () => {
    const { user, sent } = renderApp({
      backend: { bootstrap: () => startupFixture({ settings: settingsFixture({ recent }) }) },
    });
    const shown = await screen.findAllByRole("button", { name: /^(one|two|three|four)$/ });
    expect(shown.map((button) => button.getAttribute("title"))).toEqual(["/r/one", "/r/two", "/r/three"]);
    const before = sent.length;
    await user.click(screen.getByRole("button", { name: "two" }));
    expect(screen.getByText("/r/two", { selector: ".source-line span" })).toBeVisible();
    expect(sent.slice(before)).toEqual([]);
  });

  test("a preview saves the folder first among the recent ones, even when it was first already", async () => {
    const settings = settingsFixture({ recent, theme: "dark" });
    const { user, argsOf } = renderApp({
      backend: {
        bootstrap: () => startupFixture({ downloads: "/r/three", settings }),
        preview: () => planFixture(readyEntries(1)),
        save_settings: () => null,
      },
    });
    await user.click(await screen.findByRole("button", { name: "Organize Downloads" }));
    await screen.findByRole("heading", { name: "Review moves" });
    await user.click(screen.getByRole("button", { name: "Organize" }));
    await user.click(screen.getByRole("button", { name: "Organize Downloads" }));
    await screen.findByRole("heading", { name: "Review moves" });
    expect(argsOf("save_settings")).toEqual([
      { settings: { ...settings, recent: ["/r/three", "/r/one", "/r/two", "/r/four"] } },
      { settings: { ...settings, recent: ["/r/three", "/r/one", "/r/two", "/r/four"] } },
    ]);
  });

  test("a refused recent save keeps the preview and the old list", async () => {
    const { user } = renderApp({
      backend: {
        bootstrap: () => startupFixture({ settings: settingsFixture({ recent }) }),
        preview: () => planFixture(readyEntries(1)),
        save_settings: refuse("Wait for the current operation to finish"),
      },
    });
    await user.click(await screen.findByRole("button", { name: "Organize Downloads" }));
    expect(await screen.findByText("Wait for the current operation to finish")).toBeVisible();
    expect(screen.getByRole("heading", { name: "Review moves" })).toBeVisible();
    await user.click(screen.getByRole("button", { name: "Organize" }));
    expect(
      screen.getAllByRole("button", { name: /^(one|two|three|Downloads)$/ }).map((b) => b.textContent),
    ).toEqual(["Downloads", "one", "two", "three"]);
  });
});
