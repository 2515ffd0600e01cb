// The preview page's three interactions timed to the next painted frame, the
// same in Chromium and in the real window: the browsers differ, the figures
// must mean the same thing.
import { cpus, loadavg } from "node:os";

/** Medians at or under this many milliseconds, and every run under `worstTarget`. */
export const medianTarget = 100;
export const worstTarget = 150;

/**
 * Runs in the page: one action, a click on the button whose name starts with
 * `value` or a keystroke that makes the search text `value`, timed from just
 * before the event to the frame after it has been painted. Self-contained, so
 * that it can be handed to the page as source text.
 */
export async function timeInPage(kind, value) {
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
}

/**
 * The three interactions, each several times over, after `first`, the
 * click on "Images:" timed right after the preview was painted, which ends
 * back on all files; `timed(kind, value)` runs `timeInPage` in the browser
 * at hand. The entries must be named as the search texts expect
 * ("file-000123.jpg" and so on).
 */
export async function measureInteractions(timed, { first, settle = async () => {}, rounds = 7 } = {}) {
  // `first` was timed in the page right after the preview was painted, while
  // the page may still be busy with the new plan; the rest come after
  // `settle`.
  await timed("click", "Images:");
  await settle();
  const filter = [];
  for (let i = 0; i < rounds; i++) {
    filter.push(await timed("click", "Images:")); // to the category
    filter.push(await timed("click", "Images:")); // and back to all
  }
  filter.push(await timed("click", "Staying put"));
  filter.push(await timed("click", "All files"));

  const search = [];
  const typed = ["f", "fi", "fil", "file", "file-", "file-0", "file-01", "file-012", "file-01", "file-0", ""];
  for (const text of typed) search.push(await timed("type", text));

  const paging = [];
  for (let i = 0; i < rounds; i++) paging.push(await timed("click", "Next"));
  for (let i = 0; i < rounds; i++) paging.push(await timed("click", "Previous"));

  return { first, filter, search, paging };
}

/**
 * Page script text to run once the preview has been painted: the first click
 * at once (`timeInPage` on the "Images:" group), and meanwhile, for
 * `watchMs`, the longest the page's thread was held at a time (the gaps
 * between tasks posted one after another), which is how long a click that
 * came at the worst moment would wait. Answers the click's times and
 * `longestHold`.
 */
export const firstClickInPage = `(async () => {
  const watchMs = 1500;
  let longest = 0;
  let last = performance.now();
  let watching = true;
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    if (watching) channel.port2.postMessage(null);
  };
  channel.port2.postMessage(null);
  const watched = new Promise((resolve) => setTimeout(resolve, watchMs));
  const click = await (${timeInPage})("click", "Images:");
  await watched;
  watching = false;
  channel.port1.close();
  return { ...click, longestHold: longest, watchMs };
})()`;

/** The figures of one interaction, and what the table showed after it, to show that it did change. */
function summary(name, runs) {
  const sorted = runs.map((run) => run.ms).sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  const worst = sorted.at(-1);
  const verdict = median <= medianTarget && worst <= worstTarget ? "within" : "OVER";
  const figures = `median ${median.toFixed(1).padStart(6)} ms   worst ${worst.toFixed(1).padStart(6)} ms`;
  const shown = [...new Set(runs.map((run) => run.shown))].join(", ");
  const targets = `${medianTarget} ms median, ${worstTarget} ms worst targets`;
  return `${name.padEnd(22)} ${figures}   (${verdict} the ${targets})\n${"".padEnd(22)} shown: ${shown}`;
}

/** Prints the figures of `measureInteractions`, and how busy the machine was meanwhile. */
export function printInteractions({ first, filter, search, paging }) {
  const [load] = loadavg();
  console.log(`machine: ${cpus().length} cores, load average ${load.toFixed(1)} over the last minute`);
  const verdict = first.ms <= worstTarget ? "within" : "OVER";
  console.log(
    `${"first filter switch".padEnd(22)} ${first.ms.toFixed(1).padStart(13)} ms   ` +
      `(right after the preview was shown; ${verdict} the ${worstTarget} ms worst target)\n` +
      `${"".padEnd(22)} shown: ${first.shown}\n` +
      `${"longest hold".padEnd(22)} ${first.longestHold.toFixed(1).padStart(13)} ms   ` +
      `(of the page's thread at a time, in the ${first.watchMs} ms after the preview was shown)`,
  );
  console.log(summary("filter switch", filter));
  console.log(summary("search keystroke", search));
  console.log(summary("page change", paging));
}
