// The built page opened outside the window: it runs against its sample files.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { expectText, openApp, until, useBrowser } from "./harness.mjs";

const sampleNames = [
  "summer-at-the-lake.jpg",
  "September invoice.pdf",
  "weekend-playlist.mp3",
  "brand-assets.zip",
  "notes from Tuesday.txt",
  "screen-recording.mp4",
  "installer.exe",
  "portrait.png",
  "readme",
  "report.xlsx",
  "photo.jpg.crdownload",
  "moodboard.webp",
];

const shared = useBrowser();

/** Opens the demo page and asks for the preview of the sample Downloads folder. */
async function openPreview() {
  const opened = await openApp(shared.browser, shared.server.url);
  await opened.page.getByRole("button", { name: "Organize Downloads" }).click();
  await opened.page.getByRole("heading", { name: "Review moves" }).waitFor();
  return opened;
}

/** Collects every distinct text of the activity page's "n of m processed" line. */
async function recordProgressLabels(page) {
  await page.evaluate(() => {
    window.__progressLabels = [];
    const note = () => {
      const text = document.querySelector(".progress-label strong")?.textContent;
      if (text !== undefined && text !== window.__progressLabels.at(-1)) window.__progressLabels.push(text);
    };
    new MutationObserver(note).observe(document.body, {
      subtree: true,
      childList: true,
      characterData: true,
    });
  });
  return () => page.evaluate(() => window.__progressLabels);
}

async function startRun(page) {
  await page.getByRole("button", { name: "Zelk away 11 files" }).click();
  await page.getByRole("button", { name: "Confirm moves" }).click();
}

async function resultCounts(page) {
  const cells = await page.locator(".result-counts > div").all();
  return Object.fromEntries(
    await Promise.all(
      cells.map(async (cell) => [
        await cell.locator("span").textContent(),
        await cell.locator("strong").textContent(),
      ]),
    ),
  );
}

describe("demo mode", () => {
  test("the banner shows, the folders are sample paths and no files are accessed", async () => {
    const { page, context, failures } = await openApp(shared.browser, shared.server.url);
    await expectText(page.locator(".demo"), "Demo · sample files only");
    const source = page.locator(".source-line span");
    await expectText(source, "C:\\Users\\You\\Downloads");
    await page.getByRole("button", { name: "Desktop" }).click();
    await expectText(source, "C:\\Users\\You\\Desktop");
    await page.getByRole("button", { name: "Another folder" }).click();
    await expectText(source, "C:\\Users\\You\\Projects");

    await page.getByRole("button", { name: "Privacy & preferences" }).click();
    await expectText(page.locator(".privacy .path"), "Demo only — no files are accessed");
    assert.deepEqual(failures, []);
    await context.close();
  });

  test("a preview lists the twelve sample files with the partial download skipped", async () => {
    const { page, context, failures } = await openPreview();
    assert.deepEqual(await page.locator("tbody .file-name strong").allTextContents(), sampleNames);

    const partial = page.locator("tbody tr").nth(10);
    assert.equal(await partial.getAttribute("class"), "staying");
    assert.equal(await partial.locator(".status-label").textContent(), "Skipped");
    assert.equal(
      await partial.locator("td").nth(2).locator(".file-detail").textContent(),
      "Partial download or temporary file",
    );
    assert.equal(
      await page.getByRole("checkbox", { name: "Include photo.jpg.crdownload" }).isDisabled(),
      true,
    );

    const first = page.locator("tbody tr").first();
    assert.equal(await first.locator(".destination").textContent(), "Images\\summer-at-the-lake.jpg");
    assert.equal(
      await first.locator("td").nth(2).locator(".file-detail").textContent(),
      "Quick tidy · Images",
    );
    assert.equal(await page.locator(".pagination > span").textContent(), "1–12 of 12");
    assert.equal(await page.getByRole("button", { name: "Staying put 1" }).count(), 1);
    assert.equal(await page.getByRole("button", { name: "Zelk away 11 files" }).isEnabled(), true);
    assert.deepEqual(failures, []);
    await context.close();
  });

  test("Escape closes the run confirmation and keeps the plan and the selection", async () => {
    const { page, context } = await openPreview();
    await page.getByRole("checkbox", { name: "Include readme" }).uncheck();
    await page.getByRole("button", { name: "Zelk away 10 files" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("heading", { name: "Ready to zelk these away?" }).waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Keep reviewing");

    await page.keyboard.press("Escape");
    await until(
      () => page.locator("dialog").evaluate((d) => d.open),
      (open) => open === false,
      "the dialog closes",
    );
    assert.equal(await page.getByRole("heading", { name: "Review moves" }).isVisible(), true);
    assert.equal(await page.locator("tbody tr").count(), 12);
    assert.equal(await page.getByRole("checkbox", { name: "Include readme" }).isChecked(), false);
    assert.equal(await page.getByRole("checkbox", { name: "Include portrait.png" }).isChecked(), true);
    assert.equal(await page.getByRole("button", { name: "Zelk away 10 files" }).isEnabled(), true);

    // The dialog opens again on the same plan.
    await page.getByRole("button", { name: "Zelk away 10 files" }).click();
    await dialog.getByRole("heading", { name: "Ready to zelk these away?" }).waitFor();
    await context.close();
  });

  test("a run of the eleven ready files ends after four polls with all eleven moved", async () => {
    const { page, context, failures } = await openPreview();
    const labels = await recordProgressLabels(page);
    await startRun(page);
    await page.getByRole("heading", { name: "Files organized." }).waitFor();

    // Preparing, then the demo counter's 3, 6 and 9, then the end at 11.
    assert.deepEqual(await labels(), [
      "0 of 11 processed",
      "3 of 11 processed",
      "6 of 11 processed",
      "9 of 11 processed",
      "11 of 11 processed",
    ]);
    assert.equal(await page.locator(".progress-label span").textContent(), "complete");
    assert.deepEqual(await resultCounts(page), { Moved: "11", Skipped: "1", Unchanged: "0", Failed: "0" });
    assert.equal(await page.getByRole("button", { name: "Preview undo" }).count(), 1);

    await page.getByRole("button", { name: "View session details" }).click();
    await page.getByRole("heading", { name: "History & undo" }).waitFor();
    const sessions = page.locator(".session");
    assert.equal(await sessions.count(), 1);
    assert.equal(await sessions.locator("h2").textContent(), "Downloads");
    assert.match(await sessions.locator(".session-header small").textContent(), / · complete$/);
    assert.deepEqual(await sessions.locator(".session-stats > span").allTextContents(), [
      "11 moved",
      "1 skipped",
      "0 unchanged",
      "0 failed",
      "0 restored",
    ]);
    // Its entries come from the demo's history as the list opens.
    await sessions.getByText("File-by-file results").click();
    const files = sessions.getByRole("list", { name: "File-by-file results" });
    await files.getByText("summer-at-the-lake.jpg", { exact: true }).waitFor();
    assert.equal(await files.getByRole("listitem").count(), 11);
    assert.equal(await files.getAttribute("aria-busy"), "false");
    assert.deepEqual(failures, []);
    await context.close();
  });

  test("Stop safely ends the run as cancelled and records no session", async () => {
    const { page, context, failures } = await openPreview();
    await startRun(page);
    await page.getByRole("button", { name: "Stop safely" }).click();
    await page.getByRole("heading", { name: "Stopped safely." }).waitFor();
    assert.equal(await page.locator(".progress-label span").textContent(), "cancelled");
    // The notice that asked to keep Zelk open goes once the run has stopped.
    assert.equal(await page.locator(".notice").count(), 0);

    await page.getByRole("button", { name: "History & undo" }).click();
    await page.getByRole("heading", { name: "A clean slate." }).waitFor();
    assert.equal(await page.locator(".session").count(), 0);
    assert.deepEqual(failures, []);
    await context.close();
  });
});
