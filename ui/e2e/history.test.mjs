// The history page in Chromium, with a session far larger than a page should
// hold as elements: laid out and scrolled for real.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { openApp, settingsOf, until, useBrowser } from "./harness.mjs";

const shared = useBrowser();

const count = 20_000;
const source = "/home/ada/Downloads";
const session = (id, entries) => ({
  id,
  source,
  created: 1_700_000_000,
  state: "cancelled",
  moved: entries,
  skipped: 0,
  unchanged: 0,
  failed: 0,
  undone: 0,
  recoverable: entries,
  entries: Array.from({ length: entries }, (_, i) => {
    // Now and then a name long enough to wrap, so the blocks differ in height.
    const name = i % 9 === 0 ? `Report ${i} ${"with a long title ".repeat(6)}.pdf` : `Report ${i}.pdf`;
    return {
      id: i,
      name,
      source: `${source}/${name}`,
      destination: `${source}/Documents/${name}`,
      category: "Documents",
      reason: "Moved",
      status: "moved",
      identity: null,
      size: 1000,
      collision: false,
    };
  }),
});

describe("a large history", () => {
  // Fault: every entry of every session was made into a block, so a session
  // of a hundred thousand entries filled the page and held it for seconds.
  test("a session's list holds a bounded number of blocks and scrolls to every entry by keys", async () => {
    const { page, context, failures } = await openApp(shared.browser, shared.server.url, {
      bridge: {
        answers: {
          bootstrap: {
            downloads: source,
            desktop: "/home/ada/Desktop",
            settings: settingsOf(),
            data_path: "/home/ada/.local/share/app.brindlewick.zelk",
            interrupted: 0,
          },
          history: [session("4242-2", count), session("4242-1", 3)],
        },
      },
    });
    await page.getByRole("button", { name: "History & undo" }).click();
    await page.getByRole("heading", { name: "History & undo" }).waitFor();
    const card = page.getByRole("article").first();
    const blocks = card.getByRole("listitem");
    // Closed, a card holds its header, counters and title, and nothing of its entries.
    const elements = await card.evaluate((element) => element.getElementsByTagName("*").length);
    assert.ok(elements < 60, `${elements} elements in a closed card`);

    await card.getByText("File-by-file results").click();
    const list = card.getByRole("list", { name: "File-by-file results" });
    await list.waitFor();
    const shownCount = () => blocks.count();
    assert.ok((await shownCount()) <= 100, `${await shownCount()} blocks at the top`);
    // The entry at the middle of the list's box, as a reader sees it.
    const atMiddle = () =>
      list.evaluate((element) => {
        const box = element.getBoundingClientRect();
        const hit = document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
        return hit?.closest('[role="listitem"]')?.querySelector("strong")?.textContent ?? null;
      });
    assert.match((await atMiddle()) ?? "", /^Report \d\b/);

    // From the keyboard: the list takes the focus, and End goes to the last entry.
    await list.focus();
    await page.keyboard.press("End");
    const last = card.getByText(`Report ${count - 1}.pdf`, { exact: true });
    await last.waitFor();
    assert.ok(await last.isVisible());
    assert.ok((await shownCount()) <= 100, `${await shownCount()} blocks at the end`);

    // Halfway down, what is in view is an entry near the middle, not kept space.
    await list.evaluate((element) => {
      element.scrollTop = (element.scrollHeight - element.clientHeight) / 2;
    });
    const middle = await until(atMiddle, (name) => name !== null, "no entry at the middle of the list");
    const at = Number(/\d+/.exec(middle)[0]);
    assert.ok(at > count / 4 && at < (count * 3) / 4, `${middle} shown halfway down`);
    assert.ok((await shownCount()) <= 100, `${await shownCount()} blocks halfway`);

    // Page Up a few times moves on through the blocks before.
    for (let i = 0; i < 3; i++) await page.keyboard.press("PageUp");
    const earlier = await until(
      atMiddle,
      (name) => name !== null && Number(/\d+/.exec(name)[0]) < at,
      "Page Up showed no earlier entry",
    );
    assert.ok(Number(/\d+/.exec(earlier)[0]) >= at - 100, `${earlier} after Page Up from ${middle}`);
    assert.deepEqual(failures, []);
    await context.close();
  });
});
