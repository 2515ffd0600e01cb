import { screen, waitFor, within } from "@testing-library/react";
import { describe, expect, test } from "vitest";
import { presetFixture, settingsFixture, startupFixture } from "../../test/fixtures";
import { refuse, renderApp, type Handlers } from "../../test/render-app";

const photos = presetFixture("p-photos", "Photos");
const settings = settingsFixture({ presets: [photos], recent: ["/r/one", "/r/two"] });

async function preferencesWith(backend: Handlers = {}) {
  const view = renderApp({ backend: { bootstrap: () => startupFixture({ settings }), ...backend } });
  await view.user.click(await screen.findByRole("button", { name: "Privacy & preferences" }));
  return view;
}

describe("preferences page", () => {
  test("shows the data folder and the platform the page was built for", async () => {
    await preferencesWith();
    expect(screen.getByRole("heading", { level: 1, name: "Preferences" })).toBeVisible();
    expect(screen.getByText("/home/ada/.local/share/app.brindlewick.zelk")).toBeVisible();
    expect(screen.getByRole("heading", { name: "Release candidate · Linux x64" })).toBeVisible();
  });

  test("After hours turns dark only once the core accepts it", async () => {
    let accept: (() => void) | undefined;
    const { user, argsOf } = await preferencesWith({
      save_settings: () => new Promise<null>((resolve) => (accept = () => resolve(null))),
    });
    await user.selectOptions(screen.getByRole("combobox", { name: "Appearance" }), "After hours");
    expect(argsOf("save_settings")).toEqual([{ settings: { ...settings, theme: "dark" } }]);
    expect(document.documentElement).toHaveAttribute("data-theme", "light");
    accept?.();
    await waitFor(() => expect(document.documentElement).toHaveAttribute("data-theme", "dark"));
    expect(screen.getByRole("combobox", { name: "Appearance" })).toHaveValue("dark");
  });

  test("a refused save keeps the select and the look as they were", async () => {
    const { user } = await preferencesWith({
      save_settings: refuse("Invalid preferences"),
    });
    await user.selectOptions(screen.getByRole("combobox", { name: "Appearance" }), "After hours");
    expect(within(await screen.findByRole("alert")).getByText("Invalid preferences")).toBeVisible();
    expect(screen.getByRole("combobox", { name: "Appearance" })).toHaveValue("light");
    expect(document.documentElement).toHaveAttribute("data-theme", "light");
  });

  test("the default sorting mode is saved but leaves the start page's mode alone", async () => {
    const { user, argsOf } = await preferencesWith({ save_settings: () => null });
    const select = screen.getByRole("combobox", { name: "Default sorting mode" });
    expect(
      within(select)
        .getAllByRole("option")
        .map((o) => o.textContent),
    ).toEqual(["Quick tidy", "Photos"]);
    await user.selectOptions(select, "Photos");
    expect(argsOf("save_settings")).toEqual([{ settings: { ...settings, defaultMode: "p-photos" } }]);
    await waitFor(() => expect(select).toHaveValue("p-photos"));
    await user.click(screen.getByRole("button", { name: "Organize" }));
    expect(screen.getByRole("combobox", { name: "Sorting mode" })).toHaveValue("quick");
  });

  test("Clear recent locations empties the list", async () => {
    const { user, argsOf } = await preferencesWith({ save_settings: () => null });
    await user.click(screen.getByRole("button", { name: "Clear recent locations" }));
    expect(argsOf("save_settings")).toEqual([{ settings: { ...settings, recent: [] } }]);
    await user.click(screen.getByRole("button", { name: "Organize" }));
    expect(await screen.findByText("No recent folders.")).toBeVisible();
  });

  test("without settings nothing shows below the toolbar", async () => {
    const { user } = renderApp({
      backend: {
        bootstrap: refuse("Cannot read saved settings: unexpected end of input at line 1 column 3"),
      },
    });
    await user.click(await screen.findByRole("button", { name: "Privacy & preferences" }));
    expect(screen.getByRole("main")).toBeEmptyDOMElement();
  });
});
