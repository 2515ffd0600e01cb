// The two looks and the compact layout, measured in a real browser.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { expectText, openApp, screenshot, settingsOf, until, useBrowser } from "./harness.mjs";

const shared = useBrowser();

const themes = {
  light: {
    "--bg": "#f6f5f0",
    "--panel": "#fffefa",
    "--sidebar": "#eeeee6",
    "--ink": "#303930",
    "--muted": "#62695e",
    "--line": "#d8dcd1",
    "--accent": "#986040",
    "--accent-soft": "#f5e8db",
    "--green": "#3f604c",
    "--hover": "#e9eee3",
  },
  dark: {
    "--bg": "#202821",
    "--panel": "#273129",
    "--sidebar": "#1a221c",
    "--ink": "#e4e7da",
    "--muted": "#a9b2a2",
    "--line": "#414d40",
    "--accent": "#edb28c",
    "--accent-soft": "#3f352a",
    "--green": "#a8c291",
    "--hover": "#354233",
  },
};

// A primary button's computed colours in each look.
const primaryLooks = {
  light: {
    background: "rgb(63, 96, 76)",
    text: "rgb(255, 255, 255)",
    border: "rgb(63, 96, 76)",
    opacity: "1",
  },
  dark: {
    background: "rgb(168, 194, 145)",
    text: "rgb(32, 40, 33)",
    border: "rgb(168, 194, 145)",
    opacity: "1",
  },
};

function themeVariables(page) {
  return page.evaluate((names) => {
    const style = getComputedStyle(document.documentElement);
    return Object.fromEntries(names.map((name) => [name, style.getPropertyValue(name).trim()]));
  }, Object.keys(themes.light));
}

function colours(locator) {
  return locator.evaluate((element) => {
    const style = getComputedStyle(element);
    return {
      background: style.backgroundColor,
      text: style.color,
      border: style.borderTopColor,
      opacity: style.opacity,
    };
  });
}

/** Whether the element's text runs past its box on one line, cut with an ellipsis. */
function cutWithEllipsis(locator) {
  return locator.evaluate((element) => {
    const style = getComputedStyle(element);
    return (
      style.textOverflow === "ellipsis" &&
      style.whiteSpace === "nowrap" &&
      element.scrollWidth > element.clientWidth
    );
  });
}

/** Whether anything makes the document or the main region wider than the window. */
function widened(page) {
  return page.evaluate(() => {
    const main = document.querySelector("main");
    return document.documentElement.scrollWidth > window.innerWidth || main.scrollWidth > main.clientWidth;
  });
}

function inView(page, locator) {
  return locator.evaluate((element) => {
    const box = element.getBoundingClientRect();
    return box.height > 0 && box.top >= 0 && box.bottom <= window.innerHeight;
  });
}

const longFolder = `/home/ada/${"a-rather-long-folder-name-".repeat(8)}end/Downloads`;

function longPathBridge(folder = longFolder) {
  const name = `${"a-file-with-a-very-long-name-".repeat(5)}.pdf`;
  return {
    answers: {
      bootstrap: {
        downloads: folder,
        desktop: "/home/ada/Desktop",
        settings: settingsOf(),
        data_path: "/home/ada/.local/share/app.brindlewick.zelk",
        interrupted: 0,
      },
      save_settings: null,
      preview: {
        id: "4242-1700000000000000000",
        source: folder,
        created: 1700000000,
        folders: 0,
        preset: null,
        undoSession: null,
        entries: [
          {
            id: 0,
            name,
            source: `${folder}/${name}`,
            destination: `${folder}/Documents/${name}`,
            category: "Documents",
            reason: "Quick tidy · Documents",
            status: "ready",
            identity: null,
            size: 2048,
            collision: false,
          },
        ],
      },
    },
  };
}

describe("look and layout", () => {
  test("without data-theme the light look shows; dark switches every variable and the primary buttons", async () => {
    const { page, context } = await openApp(shared.browser, shared.server.url);
    const primary = page.getByRole("button", { name: "Organize Downloads" });
    await primary.waitFor();
    await page.evaluate(() => document.documentElement.removeAttribute("data-theme"));
    assert.deepEqual(await themeVariables(page), themes.light);
    assert.deepEqual(await colours(primary), primaryLooks.light);
    assert.equal(
      await page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor),
      "rgb(246, 245, 240)",
    );

    await page.getByRole("button", { name: "Use dark theme" }).click();
    await until(
      () => page.evaluate(() => document.documentElement.dataset.theme),
      (t) => t === "dark",
      "the dark look",
    );
    assert.deepEqual(await themeVariables(page), themes.dark);
    assert.deepEqual(await colours(primary), primaryLooks.dark);
    assert.equal(
      await page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor),
      "rgb(32, 40, 33)",
    );
    await context.close();
  });

  test("a disabled primary button keeps its colours at 0.48 opacity and shows no hover colour", async () => {
    const { page, context } = await openApp(shared.browser, shared.server.url);
    await page.getByRole("button", { name: "Organize Downloads" }).click();
    const run = page.getByRole("button", { name: "Zelk away 11 files" });
    await run.hover();
    assert.equal((await colours(run)).background, "rgb(48, 76, 60)");

    await page.getByRole("checkbox", { name: "Select all eligible files" }).uncheck();
    const disabled = page.getByRole("button", { name: "Zelk away 0 files" });
    await disabled.hover({ force: true });
    assert.deepEqual(await colours(disabled), { ...primaryLooks.light, opacity: "0.48" });
    await context.close();
  });

  test("the badge “Nothing moved yet” is gone in a window 580 wide and shows at 581", async () => {
    const { page, context } = await openApp(shared.browser, shared.server.url, {
      viewport: { width: 580, height: 540 },
    });
    await page.getByRole("button", { name: "Organize Downloads" }).click();
    await page.getByRole("heading", { name: "Review moves" }).waitFor();
    const badge = page.locator(".pill", { hasText: "Nothing moved yet" });
    assert.equal(await badge.count(), 1);
    assert.equal(await badge.isVisible(), false);
    await page.setViewportSize({ width: 581, height: 540 });
    await until(
      () => badge.isVisible(),
      (visible) => visible,
      "the badge shows",
    );
    await context.close();
  });

  test("a long folder path is cut with an ellipsis on one line and never widens the page", async () => {
    const { page, context, failures } = await openApp(shared.browser, shared.server.url, {
      viewport: { width: 560, height: 480 },
      bridge: longPathBridge(),
    });
    const source = page.locator(".source-line span");
    await expectText(source, longFolder);
    assert.equal(await cutWithEllipsis(source), true);
    assert.equal(await widened(page), false);

    await page.getByRole("button", { name: "Organize Downloads" }).click();
    await page.getByRole("heading", { name: "Review moves" }).waitFor();
    assert.equal(await cutWithEllipsis(page.locator(".before .path")), true);
    assert.equal(await cutWithEllipsis(page.locator("tbody td").nth(1).locator(".file-detail")), true);
    // Elsewhere the long texts wrap inside their cells.
    const wraps = (locator) =>
      locator.evaluate(
        (e) => e.scrollWidth <= e.clientWidth && e.getClientRects().length > 0 && e.offsetHeight > 20,
      );
    assert.equal(await wraps(page.locator("tbody .file-name strong")), true);
    assert.equal(await wraps(page.locator("tbody .destination span")), true);
    assert.equal(await widened(page), false);
    assert.deepEqual(failures, []);
    await context.close();
  });

  // Fault: the source strip's folder icon shrank below 16 × 16 beside a long
  // folder name.
  test("the source strip's folder icon keeps 16 × 16 beside a long folder name", async () => {
    const folder = `/home/ada/${"a-very-long-folder-name-without-a-break-".repeat(4)}`;
    const { page, context } = await openApp(shared.browser, shared.server.url, {
      viewport: { width: 560, height: 480 },
      bridge: longPathBridge(folder),
    });
    await page.getByRole("button", { name: "Organize Downloads" }).click();
    await page.getByRole("heading", { name: "Review moves" }).waitFor();
    const icon = await page.locator(".before h2 svg").boundingBox();
    assert.deepEqual([icon.width, icon.height], [16, 16]);
    assert.equal(await widened(page), false);
    await context.close();
  });

  test("a plan of thousands of entries scrolls inside the table only", async () => {
    const { page, context } = await openApp(shared.browser, shared.server.url, {
      bridge: {
        answers: { bootstrap: longPathBridge().answers.bootstrap, save_settings: null },
        generated: 3000,
      },
    });
    await page.getByRole("button", { name: "Organize Downloads" }).click();
    await page.getByRole("heading", { name: "Review moves" }).waitFor();
    await expectText(page.locator(".pagination > span"), "1–50 of 3000");

    const scroller = page.locator(".table-scroll");
    assert.equal(await page.locator("main").evaluate((m) => m.scrollHeight <= m.clientHeight), true);
    assert.equal(await scroller.evaluate((s) => s.scrollHeight > s.clientHeight), true);
    await scroller.evaluate((s) => s.scrollTo(0, s.scrollHeight));
    for (const shown of [
      page.getByRole("heading", { name: "Review moves" }),
      page.locator(".preview-top"),
      page.getByRole("button", { name: /^All files/ }),
      page.locator("thead th").nth(1),
      page.locator(".pagination"),
      page.getByRole("button", { name: "Zelk away 2700 files" }),
    ]) {
      assert.equal(await inView(page, shown), true, await shown.evaluate((e) => e.outerHTML.slice(0, 80)));
    }
    await context.close();
  });

  test("with reduced motion the loader stands still", async () => {
    const bridge = {
      answers: { bootstrap: longPathBridge().answers.bootstrap, preview: { hang: true } },
    };
    for (const [reducedMotion, animation] of [
      ["no-preference", "spin"],
      ["reduce", "none"],
    ]) {
      const { page, context } = await openApp(shared.browser, shared.server.url, { bridge, reducedMotion });
      await page.getByRole("button", { name: "Organize Downloads" }).click();
      const loader = page.locator(".primary .spin");
      await page.getByRole("button", { name: "Discovering files…" }).waitFor();
      assert.equal(
        await loader.evaluate((icon) => getComputedStyle(icon).animationName),
        animation,
        reducedMotion,
      );
      await context.close();
    }
  });
});

describe("screenshots", () => {
  // Each page in both looks, for a person to look at; saved in build/ui-screenshots.
  for (const theme of ["light", "dark"]) {
    test(`every page in the ${theme} look`, async () => {
      const { page, context, failures } = await openApp(shared.browser, shared.server.url, {
        demoSettings: settingsOf({
          theme,
          recent: ["C:\\Users\\You\\Downloads", "C:\\Users\\You\\Projects"],
        }),
      });
      const shot = (name) => screenshot(page, `${name}-${theme}`);
      await page.getByRole("button", { name: "Organize Downloads" }).waitFor();
      await until(
        () => page.evaluate(() => document.documentElement.dataset.theme),
        (t) => t === theme,
        theme,
      );
      await shot("start");

      await page.getByRole("button", { name: "Custom sorting" }).click();
      await page.getByRole("button", { name: "Add a rule" }).click();
      await page.getByRole("textbox", { name: "Rule 1 condition 1 value" }).fill("pdf, docx");
      await page.getByRole("button", { name: "Add a rule" }).click();
      await page.getByRole("combobox", { name: "Rule 2 condition 1 type" }).selectOption("contains");
      await page.getByRole("textbox", { name: "Rule 2 condition 1 value" }).fill("invoice");
      await page.locator(".rule").nth(1).locator(".rule-destination select").last().selectOption("date");
      await shot("rules");

      await page.getByRole("button", { name: "Privacy & preferences" }).click();
      await page.getByRole("heading", { name: "What Zelk keeps" }).waitFor();
      await shot("settings");

      await page.getByRole("button", { name: "Organize", exact: true }).click();
      await page.getByRole("button", { name: "Organize Downloads" }).click();
      await page.getByRole("heading", { name: "Review moves" }).waitFor();
      await page.getByRole("checkbox", { name: "Include readme" }).uncheck();
      await shot("preview");

      await page.getByRole("button", { name: "Zelk away 10 files" }).click();
      await page.getByRole("heading", { name: "Ready to zelk these away?" }).waitFor();
      await shot("confirmation");

      await page.getByRole("button", { name: "Confirm moves" }).click();
      await page.getByRole("heading", { name: "Organizing…" }).waitFor();
      await shot("activity-running");
      await page.getByRole("heading", { name: "Files organized." }).waitFor();
      await shot("activity");

      await page.getByRole("button", { name: "View session details" }).click();
      await page.getByRole("heading", { name: "History & undo" }).waitFor();
      await page.getByText("File-by-file results").click();
      await shot("history");
      assert.deepEqual(failures, []);
      await context.close();
    });
  }
});
