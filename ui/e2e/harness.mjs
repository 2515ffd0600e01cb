// The built page in a real browser: ui/dist served from a loopback port,
// Debian's Chromium driven headless through playwright-core.
import assert from "node:assert/strict";
import { createReadStream } from "node:fs";
import { mkdir, stat } from "node:fs/promises";
import { createServer } from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before } from "node:test";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
export const uiDir = path.resolve(here, "..");
export const distDir = path.join(uiDir, "dist");
export const screenshotDir = path.resolve(uiDir, "..", "build", "ui-screenshots");

const chromiumPath = process.env.ZELK_CHROMIUM ?? "/usr/bin/chromium";

// Without the networking switches Chromium reaches out on its own (updates,
// sync, field trials), and those connections are refused many at a time here.
const chromiumArgs = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

const contentTypes = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

/**
 * Serves the built files on 127.0.0.1 at a free port. Like the window shell,
 * a path that names no file answers the entry page; nothing outside dist is
 * ever served.
 */
export async function serveDist() {
  await stat(path.join(distDir, "index.html"));
  const server = createServer(async (request, response) => {
    let file = path.join(distDir, "index.html");
    try {
      const wanted = decodeURIComponent(new URL(request.url ?? "/", "http://127.0.0.1").pathname);
      const candidate = path.resolve(distDir, `.${wanted}`);
      if (candidate.startsWith(distDir + path.sep) && (await stat(candidate)).isFile()) file = candidate;
    } catch {
      // A bad escape or a missing file: the entry page, as the shell does.
    }
    response.writeHead(200, {
      "Content-Type": contentTypes[path.extname(file)] ?? "application/octet-stream",
      "Cache-Control": "no-store",
    });
    createReadStream(file).pipe(response);
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

/** Chromium with a fresh profile of its own (Playwright makes one per launch). */
export function launchBrowser() {
  return chromium.launch({ executablePath: chromiumPath, headless: true, args: chromiumArgs });
}

/**
 * Serves dist and starts Chromium before the file's tests, and ends both after
 * them. The returned object's `server` and `browser` are set once they run.
 */
export function useBrowser() {
  const shared = { server: undefined, browser: undefined };
  before(async () => {
    shared.server = await serveDist();
    shared.browser = await launchBrowser();
  });
  after(async () => {
    await shared.browser?.close();
    await shared.server?.close();
  });
  return shared;
}

/**
 * A stand-in for the window shell's bridge object, installed before the page
 * script runs. `answers` maps a command to its answer, to `{ refuse }` for a
 * refusal text, or to `{ hang: true }` for an answer that never comes. With
 * `generated`, `preview` answers a plan of that many entries made in the page
 * (a plan of 100,000 entries is too large to hand over as an argument). Every
 * call is recorded in `window.__bridgeCalls`.
 */
function installBridge({ answers, generated }) {
  const categories = ["Images", "Documents", "Videos", "Audio", "Archives", "Applications", "Other"];
  const extensions = ["jpg", "pdf", "mp4", "mp3", "zip", "deb", "bin"];
  const makePlan = (source, count) => ({
    id: "4242-1700000000000000000",
    source,
    created: 1700000000,
    folders: 4,
    preset: null,
    undoSession: null,
    entries: Array.from({ length: count }, (_, id) => {
      const c = id % categories.length;
      const name = `file-${String(id).padStart(6, "0")}.${extensions[c]}`;
      const skipped = id % 10 === 9;
      return {
        id,
        name,
        source: `${source}/${name}`,
        destination: skipped ? null : `${source}/${categories[c]}/${name}`,
        category: categories[c],
        reason: skipped ? "Changed in the last 5 seconds" : `Quick tidy · ${categories[c]}`,
        status: skipped ? "skipped" : "ready",
        identity: null,
        size: 1000 + id * 37,
        collision: false,
      };
    }),
  });
  window.__bridgeCalls = [];
  window.__ZELK_IPC__ = {
    invoke(command, args) {
      window.__bridgeCalls.push({ command, args });
      if (command === "preview" && generated) return Promise.resolve(makePlan(args.source, generated));
      if (!(command in answers)) return Promise.reject(`Command ${command} not found`);
      const answer = answers[command];
      if (answer && typeof answer === "object" && "refuse" in answer) return Promise.reject(answer.refuse);
      if (answer && typeof answer === "object" && answer.hang === true) return new Promise(() => {});
      return Promise.resolve(structuredClone(answer));
    },
  };
}

/**
 * Opens the page in a new context. `bridge` installs a stand-in bridge (else
 * the page runs in demo mode); `demoSettings` seeds the demo's saved settings.
 */
export async function openApp(browser, baseUrl, { viewport, bridge, demoSettings, reducedMotion } = {}) {
  const context = await browser.newContext({
    viewport: viewport ?? { width: 640, height: 540 },
    reducedMotion: reducedMotion ?? "no-preference",
  });
  if (bridge) await context.addInitScript(installBridge, bridge);
  if (demoSettings) {
    await context.addInitScript((text) => {
      window.localStorage.setItem("zelk-demo-settings", text);
    }, JSON.stringify(demoSettings));
  }
  context.setDefaultTimeout(5000);
  const page = await context.newPage();
  const failures = [];
  page.on("pageerror", (error) => failures.push(error.message));
  page.on("console", (message) => {
    if (message.type() === "error") failures.push(message.text());
  });
  // Loading the page, its script and styles takes a loaded machine longer
  // than any one step on the page.
  await page.goto(baseUrl, { timeout: 30000 });
  return { page, context, failures };
}

/** Saves a screenshot of the page under build/ui-screenshots. */
export async function screenshot(page, name) {
  await mkdir(screenshotDir, { recursive: true });
  const file = path.join(screenshotDir, `${name}.png`);
  await page.screenshot({ path: file });
  return file;
}

/** Settings as the core answers them, with only the given fields changed. */
export function settingsOf(fields = {}) {
  return { schemaVersion: 1, presets: [], recent: [], theme: "light", defaultMode: "quick", ...fields };
}

/**
 * Reads a value until it passes the check, for what the page shows a moment
 * after an action; fails with the last value seen.
 */
export async function until(read, check, what, timeoutMs = 5000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await read();
    if (check(value)) return value;
    if (Date.now() > end) assert.fail(`${what}: last saw ${JSON.stringify(value)}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

/** Waits until the element's whole text is exactly `text`. */
export function expectText(locator, text) {
  return until(
    () => locator.textContent(),
    (shown) => shown === text,
    `expected the text ${JSON.stringify(text)}`,
  );
}
