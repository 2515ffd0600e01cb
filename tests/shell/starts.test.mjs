// Starting the release program where a new user would: a long home with no
// runtime folder, a runtime folder that is too long or shared, a home or
// data folder that cannot be made, no display or one that never answers. The
// window paints, or the start ends with status 1, a message that names what
// is missing, a window that says so, no GTK critical and no signal.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import {
  chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, describe, test } from "node:test";
import { createServer } from "node:http";
import { connect, createServer as createNetServer } from "node:net";
import {
  freshFolder, grabFrame, requestClose, scratch, startApp, startReleaseWindow, until, windowApp, windowsTitled,
  within,
} from "./webdriver.mjs";

/**
 * A new folder under the scratch area whose path is `length` characters
 * long, or longer where the scratch area's own path already is.
 */
function folderOfLength(length, mode = 0o755) {
  const base = freshFolder("long");
  const room = length - base.length - 1;
  const folder = room > 0 ? path.join(base, "a".repeat(room)) : path.join(base, "a");
  mkdirSync(folder);
  chmodSync(folder, mode);
  assert.ok(folder.length >= length);
  return folder;
}

// GTK's and GLib's complaints, which the suite makes fatal, and bubblewrap's
// words for a socket it could not find.
const complaints = /CRITICAL|Can't find source path|Failed to fully launch/;

describe("a start with a long home", { timeout: within(300000) }, () => {
  const home = folderOfLength(150);
  // Short, so that only its mode makes it unfit.
  const shared = mkdtempSync("/tmp/zelk-shared-");
  chmodSync(shared, 0o777);
  after(() => rmSync(shared, { recursive: true, force: true }));
  const cases = [
    ["no runtime folder (socket names under the cache folder)", undefined],
    ["a runtime folder whose socket names would be too long", folderOfLength(150, 0o700)],
    ["a runtime folder open to everyone", shared],
  ];
  for (const [name, runtime] of cases) {
    test(`paints its page with ${name}`, async () => {
      const window = await startReleaseWindow({
        HOME: home, XDG_CACHE_HOME: path.join(home, ".cache"), XDG_CONFIG_HOME: undefined,
        XDG_DATA_HOME: undefined, XDG_RUNTIME_DIR: runtime, ZELK_DATA_DIR: freshFolder("long-data"),
      });
      await window.close();
      assert.deepEqual(await window.exited, { code: 0, signal: null });
      assert.doesNotMatch(window.log(), complaints);
      // The sandbox's sockets never go where others may reach them.
      assert.deepEqual(readdirSync(shared), []);
    });
  }
});

// The program as an ordinary user when the tests run as root, who may write
// anywhere: the X server's key copied where that user can read it (the
// system's temporary folder: the checkout may lie in a home only root can
// enter, such as /root), and no session bus (the test's bus takes only its
// own user), nor the test's accessibility bus, which refuses that user too.
const asUser = process.getuid() === 0
  ? ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"] : [];
const keyFolders = [];
after(() => keyFolders.forEach((folder) => rmSync(folder, { recursive: true, force: true })));
function userEnvironment() {
  if (asUser.length === 0) return {};
  const folder = mkdtempSync(path.join(tmpdir(), "zelk-xauth-"));
  keyFolders.push(folder);
  chmodSync(folder, 0o755);
  const key = path.join(folder, "Xauthority");
  copyFileSync(process.env.XAUTHORITY, key);
  chmodSync(key, 0o644);
  return { XAUTHORITY: key, DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/bus", GTK_A11Y: "none" };
}
const canSwitchUser = asUser.length === 0 ||
  spawnSync(asUser[0], [...asUser.slice(1), "true"]).status === 0;

describe("a start that cannot make its data folder", { timeout: within(240000) }, () => {
  const dataFolder = "/.local/share/app.brindlewick.zelk";
  // Folders of root's, which the ordinary user may read but not write.
  const locked = freshFolder("locked");
  writeFileSync(path.join(locked, "kept.txt"), "kept");
  const inTheWay = path.join(freshFolder("in-the-way"), "plain-file");
  writeFileSync(inTheWay, "x");
  const missing = `/nonexistent-${process.pid}`;
  const cases = [
    { name: "a missing home", user: true, env: { HOME: missing },
      folder: missing + dataFolder, reason: "Permission denied (os error 13)" },
    { name: "an unwritable home", user: true, env: { HOME: locked },
      folder: locked + dataFolder, reason: "Permission denied (os error 13)" },
    { name: "an unwritable data folder", user: true, env: { ZELK_DATA_DIR: path.join(locked, "data") },
      folder: path.join(locked, "data"), reason: "Permission denied (os error 13)" },
    { name: "a home with a file in its way", user: false, env: { HOME: path.join(inTheWay, "home") },
      folder: path.join(inTheWay, "home") + dataFolder, reason: "Not a directory (os error 20)" },
  ];
  for (const c of cases) {
    const skip = c.user && !canSwitchUser ? "setpriv cannot run the program as an ordinary user here" : false;
    test(`with ${c.name}: says which folder, in a window, and ends with 1`, { skip }, async () => {
      const app = startApp({
        XDG_DATA_HOME: undefined, XDG_CONFIG_HOME: undefined, ZELK_DATA_DIR: undefined,
        ...(c.user ? userEnvironment() : {}), ...c.env,
      }, { wrap: c.user ? asUser : [] });
      const title = "Zelk could not start";
      try {
        const [id] = await until(() => windowsTitled(title), (ids) => ids.length === 1,
          "no window said that the start failed", 30000);
        assert.deepEqual(windowsTitled("Zelk"), [], "the main window was shown");
        if (!c.user) {
          // A second start hands over to it and tries nothing of its own.
          const second = startApp({ XDG_DATA_HOME: undefined, ...c.env });
          assert.deepEqual(await second.exited, { code: 0, signal: null });
          assert.deepEqual(windowsTitled(title), [id]);
        }
        requestClose(id);
        assert.deepEqual(await app.exited, { code: 1, signal: null });
      } finally {
        app.child.kill();
      }
      assert.ok(app.log().includes(`${title}: the data folder ${c.folder} could not be made or read: ` +
        `${c.reason}\n`), app.log());
      assert.doesNotMatch(app.log(), complaints);
      assert.deepEqual(readdirSync(locked).sort(), ["kept.txt"], "something was made in a locked folder");
    });
  }
});

describe("a start without a display", { timeout: within(180000) }, () => {
  const cases = [
    ["no display at all", { DISPLAY: undefined, WAYLAND_DISPLAY: undefined },
      "no display: neither DISPLAY nor WAYLAND_DISPLAY is set"],
    ["a display that does not answer", { DISPLAY: ":4242", WAYLAND_DISPLAY: undefined },
      "cannot open the display :4242"],
  ];
  for (const [name, env, message] of cases) {
    test(`with ${name}: one line and status 1`, async () => {
      const app = startApp({ ...env, ZELK_DATA_DIR: path.join(scratch, `never-made-${process.pid}`) });
      assert.deepEqual(await app.exited, { code: 1, signal: null });
      assert.equal(app.log(), `Zelk could not start: ${message}\n`);
    });
  }

  // Catches a start that waited for ever, silently, on a display that took
  // the connection and never said a word: a local or a remote X server, or
  // the Wayland compositor GTK opens before the X server DISPLAY names.
  const silentCases = [
    { name: "a local X display", listen: listenAsLocalX },
    { name: "an X display over TCP", listen: listenAsTcpX },
    { name: "a Wayland compositor", listen: listenAsWayland },
  ];
  for (const { name, listen } of silentCases) {
    test(`with ${name} that takes the connection and never answers: one line and status 1 within 10 s`,
      async (t) => {
        const { display, taken, stop } = await silentDisplay(listen);
        if (display.skip) {
          t.skip(display.skip);
          return;
        }
        const started = Date.now();
        const app = startApp({ ...display.env, ZELK_DATA_DIR: path.join(scratch, `never-made-${process.pid}`) });
        try {
          const limit = new Promise((resolve) => {
            setTimeout(() => resolve("still running after 10 s"), 10000).unref();
          });
          const ended = await Promise.race([app.exited, limit]);
          assert.deepEqual(ended, { code: 1, signal: null });
          assert.ok(taken.length > 0, "the program never connected to the display");
          assert.equal(app.log(), `Zelk could not start: the display ${display.name} does not answer\n`);
          assert.ok(Date.now() - started <= 10000);
        } finally {
          app.child.kill("SIGKILL");
          await stop();
        }
      });
  }

  test("with a silent Wayland compositor that GDK_BACKEND keeps GTK from: the window paints", async (t) => {
    const { display, taken, stop } = await silentDisplay(listenAsWayland);
    if (display.skip) {
      t.skip(display.skip);
      return;
    }
    try {
      const window = await startReleaseWindow({ ...display.env, GDK_BACKEND: "x11",
        ZELK_DATA_DIR: freshFolder("x11-data") });
      await window.close();
      assert.deepEqual(await window.exited, { code: 0, signal: null });
      assert.deepEqual(taken, [], "the program connected to a compositor GTK was told not to open");
    } finally {
      await stop();
    }
  });
});

/**
 * A server that takes every connection and never says a word, listening
 * where `listen` puts it: the display it stands for, the connections it
 * took, and how to end it.
 */
async function silentDisplay(listen) {
  const taken = [];
  const server = createNetServer((connection) => {
    taken.push(connection);
    connection.on("error", () => {});
  });
  const display = await listen(server);
  const stop = async () => {
    taken.forEach((connection) => connection.destroy());
    await new Promise((resolve) => server.close(resolve));
    display.clean?.();
  };
  return { display, taken, stop };
}

const listening = (server, ...address) => new Promise((resolve, reject) => {
  server.once("error", reject);
  server.listen(...address, () => {
    server.off("error", reject);
    resolve();
  });
});

/** A display number that no X server holds here (no socket, no lock). */
function silentDisplayNumber() {
  if (!existsSync("/tmp/.X11-unix")) return undefined;
  for (let n = 900 + (process.pid % 50); n < 1000; n += 1) {
    if (!existsSync(`/tmp/.X11-unix/X${n}`) && !existsSync(`/tmp/.X${n}-lock`)) return n;
  }
  return undefined;
}

/** `server` as an X server of this machine's, on a display number no X server holds. */
async function listenAsLocalX(server) {
  const number = silentDisplayNumber();
  if (number === undefined) return { skip: "no free display number with a socket folder to listen in" };
  const socket = `/tmp/.X11-unix/X${number}`;
  await listening(server, socket);
  return { name: `:${number}`, env: { DISPLAY: `:${number}`, WAYLAND_DISPLAY: undefined },
    clean: () => rmSync(socket, { force: true }) };
}

/** `server` as the X server of display N of 127.0.0.1 (TCP port 6000 + N), N taken by no one. */
async function listenAsTcpX(server) {
  for (let n = 900 + (process.pid % 50); n < 1000; n += 1) {
    try {
      await listening(server, 6000 + n, "127.0.0.1");
    } catch (error) {
      if (error.code === "EADDRINUSE") continue;
      throw error;
    }
    return { name: `127.0.0.1:${n}`, env: { DISPLAY: `127.0.0.1:${n}`, WAYLAND_DISPLAY: undefined } };
  }
  return { skip: "no free port for an X display on 127.0.0.1" };
}

/**
 * `server` as the Wayland compositor WAYLAND_DISPLAY names in a runtime
 * folder of the test's own; GDK_BACKEND unset, so GTK opens it before the
 * test's X server, which answers.
 */
async function listenAsWayland(server) {
  // Short, so that the program keeps it as its runtime folder.
  const runtime = mkdtempSync("/tmp/zelk-runtime-");
  chmodSync(runtime, 0o700);
  await listening(server, path.join(runtime, "wayland-silent"));
  return { name: "wayland-silent",
    env: { WAYLAND_DISPLAY: "wayland-silent", XDG_RUNTIME_DIR: runtime, GDK_BACKEND: undefined },
    clean: () => rmSync(runtime, { recursive: true, force: true }) };
}

// The development server's address in the configuration: the page of a
// development build comes from there.
const devPort = 1450;
const portTaken = () => new Promise((resolve) => {
  const socket = connect(devPort, "127.0.0.1");
  socket.once("connect", () => { socket.destroy(); resolve(true); });
  socket.once("error", () => resolve(false));
});

describe("a development build without its server", { timeout: within(90000) }, () => {
  test("says the server is not running and how to start it, then loads the page once it answers",
    async (t) => {
      if (await portTaken()) {
        t.skip(`127.0.0.1:${devPort} is taken here (another run's server), so the server cannot be absent`);
        return;
      }
      const app = startApp({ ZELK_DATA_DIR: freshFolder("dev-data") }, { command: windowApp, args: ["--dev-server"] });
      let server;
      try {
        await until(app.log, (log) => log.includes(`the development server is not running on 127.0.0.1:${devPort}`),
          "the window did not say that the server is not running", 30000);
        // The message on the window's own colour, not WebKit's error page.
        await until(() => grabFrame("Zelk"), (f) => f.dominant === "f4f0e7" && f.share > 0.5 && f.share < 1,
          "the message in the window", 30000);
        server = createServer((request, response) => {
          response.setHeader("content-type", "text/html");
          response.end("<!doctype html><title>dev</title><body style='background:#123456'></body>");
        });
        await new Promise((resolve, reject) => {
          server.once("error", reject);
          server.listen(devPort, "127.0.0.1", resolve);
        });
        await until(() => grabFrame("Zelk"), (f) => f.dominant === "123456",
          "the page did not load once the server answered", 30000);
        const [id] = windowsTitled("Zelk");
        requestClose(id);
        assert.deepEqual(await app.exited, { code: 0, signal: null });
      } finally {
        app.child.kill();
        server?.close();
      }
    });
});
