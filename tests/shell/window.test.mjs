// The real window under Xvfb: the page served from the embedded table, the
// bridge to the real core, the policy, the folder chooser, the close guard
// and the single-instance rule.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import {
  freshFolder, isViewable, openWindow, pngSize, releaseApp, requestClose, scratch, sleep, until,
  windowsTitled, xdotool,
} from "./webdriver.mjs";

const screenshots = path.join(path.dirname(scratch), "shell-screenshots");
const pickerTitle = "Choose a folder to organize";

describe("the page in the window", { timeout: 60000 }, () => {
  const dataDir = freshFolder("data");
  let window;
  before(async () => {
    window = await openWindow({ env: { ZELK_DATA_DIR: dataDir } });
  });
  after(() => window?.close());

  test("is served from its own secure origin with a frozen bridge", async () => {
    assert.equal(await window.url(), "zelk://localhost/");
    const facts = await window.run(`
      const bridge = Object.getOwnPropertyDescriptor(window, "__ZELK_IPC__");
      let replaced = true;
      try { window.__ZELK_IPC__ = { invoke() {} }; replaced = window.__ZELK_IPC__.invoke.length === 0; }
      catch { replaced = false; }
      return { secure: window.isSecureContext, uuid: crypto.randomUUID(),
               frozen: Object.isFrozen(bridge.value), writable: bridge.writable,
               configurable: bridge.configurable, replaced };`);
    assert.equal(facts.secure, true);
    assert.match(facts.uuid, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.deepEqual([facts.frozen, facts.writable, facts.configurable, facts.replaced],
      [true, false, false, false]);
  });

  test("carries commands to the real core and its refusals back as text", async () => {
    const boot = await window.invoke("bootstrap", {});
    assert.equal(boot.answer.data_path, dataDir);
    assert.equal(boot.answer.interrupted, 0);
    const cases = [
      ["Preview", {}, "Command Preview not found"],
      ["reveal", {}, "invalid args `path` for command `reveal`: command reveal missing required key path"],
      ["plugin:dialog|message", { message: "hi" }, "plugin:dialog|message not allowed on window main"],
      ["plugin:dialog|confirm", { message: "hi" }, "plugin:dialog|confirm not allowed on window main"],
    ];
    for (const [command, args, refusal] of cases) {
      assert.deepEqual(await window.invoke(command, args), { refusal }, command);
    }
  });

  test("refuses a message that does not carry the window's key", async () => {
    const replies = await window.runAsync(`
      const done = arguments[0];
      const handler = window.webkit.messageHandlers.zelk;
      Promise.all([
        handler.postMessage(JSON.stringify({ command: "bootstrap", args: {}, key: "0".repeat(64) })),
        handler.postMessage(JSON.stringify({ command: "bootstrap", args: {} })),
        handler.postMessage({ command: "bootstrap" }),
      ]).then(done, (e) => done(String(e)));`);
    assert.deepEqual(replies, [
      "!The request did not carry this window's invoke key",
      "!The request did not carry this window's invoke key",
      "!Malformed request: not a text",
    ]);
  });

  test("shows no alert, confirm or prompt box", async () => {
    assert.deepEqual(await window.run("return [alert('a'), confirm('b'), prompt('c')];"),
      [null, false, null]);
  });

  test("runs no inline or outside script, connects nowhere and never leaves its origin", async () => {
    let hits = 0;
    const server = createServer((request, response) => {
      hits += 1;
      response.end("window.__outside = 1;");
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    const outside = `http://127.0.0.1:${server.address().port}/`;
    try {
      const result = await window.runAsync(`
        const [outside, done] = arguments;
        const inline = document.createElement("script");
        inline.textContent = "window.__inline = 1;";
        document.head.append(inline);
        const remote = document.createElement("script");
        remote.src = outside + "script.js";
        document.head.append(remote);
        const opened = window.open(outside);
        fetch(outside).then(() => "fetched", () => "refused").then((fetched) =>
          setTimeout(() => done({ inline: window.__inline ?? null, outside: window.__outside ?? null,
                                  opened: opened === null, fetched }), 200));`, outside);
      assert.deepEqual(result, { inline: null, outside: null, opened: true, fetched: "refused" });
      await window.run("location.href = arguments[0];", outside);
      await sleep(300);
      assert.equal(await window.url(), "zelk://localhost/");
      assert.equal(hits, 0);
    } finally {
      server.close();
    }
  });

  test("opens at 640 × 540 and cannot be made smaller than 560 × 480", async () => {
    const png = await window.screenshot(path.join(screenshots, "window.png"));
    assert.deepEqual(pngSize(png), { width: 640, height: 540 });
    const first = await window.rect();
    assert.deepEqual([first.width, first.height], [640, 540]);
    await window.setRect({ width: 300, height: 200 });
    const smallest = await until(() => window.rect(), (r) => r.width !== 640, "the window did not resize")
      .catch(() => window.rect());
    assert.ok(smallest.width >= 560 && smallest.height >= 480, JSON.stringify(smallest));
    await window.setRect({ width: 640, height: 540 });
  });

  test("the folder chooser answers the chosen folder, and null when cancelled", async () => {
    const chosen = freshFolder("chosen");
    const pick = async (keys) => {
      await window.run(`window.__pick = undefined;
        window.__ZELK_IPC__.invoke("plugin:dialog|open",
          { options: { directory: true, multiple: false, title: arguments[0] } })
          .then((answer) => { window.__pick = { answer }; }, (refusal) => { window.__pick = { refusal }; });`,
        pickerTitle);
      const [dialog] = await until(() => windowsTitled(pickerTitle), (ids) => ids.length === 1,
        "the folder chooser did not open");
      xdotool("windowfocus", "--sync", dialog);
      await sleep(200);
      keys(dialog);
      return until(() => window.run("return window.__pick ?? null;"), Boolean, "the call did not settle");
    };
    const accepted = await pick((dialog) => {
      xdotool("key", "--window", dialog, "ctrl+l");
      xdotool("type", "--delay", "5", "--window", dialog, chosen + "/");
      xdotool("key", "--window", dialog, "Return");
    });
    assert.deepEqual(accepted, { answer: chosen });
    const cancelled = await pick((dialog) => xdotool("key", "--window", dialog, "Escape"));
    assert.deepEqual(cancelled, { answer: null });
    assert.deepEqual(windowsTitled(pickerTitle), []);
  });
});

describe("closing the window", { timeout: 60000 }, () => {
  test("is refused while an operation runs and ends the program when idle", async () => {
    const folder = freshFolder("busy");
    const files = 60000;
    for (let i = 0; i < files; i += 1) writeFileSync(path.join(folder, `file-${i}.txt`), "x");
    const window = await openWindow({ env: { ZELK_DATA_DIR: freshFolder("close-data") } });
    try {
      const { id } = window;
      const busy = () => window.invoke("progress", {}).then((r) => r.answer.busy);
      // A close request must land while the preview holds the busy flag; a
      // machine fast enough to finish first gets another try.
      let refusedWhileBusy = false;
      for (let attempt = 0; attempt < 3 && !refusedWhileBusy; attempt += 1) {
        await window.run(`window.__preview = null;
          window.__ZELK_IPC__.invoke("preview", { source: arguments[0], preset: null })
            .then((plan) => { window.__preview = plan.entries.length; }, (e) => { window.__preview = e; });`,
          folder);
        await until(busy, (b) => b === true, "the preview never took the busy flag");
        requestClose(id);
        refusedWhileBusy = await busy();
        await until(() => window.run("return window.__preview;"), (n) => n !== null, "no preview", 30000);
        assert.equal(await window.run("return window.__preview;"), files);
        assert.ok(isViewable(id), "the window closed while busy");
      }
      assert.ok(refusedWhileBusy, "every preview ended before its close request arrived");
      await sleep(200);
      assert.ok(isViewable(id), "a refused close came back later");
      requestClose(id);
      await until(() => isViewable(id), (v) => v === false, "the idle window did not close");
    } finally {
      await window.close();
    }
  });
});

describe("a second start", { timeout: 60000 }, () => {
  test("hands over to the running window, which comes back, and ends with 0", async () => {
    const first = spawn(releaseApp, [], {
      stdio: "ignore",
      env: { ...process.env, ZELK_DATA_DIR: freshFolder("first-data") },
    });
    const exited = new Promise((resolve) => first.once("exit", (code) => resolve(code)));
    try {
      const [id] = await until(() => windowsTitled("Zelk"), (ids) => ids.length === 1, "no window");
      xdotool("windowunmap", "--sync", id);
      assert.equal(isViewable(id), false);

      const secondData = path.join(scratch, `shell-second-data-${process.pid}`);
      const second = spawn(releaseApp, [freshFolder("argument")], {
        stdio: "ignore",
        env: { ...process.env, ZELK_DATA_DIR: secondData },
      });
      const code = await new Promise((resolve) => second.once("exit", resolve));
      assert.equal(code, 0);
      assert.equal(existsSync(secondData), false, "the second start ran its own setup");
      await until(() => isViewable(id), Boolean, "the running window did not come back");
      assert.deepEqual(windowsTitled("Zelk"), [id]);

      requestClose(id);
      assert.equal(await exited, 0);
    } finally {
      first.kill();
    }
  });
});

describe("the desktop entry", { timeout: 60000 }, () => {
  test("matches the program's window by its class", async () => {
    const entry = readFileSync(process.env.ZELK_DESKTOP_ENTRY, "utf8");
    const wmClass = /^StartupWMClass=(.+)$/m.exec(entry)?.[1];
    assert.ok(wmClass, "the desktop entry names no window class");
    const app = spawn(releaseApp, [], {
      stdio: "ignore",
      env: { ...process.env, ZELK_DATA_DIR: freshFolder("class-data") },
    });
    const exited = new Promise((resolve) => app.once("exit", resolve));
    try {
      const [id] = await until(() => windowsTitled("Zelk"), (ids) => ids.length === 1, "no window", 30000);
      const xprop = spawnSync("xprop", ["-id", id, "WM_CLASS"], { encoding: "utf8" });
      assert.equal(xprop.stdout.trim(), `WM_CLASS(STRING) = "${wmClass}", "${wmClass}"`);
      requestClose(id);
      assert.equal(await exited, 0);
    } finally {
      app.kill();
    }
  });
});
