// How quickly the preview page answers on a plan of 100,000 entries: a filter
// switch, a search keystroke and a page change, each timed in Chromium from
// the event to the next painted frame. Prints the figures; never fails on time.
import { launchBrowser, openApp, serveDist, settingsOf } from "./harness.mjs";

const entries = 100_000;
const target = 100;
const rounds = 7;

/**
 * Runs one action in the page, a click on the button whose name starts with
 * `value` or a keystroke that makes the search text `value`, and times it
 * from just before the event to the frame after it has been painted.
 */
function timed(page, kind, value) {
  return page.evaluate(
    async ([kind, value]) => {
      const painted = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      const act = {
        click() {
          const named = (b) => (b.getAttribute("aria-label") ?? b.textContent ?? "").startsWith(value);
          const button = [...document.querySelectorAll("button")].find(named);
          if (!button) throw new Error(`no button ${value}`);
          button.click();
        },
        // A keystroke as React sees one: the field's new value, then an input event.
        type() {
          const input = document.querySelector('input[aria-label="Search files"]');
          Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, value);
          input.dispatchEvent(new Event("input", { bubbles: true }));
        },
      }[kind];
      await painted();
      const start = performance.now();
      act();
      await painted();
      const ms = performance.now() - start;
      return { ms, shown: document.querySelector(".pagination > span")?.textContent ?? "" };
    },
    [kind, value],
  );
}

/** The figures of one action, and what the table showed after it, to show that it did change. */
function summary(name, runs) {
  const sorted = runs.map((run) => run.ms).sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  const worst = sorted.at(-1);
  const verdict = median <= target ? "within" : "OVER";
  const figures = `median ${median.toFixed(1).padStart(6)} ms   worst ${worst.toFixed(1).padStart(6)} ms`;
  const shown = [...new Set(runs.map((run) => run.shown))].join(", ");
  return `${name.padEnd(22)} ${figures}   (${verdict} the ${target} ms target)\n${"".padEnd(22)} shown: ${shown}`;
}

const server = await serveDist();
const browser = await launchBrowser();
try {
  const { page, failures } = await openApp(browser, server.url, {
    viewport: { width: 640, height: 540 },
    bridge: {
      answers: {
        bootstrap: {
          downloads: "/home/ada/Downloads",
          desktop: "/home/ada/Desktop",
          settings: settingsOf(),
          data_path: "/home/ada/.local/share/app.brindlewick.zelk",
          interrupted: 0,
        },
        save_settings: null,
      },
      generated: entries,
    },
  });
  await page.getByRole("button", { name: "Organize Downloads" }).waitFor();

  const shown = await page.evaluate(async () => {
    const start = performance.now();
    [...document.querySelectorAll("button")].find((b) => b.textContent === "Organize Downloads").click();
    while (!document.querySelector(".pagination"))
      await new Promise((resolve) => requestAnimationFrame(resolve));
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    return performance.now() - start;
  });
  const label = await page.locator(".pagination > span").textContent();

  const filter = [];
  for (let i = 0; i < rounds; i++) {
    filter.push(await timed(page, "click", "Images:")); // to the category
    filter.push(await timed(page, "click", "Images:")); // and back to all
  }
  filter.push(await timed(page, "click", "Staying put"));
  filter.push(await timed(page, "click", "All files"));

  const search = [];
  for (const text of [
    "f",
    "fi",
    "fil",
    "file",
    "file-",
    "file-0",
    "file-01",
    "file-012",
    "file-01",
    "file-0",
    "",
  ]) {
    search.push(await timed(page, "type", text));
  }

  const paging = [];
  for (let i = 0; i < rounds; i++) paging.push(await timed(page, "click", "Next"));
  for (let i = 0; i < rounds; i++) paging.push(await timed(page, "click", "Previous"));

  console.log(
    `Preview page, ${entries.toLocaleString("en")} entries (${label}), Chromium ${browser.version()}`,
  );
  console.log(
    `${"preview shown".padEnd(22)} ${shown.toFixed(1).padStart(13)} ms   (for reference: the answer arrives at once)`,
  );
  console.log(summary("filter switch", filter));
  console.log(summary("search keystroke", search));
  console.log(summary("page change", paging));
  if (failures.length > 0) console.log(`page errors: ${failures.join("; ")}`);
} finally {
  await browser.close();
  await server.close();
}
