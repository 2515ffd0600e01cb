import { screen, waitFor, within } from "@testing-library/react";
import { describe, expect, test } from "vitest";
import { planFixture, readyEntries, settingsFixture, startupFixture } from "../test/fixtures";
import { refuse, renderApp } from "../test/render-app";

describe("start-up", () => {
  test("one interrupted session is announced in the notice", async () => {
    renderApp({ backend: { bootstrap: () => startupFixture({ interrupted: 1 }) } });
    expect(await screen.findByRole("status")).toHaveTextContent(
      "1 interrupted session(s) found. Open History & undo to review recovered moves.",
    );
  });

  test("no interrupted session, no notice", async () => {
    renderApp();
    await screen.findByText("/home/ada/Downloads");
    expect(screen.queryByRole("status")).not.toBeInTheDocument();
  });

  test("a failed bootstrap shows its text and leaves the folder controls off", async () => {
    const { user, argsOf } = renderApp({
      backend: {
        bootstrap: refuse("Cannot read saved settings: expected value at line 1 column 1"),
      },
      picked: "/srv/photos",
    });
    const alert = await screen.findByRole("alert");
    expect(
      within(alert).getByText("Cannot read saved settings: expected value at line 1 column 1"),
    ).toBeVisible();
    expect(screen.getByText("Finding your folders…")).toBeVisible();
    expect(screen.getByText("No saved presets.")).toBeVisible();
    expect(screen.getByText("No recent folders.")).toBeVisible();
    expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual(["Quick tidy · by file type"]);
    for (const name of ["Downloads", "Desktop", "Preview organization", "Use dark theme"]) {
      expect(screen.getByRole("button", { name })).toBeDisabled();
    }
    await user.click(screen.getByRole("button", { name: "Another folder" }));
    expect(await screen.findByText("/srv/photos")).toBeVisible();
    expect(screen.getByRole("button", { name: "Preview organization" })).toBeDisabled();
    expect(argsOf("bootstrap")).toHaveLength(1);
  });
});

describe("guarded actions", () => {
  test.each([
    "Wait for the current operation to finish",
    "Only local fixed or removable drives are supported",
    "invalid args `settings` for command `save_settings`: command save_settings missing required key settings",
  ])("the refusal %j is shown word for word", async (refusal) => {
    const { user } = renderApp({
      backend: {
        save_settings: refuse(refusal),
      },
    });
    await user.click(await screen.findByRole("button", { name: "Use dark theme" }));
    const alert = await screen.findByRole("alert");
    expect(within(alert).getByText("Something needs attention")).toBeVisible();
    expect(within(alert).getByText(refusal)).toBeVisible();
  });

  test("Dismiss hides the alert, and the next guarded action clears it", async () => {
    let refusing = true;
    const { user } = renderApp({
      backend: {
        save_settings: () => {
          if (refusing) throw "Invalid preferences";
          return null;
        },
      },
    });
    const theme = await screen.findByRole("button", { name: "Use dark theme" });
    await user.click(theme);
    await user.click(await screen.findByRole("button", { name: "Dismiss" }));
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();

    await user.click(theme);
    await screen.findByRole("alert");
    refusing = false;
    await user.click(theme);
    await waitFor(() => expect(screen.queryByRole("alert")).not.toBeInTheDocument());
  });

  test("a page change clears the alert and the notice and focuses the main region", async () => {
    const { user } = renderApp({
      backend: {
        bootstrap: () => startupFixture({ interrupted: 2 }),
        save_settings: refuse("Invalid preferences"),
      },
    });
    await user.click(await screen.findByRole("button", { name: "Use dark theme" }));
    await screen.findByRole("alert");
    expect(screen.getByRole("status")).toBeVisible();

    await user.click(screen.getByRole("button", { name: "Privacy & preferences" }));
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
    expect(screen.queryByRole("status")).not.toBeInTheDocument();
    expect(screen.getByRole("main")).toHaveFocus();
    expect(screen.getByRole("main")).toHaveAttribute("data-page", "settings");
  });
});

describe("theme switch", () => {
  test("the theme changes only once the core accepts the save", async () => {
    let accept: (() => void) | undefined;
    const { user, argsOf } = renderApp({
      backend: { save_settings: () => new Promise<null>((resolve) => (accept = () => resolve(null))) },
    });
    await user.click(await screen.findByRole("button", { name: "Use dark theme" }));
    expect(argsOf("save_settings")).toEqual([{ settings: settingsFixture({ theme: "dark" }) }]);
    expect(document.documentElement).toHaveAttribute("data-theme", "light");

    accept?.();
    expect(await screen.findByRole("button", { name: "Use light theme" })).toBeVisible();
    expect(document.documentElement).toHaveAttribute("data-theme", "dark");
  });

  test("a refused save keeps the old theme", async () => {
    const { user } = renderApp({
      backend: {
        bootstrap: () => startupFixture({ settings: settingsFixture({ theme: "dark" }) }),
        save_settings: refuse("Wait for the current operation to finish"),
      },
    });
    await user.click(await screen.findByRole("button", { name: "Use light theme" }));
    await screen.findByRole("alert");
    expect(document.documentElement).toHaveAttribute("data-theme", "dark");
    expect(screen.getByRole("button", { name: "Use light theme" })).toBeVisible();
  });
});

describe("toolbar", () => {
  test("the navigation is off and the note says so while a preview is under way", async () => {
    let answer: (() => void) | undefined;
    const { user } = renderApp({
      backend: {
        preview: () => new Promise((resolve) => (answer = () => resolve(planFixture(readyEntries(1))))),
        save_settings: () => null,
      },
    });
    await user.click(await screen.findByRole("button", { name: "Organize Downloads" }));
    for (const name of [
      "Zelk home",
      "Organize",
      "History & undo",
      "Custom sorting",
      "Privacy & preferences",
    ]) {
      expect(screen.getByRole("button", { name })).toBeDisabled();
    }
    expect(screen.getByText("Working locally")).toBeVisible();
    expect(screen.getByRole("button", { name: "Discovering files…" })).toBeDisabled();

    answer?.();
    expect(await screen.findByRole("heading", { name: "Review moves" })).toBeVisible();
    await waitFor(() => expect(screen.getByText("Local files only")).toBeVisible());
    expect(screen.getByRole("button", { name: "Organize" })).toBeEnabled();
  });

  test("the button of the page shown is marked active", async () => {
    const { user } = renderApp({ backend: { history_sessions: () => [] } });
    const organize = await screen.findByRole("button", { name: "Organize" });
    expect(organize).toHaveClass("active");
    await user.click(screen.getByRole("button", { name: "History & undo" }));
    expect(await screen.findByRole("heading", { name: "A clean slate." })).toBeVisible();
    expect(screen.getByRole("button", { name: "History & undo" })).toHaveClass("active");
    expect(organize).not.toHaveClass("active");
    await user.click(screen.getByRole("button", { name: "Privacy & preferences" }));
    for (const name of ["Organize", "History & undo", "Custom sorting"]) {
      expect(screen.getByRole("button", { name })).not.toHaveClass("active");
    }
  });
});
