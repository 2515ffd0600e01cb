// The built page in Chromium against the real core: the test-only loopback
// server (tests/shell/page_server.cc) serves the embedded page and the ten
// commands behind a key made for this run. The C++ build makes that server
// (`make build`); without it these tests fail, since nothing was tried.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { existsSync, mkdirSync, rmSync, utimesSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { launchBrowser, uiDir, until } from "./harness.mjs";

const serverPath =
  process.env.ZELK_PAGE_SERVER ?? path.resolve(uiDir, "..", "build", "tests", "shell", "zelk_page_server");
// Under the build tree: /tmp may be a RAM disk, which the core refuses.
const scratchRoot = process.env.ZELK_TEST_TMP ?? path.resolve(uiDir, "..", "build", "test-tmp");

/** Starts the server with `home` as the user's home; resolves its origin. */
async function startServer(home, key) {
  const server = spawn(serverPath, [], {
    stdio: ["pipe", "pipe", "inherit"],
    env: {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, ".config"),
      XDG_DATA_HOME: path.join(home, ".local", "share"),
      ZELK_DATA_DIR: path.join(home, "data"),
    },
  });
  server.stdin.write(`${key}\n`);
  const port = await new Promise((resolve, reject) => {
    let text = "";
    server.stdout.on("data", (chunk) => {
      text += chunk;
      const found = /^port (\d+)$/m.exec(text);
      if (found) resolve(Number(found[1]));
    });
    server.once("exit", (code) => reject(new Error(`the page server ended with ${code}`)));
  });
  return { server, origin: `http://127.0.0.1:${port}` };
}

// The window's bridge over the loopback server: the same message and the
// same "+answer" / "!refusal" reply.
function installLoopbackBridge(key) {
  const invoke = (command, args) =>
    fetch("/invoke", { method: "POST", body: JSON.stringify({ command, args, key }) })
      .then((response) => response.text())
      .then((reply) => (reply.charAt(0) === "+" ? JSON.parse(reply.slice(1)) : Promise.reject(reply.slice(1))));
  Object.defineProperty(window, "__ZELK_IPC__", { value: Object.freeze({ invoke }) });
}

describe("the page against the real core", () => {
  const key = randomBytes(32).toString("hex");
  const home = path.join(scratchRoot, `e2e-core-${process.pid}`);
  const downloads = path.join(home, "Downloads");
  const files = { "photo.jpg": "Images", "notes.txt": "Documents", "song.mp3": "Audio" };
  let running;
  let browser;

  before(async () => {
    assert.ok(existsSync(serverPath), `no page server at ${serverPath}: \`make build\` builds it`);
    rmSync(home, { recursive: true, force: true });
    mkdirSync(downloads, { recursive: true });
    const anHourAgo = new Date(Date.now() - 3600_000);
    for (const name of Object.keys(files)) {
      writeFileSync(path.join(downloads, name), name);
      utimesSync(path.join(downloads, name), anHourAgo, anHourAgo);
    }
    running = await startServer(home, key);
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    running?.server.kill();
    rmSync(home, { recursive: true, force: true });
  });

  test("previews the Downloads folder and moves its files into category folders", async () => {
    const context = await browser.newContext({ viewport: { width: 640, height: 540 } });
    await context.addInitScript(installLoopbackBridge, key);
    context.setDefaultTimeout(10000);
    const page = await context.newPage();
    const failures = [];
    page.on("pageerror", (error) => failures.push(error.message));
    await page.goto(`${running.origin}/`);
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
    const response = await fetch(`${running.origin}/invoke`, {
      method: "POST",
      body: JSON.stringify({ command: "bootstrap", args: {}, key: "0".repeat(64) }),
    });
    assert.equal(response.status, 403);
    assert.equal(await response.text(), "!The request did not carry this window's invoke key");
  });
});
