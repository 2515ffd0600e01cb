// The built page in Chromium against the real core: the test-only loopback
// server (tests/shell/page_server.cc) serves the embedded page and the
// core's commands behind a key made for this run. The C++ build makes that
// server (`make build`); without it these tests fail, since nothing was tried.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, utimesSync, writeFileSync } from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";
import { openCorePage, useCore } from "./core-server.mjs";
import { until } from "./harness.mjs";

describe("the page against the real core", () => {
  const files = { "photo.jpg": "Images", "notes.txt": "Documents", "song.mp3": "Audio" };
  const core = useCore("core", (home) => {
    mkdirSync(path.join(home, "Downloads"));
    const anHourAgo = new Date(Date.now() - 3600_000);
    for (const name of Object.keys(files)) {
      writeFileSync(path.join(home, "Downloads", name), name);
      utimesSync(path.join(home, "Downloads", name), anHourAgo, anHourAgo);
    }
  });

  test("previews the Downloads folder and moves its files into category folders", async () => {
    const downloads = path.join(core.home, "Downloads");
    const { page, context, failures } = await openCorePage(core);
    await page.locator(".source-line span", { hasText: downloads }).waitFor();
    assert.equal(await page.locator(".demo").count(), 0);

    await page.getByRole("button", { name: "Organize Downloads" }).click();
    await page.getByRole("heading", { name: "Review moves" }).waitFor();
    assert.deepEqual(
      (await page.locator("tbody .file-name strong").allTextContents()).sort(),
      Object.keys(files).sort(),
    );
    await page.getByRole("button", { name: "Zelk away 3 files" }).click();
    await page.getByRole("button", { name: "Confirm moves" }).click();
    for (const [name, category] of Object.entries(files)) {
      await until(() => existsSync(path.join(downloads, category, name)), Boolean, `${name} moved`);
      assert.equal(existsSync(path.join(downloads, name)), false);
    }
    await until(() => page.locator("h1").textContent(), (h) => h !== "Organizing…", "the run ended");
    assert.deepEqual(failures, []);
    await context.close();
  });

  test("refuses a request without this run's key", async () => {
    const response = await fetch(`${core.origin}/invoke`, {
      method: "POST",
      body: JSON.stringify({ command: "bootstrap", args: {}, key: "0".repeat(64) }),
    });
    assert.equal(response.status, 403);
    assert.equal(await response.text(), "!The request did not carry this window's invoke key");
  });
});
