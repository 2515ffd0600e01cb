// The real window under Xvfb: the page served from the embedded table, the
// bridge to the real core, the policy, the folder chooser, the close guard,
// the single-instance rule, and the main flow by real pointer and keys.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { existsSync, readFileSync, readdirSync, statSync, utimesSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import {
  answerFolderChooser, chooserUnreadable, freshFolder, isViewable, openWindow, pngSize, releaseApp,
  requestClose, scratch, startReleaseWindow, until, windowsTitled, within, xdotool,
} from "./webdriver.mjs";

const screenshots = path.join(path.dirname(scratch), "shell-screenshots");
const pickerTitle = "Choose a folder to organize";

// How long a check that something did not happen waits. Each such check is
// paired with the same wait seeing the thing happen where it is allowed, so
// a machine too busy to decide within it fails the pair, never passes it.
const settleMs = 8000;

/** Whether `happened` comes true within `settleMs`. */
const happensWithin = (happened, what) =>
  until(happened, Boolean, what, settleMs).then(() => true, () => false);

describe("the page in the window", { timeout: within(180000) }, () => {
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

  test("carries a large answer whole, its names outside ASCII included, after small ones", async () => {
    const folder = freshFolder("large-answer");
    const files = 4000;
    const names = Array.from({ length: files }, (_, i) => `naïve ${i} 😀 ✓.txt`);
    for (const name of names) writeFileSync(path.join(folder, name), "x");
    const seen = await window.runAsync(`
      const [source, done] = arguments;
      performance.clearMarks();
      const invoke = window.__ZELK_IPC__.invoke;
      (async () => {
        // Twice, so that the second answer cannot be the first one's leftover.
        const plans = [await invoke("preview", { source, preset: null }),
                       await invoke("preview", { source, preset: null })];
        const progress = await invoke("progress", {});
        return { sizes: plans.map((plan) => JSON.stringify(plan).length),
                 ids: plans.map((plan) => plan.id),
                 names: plans[1].entries.map((entry) => entry.name).sort(),
                 whole: plans[1].entries.every((entry) => entry.source === source + "/" + entry.name),
                 proto: Object.getPrototypeOf(plans[1]) === Object.prototype,
                 busy: progress.busy,
                 announced: performance.getEntriesByName("zelk-answer-announced", "mark").length };
      })().then(done, (failure) => done({ failure: String(failure) }));`, folder);
    assert.equal(seen.failure, undefined);
    // Large enough to take the way of large answers, both times.
    assert.ok(seen.sizes.every((size) => size >= 1024 * 1024), String(seen.sizes));
    assert.equal(seen.announced, 2);
    assert.notEqual(seen.ids[0], seen.ids[1]);
    assert.deepEqual(seen.names, [...names].sort());
    assert.deepEqual([seen.whole, seen.proto, seen.busy], [true, true, false]);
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

  // Fault: the bridge serialised an object holding the key, so a page's
  // Object.prototype.toJSON saw it.
  test("keeps the invoke key from the page's JSON and text hooks", async () => {
    const result = await window.runAsync(`
      const done = arguments[0];
      const stringify = JSON.stringify;
      const seen = [];
      let recording = false;
      const record = (where, value, args) => {
        recording = true;
        try { seen.push(where + " " + stringify([value, ...args])); } catch { seen.push(where); }
        recording = false;
      };
      // A toJSON that answers its own value leaves what is sent as it was.
      const hooked = [[Object.prototype, "toJSON"], [String.prototype, "toJSON"]];
      for (const name of ["concat", "slice", "substring", "charAt", "toString", "valueOf", "replace",
                          "split", "padStart", "trim"]) hooked.push([String.prototype, name]);
      const originals = hooked.map(([owner, name]) => Object.getOwnPropertyDescriptor(owner, name));
      for (const [owner, name] of hooked) {
        const original = owner[name];
        Object.defineProperty(owner, name, { configurable: true, writable: true, value: function (...args) {
          if (!recording) record(name, this, args);
          return original === undefined ? this : original.apply(this, args);
        } });
      }
      let answer;
      try {
        // The message is built at once, inside the call.
        answer = window.__ZELK_IPC__.invoke("bootstrap", { nested: { deeper: [1] } });
      } finally {
        hooked.forEach(([owner, name], i) => {
          if (originals[i]) Object.defineProperty(owner, name, originals[i]); else delete owner[name];
        });
      }
      answer.then((boot) => done({ seen, answered: typeof boot.data_path }),
                  (refusal) => done({ seen, refusal: String(refusal) }));`);
    assert.equal(result.answered, "string", JSON.stringify(result));
    assert.ok(result.seen.some((s) => s.startsWith("toJSON")), "the hooks were never called");
    // Every text a hook saw is tried as the key: none may open the bridge.
    const tried = [...new Set(result.seen.flatMap((s) => s.match(/[0-9a-f]{64}/g) ?? []))];
    const replies = await window.runAsync(`
      const [candidates, done] = arguments;
      const handler = window.webkit.messageHandlers.zelk;
      Promise.all(candidates.map((key) =>
        handler.postMessage(JSON.stringify({ command: "bootstrap", args: {}, key })))).then(done);`, tried);
    assert.ok(replies.every((reply) => reply.startsWith("!")), JSON.stringify(result.seen));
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
      // An inline script runs as it is added, if at all; the outside one is
      // over once it has fired its load or its error.
      const result = await window.runAsync(`
        const [outside, done] = arguments;
        const inline = document.createElement("script");
        inline.textContent = "window.__inline = 1;";
        document.head.append(inline);
        const remote = document.createElement("script");
        const script = new Promise((resolve) => {
          remote.onload = () => resolve("loaded");
          remote.onerror = () => resolve("refused");
        });
        remote.src = outside + "script.js";
        document.head.append(remote);
        const opened = window.open(outside);
        const fetched = fetch(outside).then(() => "fetched", () => "refused");
        Promise.all([script, fetched]).then(([script, fetched]) =>
          done({ inline: window.__inline ?? null, outside: window.__outside ?? null, script,
                 opened: opened === null, fetched }));`, outside);
      assert.deepEqual(result,
        { inline: null, outside: null, script: "refused", opened: true, fetched: "refused" });
      // A navigation that lands loads the page again, which loses the mark;
      // the same wait that sees a navigation of the page's own origin land
      // sees the outside one refused.
      const lands = async (url) => {
        await window.run("window.__mark = true; location.href = arguments[0];", url);
        return happensWithin(() => window.run("return window.__mark !== true;").catch(() => false),
          `the navigation to ${url}`);
      };
      const own = "zelk://localhost/?again";
      assert.equal(await lands(own), true, "a navigation within the page's origin did not land");
      await until(() => window.run("return document.querySelector('.toolbar') !== null"), Boolean,
        "the page did not render again");
      assert.equal(await lands(outside), false, "the window left its origin");
      assert.equal(await window.url(), own);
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

  test("the folder chooser answers the chosen folder, and null when cancelled", { skip: chooserUnreadable },
    async () => {
    const chosen = freshFolder("chosen");
    const pick = async (folder) => {
      await window.run(`window.__pick = undefined;
        window.__ZELK_IPC__.invoke("plugin:dialog|open",
          { options: { directory: true, multiple: false, title: arguments[0] } })
          .then((answer) => { window.__pick = { answer }; }, (refusal) => { window.__pick = { refusal }; });`,
        pickerTitle);
      await answerFolderChooser(pickerTitle, folder);
      return until(() => window.run("return window.__pick ?? null;"), Boolean, "the call did not settle");
    };
    assert.deepEqual(await pick(chosen), { answer: chosen });
    assert.deepEqual(await pick(undefined), { answer: null });
    assert.deepEqual(windowsTitled(pickerTitle), []);
  });
});

describe("WebKit's own storage", { timeout: within(90000) }, () => {
  // Fault: the view's persistent session wrote a cache, an HSTS database and
  // salts under ~/.local/share and ~/.cache beside the data folder.
  test("a window run with a fresh home writes nothing but the data folder", async () => {
    const home = freshFolder("home");
    const dataDir = freshFolder("home-data");
    const share = path.join(home, ".local", "share");
    const cache = path.join(home, ".cache");
    // The release program: a driven window's session writes nothing anyway.
    // What WebKit keeps of a session it writes as the page loads, which has
    // happened once the page has painted; the program's own start has made
    // the data folder by then.
    const { close } = await startReleaseWindow({
      HOME: home, XDG_DATA_HOME: share, XDG_CACHE_HOME: cache, ZELK_DATA_DIR: dataDir,
    });
    assert.ok(existsSync(dataDir), "the program made no data folder");
    await close();
    const written = [share, cache].flatMap((folder) =>
      existsSync(folder) ? readdirSync(folder).map((name) => path.join(folder, name)) : []);
    assert.deepEqual(written.filter((entry) => /zelk/i.test(path.basename(entry))), []);
  });
});

describe("closing the window", { timeout: within(240000) }, () => {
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
        await until(() => window.run("return window.__preview;"), (n) => n !== null, "no preview", 90000);
        assert.equal(await window.run("return window.__preview;"), files);
        assert.ok(isViewable(id), "the window closed while busy");
      }
      assert.ok(refusedWhileBusy, "every preview ended before its close request arrived");
      // A refused close is not remembered: the same wait that sees the idle
      // window close sees none come back from the busy time.
      const closes = () => happensWithin(() => !isViewable(id), "the window closing");
      assert.equal(await closes(), false, "a refused close came back later");
      requestClose(id);
      assert.equal(await closes(), true, "the idle window did not close");
    } finally {
      await window.close();
    }
  });
});

describe("a driver's session", { timeout: within(60000) }, () => {
  // Fault: with a WebKitWebDriver that leaves the program to end by itself,
  // the window stayed open after its session, and every later window test
  // found "an earlier window".
  test("closes its window when it ends, and the program ends", async () => {
    const window = await openWindow({ env: { ZELK_DATA_DIR: freshFolder("session-data") } });
    const { id } = window;
    const named = spawnSync("xprop", ["-id", id, "_NET_WM_PID"], { encoding: "utf8" }).stdout;
    const pid = Number(/= (\d+)$/.exec(named.trim())?.[1]);
    assert.ok(pid > 0, `the window names no process: ${named}`);
    await window.close();
    // An ended program its parent has not yet reaped has ended all the same.
    const running = () => {
      try {
        return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, "utf8"));
      } catch {
        return false;
      }
    };
    await until(() => windowsTitled("Zelk").includes(id), (open) => !open, "the window outlived its session");
    await until(running, (alive) => !alive, "the program outlived its window");
  });
});

describe("the first frames", { timeout: within(90000) }, () => {
  // Fault: the window showed black, then the toolkit's grey, before the page.
  test("show the window's background colour until the page paints", async () => {
    const { frames, close } = await startReleaseWindow({ ZELK_DATA_DIR: freshFolder("frames-data") });
    await close();
    // The window's colour, then the page: its own background or its parts.
    assert.equal(frames[0], "uniform f4f0e7", frames.join(", "));
    for (const frame of frames) {
      assert.match(frame, /^(uniform (f4f0e7|f6f5f0)|mixed)$/, frames.join(", "));
    }
  });
});

describe("a second start", { timeout: within(60000) }, () => {
  test("hands over to the running window, which comes back, and ends with 0", async () => {
    const first = spawn(releaseApp, [], {
      stdio: "ignore",
      env: { ...process.env, ZELK_DATA_DIR: freshFolder("first-data") },
    });
    const exited = new Promise((resolve) => first.once("exit", (code) => resolve(code)));
    try {
      const [id] = await until(() => windowsTitled("Zelk"), (ids) => ids.length === 1, "no window", 30000);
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

describe("the main flow by pointer and keyboard", { timeout: within(90000) }, () => {
  test("chooses, previews, leaves a file out, runs and undoes, the disk following each step",
    { skip: chooserUnreadable }, async () => {
    const folder = freshFolder("flow");
    const files = {
      "photo.jpg": "Images", "notes.txt": "Documents", "song.mp3": "Audio", "bundle.zip": "Archives",
    };
    // Settled files: the planner leaves alone what changed a moment ago.
    const settled = new Date(Date.now() - 3600_000);
    for (const name of Object.keys(files)) {
      writeFileSync(path.join(folder, name), name);
      utimesSync(path.join(folder, name), settled, settled);
    }
    const inodes = Object.fromEntries(
      Object.keys(files).map((name) => [name, statSync(path.join(folder, name)).ino]));
    /** Every file under the folder, by path relative to it, with its inode. */
    const onDisk = () =>
      Object.fromEntries(readdirSync(folder, { recursive: true })
        .filter((name) => statSync(path.join(folder, name)).isFile())
        .map((name) => [name, statSync(path.join(folder, name)).ino]));
    const untouched = Object.fromEntries(Object.keys(files).map((name) => [name, inodes[name]]));
    const leftOut = "notes.txt";
    const tidied = Object.fromEntries(Object.entries(files).map(([name, category]) =>
      [name === leftOut ? name : path.join(category, name), inodes[name]]));

    const window = await openWindow({ env: { ZELK_DATA_DIR: freshFolder("flow-data") } });
    const named = (name) => `(() => [...document.querySelectorAll("button, input")].find((el) =>
      (el.getAttribute("aria-label") ?? el.textContent.trim()) === ${JSON.stringify(name)}))`;
    const shows = (script, what) => until(() => window.run(`return ${script};`), Boolean, what, 30000);
    const onPage = (id) => shows(`document.querySelector("main").dataset.page === "${id}"`, `the ${id} page`);
    try {
      await shows(`document.querySelector(".source-line")?.textContent.includes("/")`, "the start page");
      await window.click(named("Another folder"));
      await answerFolderChooser(pickerTitle, folder);
      await shows(`document.querySelector(".source-line span[title]")?.title === ${JSON.stringify(folder)}`,
        "the chosen folder");
      assert.deepEqual(onDisk(), untouched);

      await window.click(named("Preview organization"));
      await onPage("preview");
      await shows(`document.querySelector(".pagination > span").textContent === "1–4 of 4"`,
        "the four files");
      assert.deepEqual(onDisk(), untouched);

      await window.click(named(`Include ${leftOut}`));
      await shows(`!${named(`Include ${leftOut}`)}().checked`, "the file left out");
      assert.deepEqual(onDisk(), untouched);

      await window.click(named("Zelk away 3 files"));
      await shows(`document.activeElement?.textContent === "Keep reviewing"`, "the confirmation");
      window.keys("Tab");
      await shows(`document.activeElement?.textContent === "Confirm moves"`,
        "focus on the confirming button");
      // Tab goes round the dialog's buttons, never stopping on the dialog.
      const focused = `document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.textContent`;
      let previous = "Confirm moves";
      for (const next of ["Close confirmation", "Keep reviewing", "Confirm moves"]) {
        window.keys("Tab");
        await until(() => window.run(`return ${focused};`), (name) => name !== previous, "the next tab stop", 30000)
          .then((name) => assert.equal(name, next));
        previous = next;
      }
      window.keys("Return");
      await onPage("activity");
      await shows(`${named("View session details")}() !== undefined`, "the run's outcome");
      assert.deepEqual(onDisk(), tidied);

      await window.click(named("History & undo"));
      await onPage("history");
      await shows(`document.querySelectorAll(".session").length === 1`, "the run's session");
      assert.deepEqual(onDisk(), tidied);

      await window.click(named("Preview undo"));
      await onPage("preview");
      await shows(`document.querySelector("h1").textContent === "Review undo"`, "the undo preview");
      await window.click(named("Restore 3 files"));
      await shows(`document.activeElement?.textContent === "Keep reviewing"`, "the undo confirmation");
      await window.click(named("Restore files"));
      await onPage("activity");
      await shows(`${named("View session details")}() !== undefined`, "the undo's outcome");
      assert.deepEqual(onDisk(), untouched);
    } finally {
      await window.close();
    }
  });
});

describe("the desktop entry", { timeout: within(60000) }, () => {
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
