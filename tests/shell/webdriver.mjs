// A small W3C WebDriver client for WebKitWebDriver driving the real window,
// and the X11 helpers the window tests need (finding, closing and inspecting
// the window, typing into the folder chooser).
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const windowApp = process.env.ZELK_WINDOW_APP;
export const releaseApp = process.env.ZELK_APP;
export const closeHelper = process.env.ZELK_SEND_CLOSE;
export const framesHelper = process.env.ZELK_WATCH_FRAMES;
export const scratch = process.env.ZELK_TEST_TMP;

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// How much slower than the normal build this build's programs are known to
// run (the sanitizer build's several times; its suites are given the time in
// proportion, as CMake says). Every deadline of the suites is scaled by it.
const timeScale = Number(process.env.ZELK_TIME_SCALE) || 1;

/** A deadline of `ms` on the normal build, in this build's time. */
export const within = (ms) => ms * timeScale;

/** Polls `read` until `check` passes; fails with the last value seen. */
export async function until(read, check, what, timeoutMs = 8000) {
  const end = Date.now() + within(timeoutMs);
  for (;;) {
    const value = await read();
    if (check(value)) return value;
    if (Date.now() > end) throw new Error(`${what}: last saw ${JSON.stringify(value)}`);
    await sleep(50);
  }
}

async function freePort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

/** A fresh folder under the build tree's scratch area. */
export function freshFolder(name) {
  const folder = path.join(scratch, `shell-${name}-${process.pid}-${Date.now()}`);
  mkdirSync(folder, { recursive: true });
  return folder;
}

/**
 * Starts WebKitWebDriver and a session on the test build of the window, with
 * `env` added to the program's environment. Returns the session's calls.
 * With `onOutputLine`, each line the driver and the program write (on
 * stdout, where GLib's debug messages go, and on stderr) goes to it too.
 */
export async function openWindow({ env = {}, onOutputLine } = {}) {
  const port = await freePort();
  const driver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
    stdio: ["ignore", onOutputLine ? "pipe" : "ignore", "pipe"],
    env: { ...process.env, ...env },
  });
  // The window's program writes to the driver's stderr: kept for the tests
  // that read what it said, and passed on (or, with `onOutputLine`, handed
  // to it line by line, with stdout, where GLib's debug messages go).
  let log = "";
  driver.stderr.on("data", (chunk) => {
    log += chunk;
    if (!onOutputLine) process.stderr.write(chunk);
  });
  for (const stream of onOutputLine ? [driver.stdout, driver.stderr] : []) {
    let partial = "";
    stream.setEncoding("utf8");
    stream.on("data", (chunk) => {
      const lines = (partial + chunk).split("\n");
      partial = lines.pop();
      for (const line of lines) onOutputLine(line);
    });
  }
  const base = `http://127.0.0.1:${port}`;
  const call = async (method, route, body) => {
    const response = await fetch(base + route, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(within(30000)),
    });
    const reply = await response.json();
    if (reply.value && reply.value.error) throw new Error(`${route}: ${reply.value.message || reply.value.error}`);
    return reply.value;
  };
  await until(
    () => fetch(`${base}/status`).then((r) => r.ok, () => false),
    (ok) => ok,
    "WebKitWebDriver did not start",
  );
  const before = new Set(windowsTitled("Zelk"));
  const session = await call("POST", "/session", {
    capabilities: {
      alwaysMatch: {
        "webkitgtk:browserOptions": { binary: windowApp, args: ["--automation"] },
      },
    },
  });
  const id = session.sessionId;
  const s = (route) => `/session/${id}${route}`;
  const window = {
    call,
    /** What the program and its driver wrote to stderr so far. */
    log: () => log,
    /** The driver's process id: the window's program runs under it. */
    driverPid: driver.pid,
    url: () => call("GET", s("/url")),
    navigate: (url) => call("POST", s("/url"), { url }),
    run: (script, ...args) => call("POST", s("/execute/sync"), { script, args }),
    // The script's last argument is the callback that ends it.
    runAsync: (script, ...args) => call("POST", s("/execute/async"), { script, args }),
    rect: () => call("GET", s("/window/rect")),
    setRect: (rect) => call("POST", s("/window/rect"), rect),
    async screenshot(file) {
      const png = Buffer.from(await call("GET", s("/screenshot")), "base64");
      mkdirSync(path.dirname(file), { recursive: true });
      writeFileSync(file, png);
      return png;
    },
    /** Calls the page's bridge and settles with {answer} or {refusal}. */
    invoke: (command, args) =>
      call("POST", s("/execute/async"), {
        script: `const done = arguments[2];
          window.__ZELK_IPC__.invoke(arguments[0], arguments[1]).then(
            (answer) => done({ answer }), (refusal) => done({ refusal }));`,
        args: [command, args],
      }),
    /**
     * Moves the real pointer onto the middle of the element `find` (page
     * script answering one element) and clicks it with the first button.
     * Script only finds where the element is; the click is the X server's.
     */
    async click(find) {
      const offset = await pointerOffset();
      const at = await call("POST", s("/execute/sync"), {
        script: `const el = (${find})();
          if (!el) return null;
          const r = el.getBoundingClientRect();
          const x = r.x + r.width / 2, y = r.y + r.height / 2;
          const hit = document.elementFromPoint(x, y);
          return { x, y, reachable: hit !== null && (hit === el || el.contains(hit)) };`,
        args: [],
      });
      if (!at) throw new Error(`nothing to click: ${find}`);
      if (!at.reachable) throw new Error(`covered or out of view: ${find}`);
      xdotool("mousemove", "--window", window.id, String(Math.round(at.x + offset.x)),
        String(Math.round(at.y + offset.y)));
      xdotool("click", "1");
    },
    /** Real key presses (xdotool key names) sent to the focused window. */
    keys(...names) {
      xdotool("windowfocus", "--sync", window.id);
      xdotool("key", "--delay", "50", ...names);
    },
    /** The X11 id of this session's window. */
    id: undefined,
    async close() {
      await call("DELETE", s("")).catch(() => {});
      // The next test counts windows: this one must be gone first.
      await until(() => windowsTitled("Zelk").includes(window.id), (open) => !open,
        "the window outlived its session").catch(() => {});
      if (driver.exitCode !== null || driver.signalCode !== null) return;
      const exited = new Promise((resolve) => driver.once("exit", resolve));
      driver.kill();
      await exited;
    },
  };
  // Where the page's viewport lies in the X window (the window's frame and
  // any title bar come first): the page reports where real pointer moves
  // landed. Worked out once per window. The pointer goes to A, B and C, each
  // move given a moment to be seen. On a busy machine the page can see a move
  // late, merged with the next one, or not at all (the pointer was there
  // already), so its event at C is told by its step from an earlier event:
  // from B or from A, steps no other pair of moves makes.
  let offset;
  const pointerOffset = async () => {
    if (offset) return offset;
    await window.run(`window.__pointerMoves = [];
      addEventListener("mousemove", (e) => { window.__pointerMoves.push([e.clientX, e.clientY]); });`);
    const seen = () => window.run("return window.__pointerMoves;");
    const [a, b, c] = [[120, 120], [150, 150], [200, 220]];
    for (const [x, y] of [a, b, c]) {
      const before = (await seen()).length;
      xdotool("mousemove", "--window", window.id, String(x), String(y));
      await until(seen, (moves) => moves.length > before, "a pointer move", 2000).catch(() => {});
    }
    const atC = (moves) => moves.find((p, j) => moves.slice(0, j).some((q) => [a, b].some((from) =>
      p[0] - q[0] === c[0] - from[0] && p[1] - q[1] === c[1] - from[1])));
    const moves = await until(seen, (moves) => atC(moves) !== undefined, "the page saw no pointer move");
    const [x, y] = atC(moves);
    offset = { x: c[0] - x, y: c[1] - y };
    return offset;
  };
  [window.id] = await until(() => windowsTitled("Zelk").filter((id) => !before.has(id)),
    (ids) => ids.length === 1, "the session's window did not appear");
  await window.navigate("zelk://localhost/");
  await until(() => window.run("return document.querySelector('.toolbar') !== null"), Boolean,
    "the page did not render");
  return window;
}

/**
 * Starts the release program with `env` added and watches its first frames
 * (see watch_first_frames.c) until the page has painted. Answers the frames
 * seen, one line each, and a close that ends the program.
 */
export async function startReleaseWindow(env) {
  await until(() => windowsTitled("Zelk"), (ids) => ids.length === 0, "an earlier window is still open");
  // A fresh home makes the first start build its font cache, which takes a
  // while on a busy machine.
  const watcher = spawn(framesHelper, ["Zelk", "8", String(within(60000))],
    { stdio: ["ignore", "pipe", "inherit"] });
  let seen = "";
  watcher.stdout.on("data", (chunk) => {
    seen += chunk;
  });
  const watched = new Promise((resolve) => watcher.once("exit", resolve));
  const { child: app, exited, log } = startApp(env);
  const close = async () => {
    watcher.kill();
    await watched;
    const [id] = windowsTitled("Zelk");
    if (id) requestClose(id);
    // A program that has not ended by then is ended, and its status says so.
    // The sanitizer build's leak check at the end takes seconds of its own.
    await Promise.race([exited, sleep(within(30000))]);
    app.kill();
  };
  try {
    await until(() => seen, (text) => text.includes("mixed"), "the page never painted", 60000);
  } catch (failure) {
    await close();
    throw failure;
  }
  return { frames: seen.trim().split("\n"), close, log, exited, pid: app.pid };
}

/**
 * Starts the release program with `env` added (a value of undefined removes
 * a variable), its stderr kept and passed on. `wrap` goes before the
 * program (a command that runs it as another user); `command` is another
 * program to start instead (the test build). Answers the child, its
 * exit ({code, signal}) and what it wrote so far.
 */
export function startApp(env, { args = [], wrap = [], command: program = releaseApp } = {}) {
  const [command, ...rest] = [...wrap, program, ...args];
  const child = spawn(command, rest, { stdio: ["ignore", "ignore", "pipe"], env: { ...process.env, ...env } });
  let log = "";
  child.stderr.on("data", (chunk) => {
    log += chunk;
    process.stderr.write(chunk);
  });
  const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
  return { child, exited, log: () => log };
}

/**
 * One frame of the window titled `title` as the X server shows it (the
 * middle of the window, see watch_first_frames.c): its most common colour
 * as "rrggbb" and the share of the points that have it.
 */
export function grabFrame(title) {
  const folder = freshFolder("frame");
  spawnSync(framesHelper, [title, "1", String(within(5000)), folder]);
  const ppm = readFileSync(path.join(folder, "frame-0.ppm"));
  const header = /^P6\n(\d+) (\d+)\n255\n/.exec(ppm.toString("latin1", 0, 32));
  const counts = new Map();
  for (let i = header[0].length; i + 2 < ppm.length; i += 3) {
    const colour = ppm.readUIntBE(i, 3);
    counts.set(colour, (counts.get(colour) ?? 0) + 1);
  }
  const [colour, count] = [...counts].sort((a, b) => b[1] - a[1])[0];
  return { dominant: colour.toString(16).padStart(6, "0"), share: count / ((ppm.length - header[0].length) / 3) };
}

/** Every process descending from `pid`, found through /proc's parent links. */
export function descendants(pid) {
  const children = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${name}/stat`, "utf8");
    } catch {
      continue; // gone meanwhile
    }
    const parent = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent).push(Number(name));
  }
  const found = [];
  for (let queue = [pid]; queue.length > 0;) {
    const next = children.get(queue.shift()) ?? [];
    found.push(...next);
    queue.push(...next);
  }
  return found;
}

/** The WebKit web processes (the page's) started under `pid`. */
export function webProcessesUnder(pid) {
  return descendants(pid).filter((child) => {
    try {
      return readFileSync(`/proc/${child}/comm`, "utf8").startsWith("WebKitWebProces");
    } catch {
      return false;
    }
  });
}

/** Runs xdotool and answers its output lines. */
export function xdotool(...args) {
  const result = spawnSync("xdotool", args, { encoding: "utf8" });
  return result.status === 0 ? result.stdout.trim().split("\n").filter(Boolean) : [];
}

// Debian's own Python, the one python3-gi is for, reads the folder chooser
// over AT-SPI as a screen reader does: what its location field holds.
const python = "/usr/bin/python3";
const reader = path.join(path.dirname(fileURLToPath(import.meta.url)), "accessible_tree.py");

/** Why the folder chooser's field cannot be read here, or false when it can. */
export const chooserUnreadable = spawnSync(python,
  ["-c", "import gi; gi.require_version('Atspi', '2.0'); from gi.repository import Atspi"]).status === 0
  ? false : `${python} cannot load AT-SPI (python3-gi, gir1.2-atspi-2.0), so the folder chooser's field cannot be read`;

/**
 * The text of the field that has the keyboard focus in the window titled
 * `title`, as AT-SPI reads it; null while no field has the focus (or the
 * window is not on the accessibility bus yet).
 */
function focusedField(title) {
  const result = spawnSync(python, [reader, "tree", title], { encoding: "utf8", timeout: within(30000) });
  if (result.status !== 0) return null;
  const nodes = result.stdout.trim().split("\n").filter(Boolean).map((line) => JSON.parse(line));
  const field = nodes.find((node) => node.focused && ["text", "entry"].includes(node.role));
  return field ? field.text : null;
}

/**
 * Waits for the folder chooser titled `title` and types `folder` into its
 * location field with real key presses, or, with no folder, cancels it;
 * then waits until the chooser has gone. Each step waits for what the
 * chooser shows, never a set time: keys sent before the chooser could take
 * them are sent again.
 */
export async function answerFolderChooser(title, folder) {
  // The first chooser of a session loads its icons and bookmarks: on a busy
  // machine that alone can take several seconds.
  const [dialog] = await until(() => windowsTitled(title), (ids) => ids.length === 1,
    "the folder chooser did not open", 30000);
  const gone = (ms) => until(() => windowsTitled(title).length === 0, Boolean, "the folder chooser stayed", ms)
    .then(() => true, () => false);
  const end = Date.now() + within(90000);
  while (Date.now() < end) {
    if (windowsTitled(title).length === 0) return;
    xdotool("windowfocus", "--sync", dialog);
    if (folder === undefined) {
      xdotool("key", "Escape");
      if (await gone(5000)) return;
      continue;
    }
    // The location field, with the focus: typing replaces what it holds.
    xdotool("key", "ctrl+l");
    const opened = await until(() => focusedField(title), (text) => text !== null,
      "the location field", 10000).then(() => true, () => false);
    if (!opened) continue;
    const wanted = folder + "/";
    xdotool("key", "ctrl+a");
    xdotool("type", "--delay", "5", wanted);
    // The field completes what was typed once it has listed the folder,
    // which can be long after the last key: the completion it adds stands
    // selected, and Delete takes it away. Keys lost on the way leave other
    // text, which the next round types again.
    const held = await until(() => {
      const text = focusedField(title);
      if (text !== null && text.startsWith(wanted) && text !== wanted) xdotool("key", "Delete");
      return text;
    }, (text) => text === wanted || (text !== null && !wanted.startsWith(text) && !text.startsWith(wanted)),
    "the location field holding the folder", 20000).catch(() => null);
    if (held !== wanted) continue;
    xdotool("key", "Return");
    if (await gone(20000)) return;
  }
  throw new Error(`the folder chooser did not take ${folder === undefined ? "Escape" : folder}`);
}

/** The X11 ids of the mapped windows titled exactly `title`. */
export function windowsTitled(title) {
  return xdotool("search", "--onlyvisible", "--name", `^${title}$`);
}

/** Sends the window a close request, as a window manager's close button does. */
export function requestClose(windowId) {
  const result = spawnSync(closeHelper, [windowId], { encoding: "utf8" });
  if (result.status !== 0) throw new Error(`close request failed: ${result.stderr}`);
}

/** Whether the X11 window is mapped and viewable. */
export function isViewable(windowId) {
  const result = spawnSync("xwininfo", ["-id", windowId], { encoding: "utf8" });
  return result.status === 0 && /Map State: IsViewable/.test(result.stdout);
}

/** Width and height from a PNG's header. */
export function pngSize(png) {
  return { width: png.readUInt32BE(16), height: png.readUInt32BE(20) };
}
