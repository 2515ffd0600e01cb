// Both looks as the window draws them: every page against the real core,
// saved as screenshots for a person to look at (build/window-screenshots),
// every text measured against the background it is drawn on, and every
// field and drop-down checked to be drawn by the page's own colours rather
// than by the toolkit's native face.
import assert from "node:assert/strict";
import { utimesSync, writeFileSync } from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";
import { readPng } from "./png.mjs";
import { freshFolder, openWindow, scratch, until, within } from "./webdriver.mjs";

const screenshots = path.join(path.dirname(scratch), "window-screenshots");

// The one text whose own colours fall below 4.5:1: the skip link of the dark
// look, white on the dark look's green (1.95:1). It keeps those colours.
const partPairsBelowAA = [{ theme: "dark", text: [255, 255, 255], background: [168, 194, 145] }];
const normalMinimum = 4.5;

/**
 * Runs in the page. Every visible text (and every field's shown value) with
 * its colour and the colour it is drawn on, both composed through the
 * element's ancestors' backgrounds and opacity; and every field's box with
 * the background it should show. With a modal dialog open only the dialog
 * counts: the rest lies behind its backdrop.
 */
function measurePage() {
  const parse = (text) => {
    const numbers = (text.match(/rgba?\(([^)]+)\)/)?.[1] ?? "0 0 0 0").split(/[\s,/]+/).filter(Boolean);
    return [0, 1, 2, 3].map((i) => (numbers[i] === undefined ? 1 : Number(numbers[i])));
  };
  const over = (top, bottom) => {
    const alpha = top[3] + bottom[3] * (1 - top[3]);
    if (alpha === 0) return [0, 0, 0, 0];
    return [0, 1, 2]
      .map((i) => (top[i] * top[3] + bottom[i] * bottom[3] * (1 - top[3])) / alpha)
      .concat(alpha);
  };
  const chainOf = (element) => {
    const chain = [];
    for (let e = element; e; e = e.parentElement) chain.push(e);
    return chain.reverse();
  };
  const backgroundOf = (element) =>
    chainOf(element).reduce((below, e) => over(parse(getComputedStyle(e).backgroundColor), below), [
      255, 255, 255, 1,
    ]);
  const opacityOf = (element) =>
    chainOf(element).reduce((product, e) => product * Number(getComputedStyle(e).opacity), 1);
  const round = (colour) => colour.slice(0, 3).map((c) => Math.round(c));
  const describe = (element) =>
    `${element.tagName.toLowerCase()}${element.className && typeof element.className === "string" ? `.${element.className.trim().split(/\s+/).join(".")}` : ""}`;

  const root = document.querySelector("dialog[open]") ?? document.body;
  const texts = [];
  const measure = (element, text) => {
    const box = element.getBoundingClientRect();
    const style = getComputedStyle(element);
    if (element.getClientRects().length === 0 || style.visibility === "hidden") return;
    if (box.width <= 1 && box.height <= 1) return; // read by screen readers only
    const background = backgroundOf(element);
    const colour = parse(style.color);
    colour[3] *= opacityOf(element);
    texts.push({
      text: text.slice(0, 48),
      where: describe(element),
      inactive: element.closest(":disabled") !== null,
      skipLink: element.closest(".skip") !== null,
      colour: round(over(colour, background)),
      background: round(background),
    });
  };
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const element = node.parentElement;
    if (!node.data.trim() || element.closest("option, script, style, select, textarea")) continue;
    measure(element, node.data.trim());
  }
  const controls = [];
  // What can be seen of the page: the dialog, or the main region between the
  // toolbar and the bottom note.
  const shownArea = (root === document.body ? document.querySelector("main") : root).getBoundingClientRect();
  for (const control of root.querySelectorAll("select, input:not([type='checkbox']), textarea")) {
    const shown = control.tagName === "SELECT" ? control.selectedOptions[0]?.textContent ?? "" : control.value;
    if (shown.trim()) measure(control, shown.trim());
    const box = control.getBoundingClientRect();
    const style = getComputedStyle(control);
    controls.push({
      name:
        control.getAttribute("aria-label") ??
        control.labels?.[0]?.firstChild?.textContent?.trim() ??
        describe(control),
      // A point of the box's left padding, where only its background shows.
      sample: {
        x: box.x + parseFloat(style.borderLeftWidth) + Math.max(1, Math.floor(parseFloat(style.paddingLeft) / 2)),
        y: box.y + box.height / 2,
      },
      inView:
        box.width > 0 &&
        box.top >= shownArea.top &&
        box.bottom <= shownArea.bottom &&
        box.left >= shownArea.left &&
        box.right <= shownArea.right,
      appearance: style.appearance ?? style.webkitAppearance,
      background: round(backgroundOf(control)),
      colour: style.color,
      border: `${style.borderTopWidth} ${style.borderTopStyle} ${style.borderTopColor}`,
    });
  }
  return { texts, controls };
}

function luminance([r, g, b]) {
  const channel = (c) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
}

function contrast(a, b) {
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (light + 0.05) / (dark + 0.05);
}

const same = (a, b, tolerance = 0) => a.every((c, i) => Math.abs(c - b[i]) <= tolerance);

/** The contrast a text needs: 4.5:1, or its own colours' where those are below it. */
function required(theme, text) {
  const own = partPairsBelowAA.find(
    (pair) => pair.theme === theme && same(pair.text, text.colour, 1) && same(pair.background, text.background, 1),
  );
  return own && text.skipLink ? contrast(own.text, own.background) : normalMinimum;
}

const looks = {
  light: { panel: "rgb(255, 254, 250)", ink: "rgb(48, 57, 48)", line: "rgb(216, 220, 209)" },
  dark: { panel: "rgb(39, 49, 41)", ink: "rgb(228, 231, 218)", line: "rgb(65, 77, 64)" },
};

// The search field has no border, and a rule's name field neither border nor
// background of its own: it lies on the rule's title strip.
const borderless = (name) => name === "Search files" || /^Rule \d+ name$/.test(name);
const transparent = (name) => /^Rule \d+ name$/.test(name);

// Script helpers for the page: clicks go through script, as native input
// does not reach this window through the driver.
const clickScript = `
  const [name] = arguments;
  const all = [...document.querySelectorAll("button, a, summary")];
  const target = all.find((e) => e.getAttribute("aria-label") === name)
    ?? all.find((e) => e.textContent.trim() === name);
  if (!target) return false;
  target.click();
  return true;`;
const setValueScript = `
  const [label, value] = arguments;
  const control = document.querySelector('[aria-label="' + label + '"]');
  const prototype = Object.getPrototypeOf(control);
  Object.getOwnPropertyDescriptor(prototype, "value").set.call(control, value);
  control.dispatchEvent(new Event(control.tagName === "SELECT" ? "change" : "input", { bubbles: true }));
  return true;`;

/** A folder of loose files old enough to move, and one just written, which stays. */
function looseFolder(theme) {
  // A long name, as the preview's source strip has to fit it beside its icon.
  const folder = freshFolder(`look-${theme}-${"a-long-folder-name-".repeat(6)}`);
  const hourAgo = new Date(Date.now() - 3600_000);
  for (const name of ["lake.jpg", "invoice.pdf", "playlist.mp3", "assets.zip", "notes.txt", "clip.mp4", "readme"]) {
    const file = path.join(folder, name);
    writeFileSync(file, name.repeat(200));
    utimesSync(file, hourAgo, hourAgo);
  }
  writeFileSync(path.join(folder, "just-saved.txt"), "fresh");
  return folder;
}

for (const theme of ["light", "dark"]) {
  describe(`the ${theme} look in the window`, { timeout: within(120000) }, () => {
    test("every page is drawn in its own colours, and every text is readable on its background", async (t) => {
      const folder = looseFolder(theme);
      const window = await openWindow({ env: { ZELK_DATA_DIR: freshFolder(`look-${theme}-data`) } });
      const findings = [];
      let measured = 0;
      let lowest = { ratio: Infinity };
      try {
        const settings = { schemaVersion: 1, presets: [], recent: [folder], theme, defaultMode: "quick" };
        assert.deepEqual(await window.invoke("save_settings", { settings }), { answer: null });
        await window.navigate("zelk://localhost/");
        const click = async (name) => assert.ok(await window.run(clickScript, name), `no control ${name}`);
        const shown = (text) =>
          until(
            () => window.run(`return [...document.querySelectorAll("h1, h2, strong")]
              .some((e) => e.textContent.trim() === arguments[0]);`, text),
            Boolean,
            `${text} never showed`,
            20000,
          );
        const check = async (page) => {
          // The screenshot is of the last painted frame: let the page paint.
          await window.runAsync(`const done = arguments[0];
            requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 50)));`);
          const png = await window.screenshot(path.join(screenshots, `${page}-${theme}.png`));
          const picture = readPng(png);
          const { texts, controls } = await window.run(`return (${measurePage})();`);
          for (const text of texts) {
            const ratio = contrast(text.colour, text.background);
            const needed = required(theme, text);
            if (!text.inactive) measured += 1;
            if (!text.inactive && needed === normalMinimum && ratio < lowest.ratio) {
              lowest = { ratio, page, text: text.text };
            }
            if (!text.inactive && ratio < needed - 0.005) {
              findings.push(`${page}: “${text.text}” (${text.where}) ${ratio.toFixed(2)}:1, ` +
                `rgb(${text.colour}) on rgb(${text.background})`);
            }
          }
          for (const control of controls) {
            if (control.appearance !== "none") findings.push(`${page}: ${control.name} keeps its native face`);
            const look = looks[theme];
            if (control.colour !== look.ink) findings.push(`${page}: ${control.name} text ${control.colour}`);
            if (!borderless(control.name) && control.border !== `1px solid ${look.line}`) {
              findings.push(`${page}: ${control.name} border ${control.border}`);
            }
            if (!transparent(control.name) && `rgb(${control.background.join(", ")})` !== look.panel) {
              findings.push(`${page}: ${control.name} background rgb(${control.background})`);
            }
            // What the window painted inside the box, in its left padding.
            if (!control.inView) continue;
            const x = Math.round(control.sample.x);
            const y = Math.round(control.sample.y);
            const painted = picture.pixel(x, y);
            if (!same(painted, control.background, 3)) {
              findings.push(`${page}: ${control.name} painted rgb(${painted}), not rgb(${control.background})`);
            }
            const shownText = control.colour.match(/\d+/g).slice(0, 3).map(Number);
            const ratio = contrast(shownText, painted);
            if (ratio < normalMinimum) {
              findings.push(`${page}: ${control.name} text ${ratio.toFixed(2)}:1 on what the window painted`);
            }
          }
          return texts.length;
        };
        const startTexts = () =>
          window.run(`return document.documentElement.dataset.theme === arguments[0]
            && document.querySelector(".recent") !== null;`, theme);
        await until(startTexts, Boolean, "the start page in its look", 20000);
        assert.ok((await check("start")) > 10);

        await click("Custom sorting");
        await shown("Sorting rules");
        await click("Add a rule");
        await click("Add a rule");
        await window.run(setValueScript, "Rule 1 condition 1 value", "pdf, docx");
        await window.run(setValueScript, "Rule 2 condition 1 type", "contains");
        await click("Add condition");
        await window.run(`const selects = document.querySelectorAll(".rule")[1].querySelectorAll(".rule-destination select");
          const layout = selects[selects.length - 1];
          Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(layout, "date");
          layout.dispatchEvent(new Event("change", { bubbles: true }));`);
        await click("Duplicate");
        await until(() => window.run(`return document.querySelector(".notice") !== null;`), Boolean,
          "the copy's notice");
        await check("rules");
        // An empty condition value is refused on save: the alert's look.
        await click("Save preset");
        await until(() => window.run(`return document.querySelector(".alert")?.textContent ?? "";`),
          (text) => text.includes("Conditions cannot be empty"), "the refusal");
        await check("rules-alert");

        await click("Privacy & preferences");
        await shown("What Zelk keeps");
        await check("settings");

        await click("Organize");
        await click(path.basename(folder));
        await click("Preview organization");
        await shown("Review moves");
        await window.run(`document.querySelector('[aria-label="Include readme"]').click();`);
        await check("preview");
        // Fault: the source strip's folder icon shrank beside a long name.
        const icon = await window.run(`const box = document.querySelector(".before h2 svg").getBoundingClientRect();
          return [box.width, box.height];`);
        assert.deepEqual(icon, [16, 16]);

        await window.run(`[...document.querySelectorAll(".sticky-actions button")].at(-1).click();`);
        await shown("Ready to zelk these away?");
        await check("confirmation");

        await click("Confirm moves");
        await until(() => window.run(`return document.querySelector(".result-counts") !== null;`), Boolean,
          "the run's outcome", 20000);
        await check("activity");

        await click("View session details");
        await shown("History & undo");
        await window.run(`document.querySelector("details").open = true;`);
        await check("history");

        await window.run(`document.querySelector('[aria-label^="Forget session "]').click();`);
        await shown("Forget this session?");
        await check("forget");
        await window.run(`document.querySelector("dialog .button-row .primary").click();`);
        await shown("A clean slate.");
        await check("history-empty");
      } finally {
        await window.close();
      }
      t.diagnostic(`${measured} texts measured; lowest ${lowest.ratio.toFixed(2)}:1 ` +
        `(“${lowest.text}” on the ${lowest.page} page)`);
      assert.deepEqual(findings, []);
    });
  });
}

describe("the rules page in a 640 × 540 window", { timeout: within(90000) }, () => {
  // Faults: with DejaVu Sans the type select cut off its longest option;
  // "Add a rule" by keyboard left the new rule and the focused button below
  // the main region's view.
  test("fits the longest condition type and keeps a rule added by keyboard in view", async (t) => {
    const window = await openWindow({ env: { ZELK_DATA_DIR: freshFolder("look-rules-data") } });
    try {
      assert.ok(await window.run(clickScript, "Custom sorting"));
      await until(() => window.run(`return document.querySelector(".add-rule") !== null;`), Boolean,
        "the rules page");
      await window.run(`document.querySelector(".add-rule").focus();`);
      for (let n = 1; n <= 3; n += 1) {
        window.keys("Return");
        await until(() => window.run(`return document.querySelectorAll(".rule").length;`), (c) => c === n,
          `rule ${n} by keyboard`);
      }
      const view = await window.runAsync(`const done = arguments[0];
        requestAnimationFrame(() => requestAnimationFrame(() => {
          const main = document.querySelector("main").getBoundingClientRect();
          const inView = (el) => { const r = el.getBoundingClientRect(); return r.top >= main.top - 1 && r.bottom <= main.bottom + 1; };
          const rules = document.querySelectorAll(".rule");
          done({ focused: document.activeElement?.className, button: inView(document.querySelector(".add-rule")),
                 rule: inView(rules[rules.length - 1]) });
        }));`);
      assert.deepEqual(view, { focused: "add-rule", button: true, rule: true });

      // The select's own width against the width it takes with nothing to
      // hold it: the width its widest option needs.
      const widths = await window.run(`const select = document.querySelector('[aria-label="Rule 1 condition 1 type"]');
        const free = select.cloneNode(true);
        Object.assign(free.style, { width: "auto", minWidth: "0", maxWidth: "none", position: "absolute" });
        select.parentElement.append(free);
        const needed = free.getBoundingClientRect().width;
        free.remove();
        return { shown: select.getBoundingClientRect().width, needed, font: getComputedStyle(select).fontFamily,
                 longest: [...select.options].map((o) => o.text).sort((a, b) => b.length - a.length)[0] };`);
      assert.equal(widths.longest, "Extension is (comma separated)");
      t.diagnostic(`type select ${widths.shown} px wide, its longest option needs ${widths.needed} px (${widths.font})`);
      assert.ok(widths.shown >= widths.needed, JSON.stringify(widths));
    } finally {
      await window.close();
    }
  });
});
