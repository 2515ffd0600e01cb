// The real core for the browser tests: the test-only loopback server
// (tests/shell/page_server.cc) serves the embedded page and the core's
// commands behind a key made for the run. The C++ build makes that server
// (`make build`).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { existsSync, mkdirSync, rmSync } from "node:fs";
import path from "node:path";
import { after, before } from "node:test";
import { launchBrowser, uiDir } from "./harness.mjs";

export const serverPath =
  process.env.ZELK_PAGE_SERVER ?? path.resolve(uiDir, "..", "build", "tests", "shell", "zelk_page_server");
// Under the build tree: /tmp may be a RAM disk, which the core refuses.
export const scratchRoot = process.env.ZELK_TEST_TMP ?? path.resolve(uiDir, "..", "build", "test-tmp");

/** Starts the server with `home` as the user's home; resolves its origin. */
export async function startServer(home, key) {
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

/**
 * The window's bridge over the loopback server: the same message and the
 * same "+answer" / "!refusal" reply. Every call is recorded in
 * `window.__bridgeCalls`.
 */
export function installLoopbackBridge(key) {
  window.__bridgeCalls = [];
  const invoke = (command, args) => {
    window.__bridgeCalls.push({ command, args });
    return fetch("/invoke", { method: "POST", body: JSON.stringify({ command, args, key }) })
      .then((response) => response.text())
      .then((reply) => (reply.charAt(0) === "+" ? JSON.parse(reply.slice(1)) : Promise.reject(reply.slice(1))));
  };
  Object.defineProperty(window, "__ZELK_IPC__", { value: Object.freeze({ invoke }) });
}

/**
 * Before the file's tests: a fresh home under the build tree, which
 * `prepare` fills (the user's files, a history), the server on it and
 * Chromium; after them, all three go. The returned object's `home` is set
 * at once, `origin` and `browser` once they run.
 */
export function useCore(name, prepare) {
  const shared = {
    key: randomBytes(32).toString("hex"),
    home: path.join(scratchRoot, `e2e-${name}-${process.pid}`),
    origin: undefined,
    browser: undefined,
  };
  let server;
  before(async () => {
    assert.ok(existsSync(serverPath), `no page server at ${serverPath}: \`make build\` builds it`);
    rmSync(shared.home, { recursive: true, force: true });
    mkdirSync(shared.home, { recursive: true });
    await prepare(shared.home);
    const running = await startServer(shared.home, shared.key);
    server = running.server;
    shared.origin = running.origin;
    shared.browser = await launchBrowser();
  });
  after(async () => {
    await shared.browser?.close();
    server?.kill();
    rmSync(shared.home, { recursive: true, force: true });
  });
  return shared;
}

/** The page served by the core of `useCore`, in a new context, with its script errors collected. */
export async function openCorePage({ browser, origin, key }) {
  const context = await browser.newContext({ viewport: { width: 640, height: 540 } });
  await context.addInitScript(installLoopbackBridge, key);
  context.setDefaultTimeout(10000);
  const page = await context.newPage();
  const failures = [];
  page.on("pageerror", (error) => failures.push(error.message));
  await page.goto(`${origin}/`);
  return { page, context, failures };
}
