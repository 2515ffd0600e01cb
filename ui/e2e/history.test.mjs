// The history page in Chromium against the real core, with a session far
// larger than a page should hold as elements: its journal written as the
// core writes one, its entries fetched from the core, laid out and scrolled
// for real.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";
import { openCorePage, useCore } from "./core-server.mjs";
import { until } from "./harness.mjs";
import { writeJournal } from "./history-journals.mjs";

const count = 20_000;
// Now and then a name long enough to wrap, so the blocks differ in height.
const name = (i) => (i % 9 === 0 ? `Report ${i} ${"with a long title ".repeat(6)}.pdf` : `Report ${i}.pdf`);
const numberOf = (shown) => Number(/\d+/.exec(shown)[0]);

describe("a large history", () => {
  const core = useCore("history", (home) => {
    const history = path.join(home, "data", "history");
    mkdirSync(history, { recursive: true });
    mkdirSync(path.join(home, "Downloads"));
    writeJournal(history, { number: 1, files: 3, moved: 3, finish: "complete", name });
    writeJournal(history, { number: 2, files: count, moved: count, finish: "cancelled", name });
  });

  // Fault: the history's answer carried every entry of every session, and
  // every entry was made into a block, so a session of a hundred thousand
  // entries filled the page and held it for seconds.
  test("a session's list fetches and holds a bounded number of blocks and scrolls to every entry by keys", async () => {
    const { page, context, failures } = await openCorePage(core);
    const calls = (command) =>
      page.evaluate((wanted) => window.__bridgeCalls.filter((call) => call.command === wanted), command);

    await page.getByRole("button", { name: "History & undo" }).click();
    await page.getByRole("heading", { name: "History & undo" }).waitFor();
    assert.equal(await page.getByRole("article").count(), 2);
    const card = page.getByRole("article").first();
    const blocks = card.getByRole("listitem");
    // Closed, a card holds its header, counters and title, and nothing of its entries.
    const elements = await card.evaluate((element) => element.getElementsByTagName("*").length);
    assert.ok(elements < 60, `${elements} elements in a closed card`);
    assert.deepEqual(await calls("session_entries"), []);
    assert.deepEqual(await calls("history"), []);

    await card.getByText("File-by-file results").click();
    const list = card.getByRole("list", { name: "File-by-file results" });
    await list.waitFor();
    const shownCount = () => blocks.count();
    // The entry at the middle of the list's box, as a reader sees it; null
    // where only kept space or a block still loading is.
    const atMiddle = () =>
      list.evaluate((element) => {
        const box = element.getBoundingClientRect();
        const hit = document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
        return hit?.closest('[role="listitem"]')?.querySelector("strong")?.textContent ?? null;
      });
    const first = await until(atMiddle, (shown) => shown !== null, "no entry at the top of the list");
    assert.match(first, /^Report \d\b/);
    assert.ok((await shownCount()) <= 100, `${await shownCount()} blocks at the top`);
    assert.equal(await blocks.first().getAttribute("aria-setsize"), String(count));

    // From the keyboard: the list takes the focus, and End goes to the last entry.
    await list.focus();
    await page.keyboard.press("End");
    const last = card.getByText(name(count - 1), { exact: true });
    await last.waitFor();
    assert.ok(await last.isVisible());
    assert.equal(await blocks.last().getAttribute("aria-posinset"), String(count));
    assert.ok((await shownCount()) <= 100, `${await shownCount()} blocks at the end`);

    // Halfway down, what is in view is an entry near the middle, not kept space.
    await list.evaluate((element) => {
      element.scrollTop = (element.scrollHeight - element.clientHeight) / 2;
    });
    const middle = await until(atMiddle, (shown) => shown !== null, "no entry at the middle of the list");
    const at = numberOf(middle);
    assert.ok(at > count / 4 && at < (count * 3) / 4, `${middle} shown halfway down`);
    assert.ok((await shownCount()) <= 100, `${await shownCount()} blocks halfway`);

    // Page Up a few times moves on through the blocks before.
    for (let i = 0; i < 3; i++) await page.keyboard.press("PageUp");
    const earlier = await until(
      atMiddle,
      (shown) => shown !== null && numberOf(shown) < at,
      "Page Up showed no earlier entry",
    );
    assert.ok(numberOf(earlier) >= at - 100, `${earlier} after Page Up from ${middle}`);
    // Each block shows the entry of its position, once all have come (read
    // at one moment: a glide of Page Up may still be moving the list).
    const shown = await until(
      () =>
        list.evaluate((element) =>
          [...element.querySelectorAll('[role="listitem"]')].map((block) => [
            Number(block.getAttribute("aria-posinset")),
            block.querySelector("strong")?.textContent ?? null,
          ]),
        ),
      (blocksRead) => blocksRead.every(([, entry]) => entry !== null),
      "blocks still loading",
    );
    for (const [position, entry] of shown) assert.equal(entry, name(position - 1), `block ${position}`);
    // Only the stretches looked at were fetched, a bounded slice at a time.
    const asked = await calls("session_entries");
    assert.ok(asked.every(({ args }) => args.count >= 1 && args.count <= 1000), JSON.stringify(asked));
    const fetched = asked.reduce((sum, { args }) => sum + args.count, 0);
    assert.ok(fetched <= count / 4, `${fetched} entries fetched of ${count}`);
    assert.deepEqual(failures, []);
    await context.close();
  });
});
