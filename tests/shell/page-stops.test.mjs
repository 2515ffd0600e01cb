// The page's web process killed under the window, while idle and during a
// run: the window says so in its own widgets, "Reload" brings the page back
// with what the core holds, the run goes on, and every file is where its
// journal says. A second start still reaches the window.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { existsSync, readFileSync, utimesSync, writeFileSync } from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";
import {
  framesHelper, freshFolder, grabFrame, isViewable, openWindow, releaseApp, requestClose, startReleaseWindow,
  until, webProcessesUnder, windowsTitled, within, xdotool,
} from "./webdriver.mjs";

const stopped = "The page stopped unexpectedly";

/** Kills the page's web process under `pid` and waits for the window to say so. */
async function killPage(pid, log) {
  const before = log().split(stopped).length;
  const [web] = await until(() => webProcessesUnder(pid), (found) => found.length === 1,
    "no single web process under the program");
  process.kill(web, "SIGKILL");
  await until(() => log().split(stopped).length, (n) => n > before, "the window did not say that its page stopped",
    15000);
}

/** `count` settled files (the planner leaves alone what changed a moment ago). */
function filledFolder(name, count) {
  const folder = freshFolder(name);
  const settled = new Date(Date.now() - 3600_000);
  for (let i = 0; i < count; i += 1) {
    const file = path.join(folder, `file-${i}.txt`);
    writeFileSync(file, "x");
    utimesSync(file, settled, settled);
  }
  return folder;
}

// The window's own colour, which the message is drawn on, and the dark
// look's page background.
const windowColour = "f4f0e7";
const darkPage = "202821";
const lightPage = "f6f5f0";

/** Waits until the window titled Zelk mostly shows `colour`. */
const shows = (colour, what) => until(() => grabFrame("Zelk"),
  (frame) => frame.dominant === colour && frame.share > 0.5, what, 30000);

// The light look's progress bar: its filled part and its track.
const barFill = [0x3f, 0x60, 0x4c];
const barTrack = [0xee, 0xee, 0xe6];

/**
 * The activity page's progress bar as the X server shows it now: the widest
 * row of points that are the fill's colour or the track's, with at most a
 * few blends of the two between them (the fill's rounded end), and how much
 * of it is filled (0 to 1); null when no row is as wide as the bar.
 */
function progressBar() {
  const folder = freshFolder("bar");
  spawnSync(framesHelper, ["Zelk", "1", "5000", folder]);
  let ppm;
  try {
    ppm = readFileSync(path.join(folder, "frame-0.ppm"));
  } catch {
    return null;
  }
  const header = /^P6\n(\d+) (\d+)\n255\n/.exec(ppm.toString("latin1", 0, 32));
  const [width, height] = [Number(header[1]), Number(header[2])];
  const is = (at, colour) => [0, 1, 2].every((c) => Math.abs(ppm[at + c] - colour[c]) <= 3);
  // How far a blend lies from the fill towards the track, or null off that line.
  const blend = (at) => {
    const t = [0, 1, 2].map((c) => (ppm[at + c] - barFill[c]) / (barTrack[c] - barFill[c]));
    return t.every((v) => v > 0 && v < 1 && Math.abs(v - t[0]) < 0.08) ? t[0] : null;
  };
  let best = null;
  for (let y = 0; y < height; y += 1) {
    let [run, filled, blends] = [0, 0, 0];
    for (let x = 0; x <= width; x += 1) {
      const at = header[0].length + 3 * (y * width + x);
      const t = x === width ? null : is(at, barFill) ? 0 : is(at, barTrack) ? 1 : blend(at);
      if (t !== null && (t === 0 || t === 1 || blends < 8)) {
        run += 1;
        filled += 1 - t;
        if (t !== 0 && t !== 1) blends += 1;
        continue;
      }
      if (run >= 300 && run > (best?.width ?? 0)) best = { width: run, filled: filled / run };
      [run, filled, blends] = [0, 0, 0];
    }
  }
  return best;
}

/** The journal of session `id` in `dataDir`, one parsed value a line. */
const journalOf = (dataDir, id) => () =>
  readFileSync(path.join(dataDir, "history", `${id}.jsonl`), "utf8").trim().split("\n").map((l) => JSON.parse(l));

// A driven window's session ends with its page (WebKitWebDriver deletes it
// on a crash), but the program goes on: from then on the window is watched
// through the X server, the core through its files.
describe("a page whose web process is killed", { timeout: within(240000) }, () => {
  test("while idle: the window says so, and Reload brings the page back as the core holds it", async () => {
    const window = await openWindow({ env: { ZELK_DATA_DIR: freshFolder("stop-idle-data") } });
    try {
      // The core holds the dark look; the page, which adopts only what it
      // saved itself, still shows the light one until it starts again.
      const { answer: boot } = await window.invoke("bootstrap", {});
      assert.deepEqual(await window.invoke("save_settings", { settings: { ...boot.settings, theme: "dark" } }),
        { answer: null });
      await shows(lightPage, "the light look");
      await killPage(window.driverPid, window.log);
      assert.ok(isViewable(window.id), "the window went with its page");
      const message = await shows(windowColour, "the message in the window");
      assert.ok(message.share < 1, "the message shows no text");
      // The message's button has the focus: the keyboard reaches it at once.
      window.keys("Return");
      await shows(darkPage, "Reload did not bring the page back in the core's look");
      assert.equal(webProcessesUnder(window.driverPid).length, 1);
    } finally {
      await closeDriven(window);
    }
  });

  test("during a run of 2,000 files: the run goes on and every file is where the journal says", async () => {
    const files = 2000;
    const folder = filledFolder("stop-run", files);
    const dataDir = freshFolder("stop-run-data");
    const window = await openWindow({ env: { ZELK_DATA_DIR: dataDir } });
    try {
      const { answer: plan } = await window.invoke("preview", { source: folder, preset: null });
      assert.equal(plan.entries.length, files);
      const included = plan.entries.filter((e) => e.status === "ready").map((e) => e.id);
      assert.deepEqual(await window.invoke("execute", { planId: plan.id, included }), { answer: null });
      const progress = () => window.invoke("progress", {}).then((r) => r.answer);
      const during = await until(progress, (p) => p.busy && p.completed > 0, "the run did not start");
      await killPage(window.driverPid, window.log);
      await shows(windowColour, "the message in the window");
      window.keys("Return");
      await shows(lightPage, "Reload did not bring the page back");

      const journal = path.join(dataDir, "history", `${plan.id}.jsonl`);
      const events = () => readFileSync(journal, "utf8").trim().split("\n").slice(1).map((l) => JSON.parse(l));
      const finished = await until(events, (list) => list.at(-1)?.kind === "finish", "the run did not end", 120000);
      assert.ok(during.completed < included.length, "the run ended before the page was killed");
      assert.equal(finished.at(-1).message, "complete");
      const moved = new Set(finished.filter((e) => e.kind === "moved").map((e) => e.index));
      assert.equal(moved.size, included.length);
      const misplaced = plan.entries.filter((entry) => {
        const there = moved.has(entry.id) ? entry.destination : entry.source;
        const gone = moved.has(entry.id) ? entry.source : entry.destination;
        return !existsSync(there) || existsSync(gone);
      });
      assert.deepEqual(misplaced.map((e) => e.name), []);
    } finally {
      await closeDriven(window);
    }
  });
});

describe("a page reloaded during a run", { timeout: within(240000) }, () => {
  // Fault: the reloaded page showed the idle start page while the run went
  // on, with no progress and no way to stop it.
  test("shows the run's progress moving, and Stop safely ends it with its journal whole", async (t) => {
    // Enough files that a quiet machine is still moving them once the page
    // is back and its progress has been seen moving (2,000 take seconds).
    const files = 10000;
    const folder = filledFolder("stop-reload", files);
    const dataDir = freshFolder("stop-reload-data");
    const window = await openWindow({ env: { ZELK_DATA_DIR: dataDir } });
    try {
      const { answer: plan } = await window.invoke("preview", { source: folder, preset: null });
      const included = plan.entries.filter((e) => e.status === "ready").map((e) => e.id);
      assert.equal(included.length, files);
      assert.deepEqual(await window.invoke("execute", { planId: plan.id, included }), { answer: null });
      const progress = () => window.invoke("progress", {}).then((r) => r.answer);
      await until(progress, (p) => p.busy && p.completed > 0, "the run did not start");
      await killPage(window.driverPid, window.log);
      await shows(windowColour, "the message in the window");
      window.keys("Return");

      // The page's driver session went with its page: the page is read
      // from the X server's frames, the run from its journal.
      const journal = journalOf(dataDir, plan.id);
      const finished = () => journal().at(-1).kind === "finish";
      await shows(lightPage, "Reload did not bring the page back");
      // A machine quick enough to end the run before the page came back
      // cannot try this.
      if (finished()) return t.skip("the run ended before the reloaded page could show it going on");
      const first = await until(progressBar, (bar) => bar !== null, "the reloaded page shows no progress bar",
        30000);
      await until(progressBar, (bar) => bar !== null && bar.filled > first.filled + 0.005,
        "the reloaded page's progress did not move", 60000);
      // "Stop safely" is all the running page offers: the first control
      // after the main region, which has the focus.
      window.keys("Tab", "Return");
      const lines = await until(journal, (list) => list.at(-1).kind === "finish", "the run did not end", 120000);

      const [planLine, start, ...events] = lines;
      assert.equal(planLine.id, plan.id);
      assert.equal(planLine.entries.length, files);
      assert.equal(start.kind, "start");
      const finish = events.pop();
      assert.deepEqual(events.filter((e) => e.kind === "finish"), []);
      const moved = new Set(events.filter((e) => e.kind === "moved").map((e) => e.index));
      // Stopped after the file it was moving, or, on a machine quick enough
      // to end the run before the keys arrived, ended whole.
      if (finish.message === "cancelled") assert.ok(moved.size < files, "a cancelled run moved every file");
      else assert.deepEqual([finish.message, moved.size], ["complete", files]);
      const misplaced = plan.entries.filter((entry) => {
        const there = moved.has(entry.id) ? entry.destination : entry.source;
        const gone = moved.has(entry.id) ? entry.source : entry.destination;
        return !existsSync(there) || existsSync(gone);
      });
      assert.deepEqual(misplaced.map((e) => e.name), []);
      if (finish.message !== "cancelled") t.skip("the run ended before the keys of Stop safely reached the page");
    } finally {
      await closeDriven(window);
    }
  });
});

/** Closes a driven window whose session may have ended with its page. */
async function closeDriven(window) {
  if (isViewable(window.id)) requestClose(window.id);
  await until(() => isViewable(window.id), (open) => !open, "the window did not close").catch(() => {});
  await window.close();
}

describe("a second start after the page stopped", { timeout: within(120000) }, () => {
  test("reaches the running window, which comes back with its message", async () => {
    const window = await startReleaseWindow({ ZELK_DATA_DIR: freshFolder("stop-second-data") });
    try {
      await killPage(window.pid, window.log);
      const [id] = windowsTitled("Zelk");
      xdotool("windowunmap", "--sync", id);
      const second = spawn(releaseApp, [], { stdio: "ignore", env: process.env });
      assert.equal(await new Promise((resolve) => second.once("exit", resolve)), 0);
      await until(() => isViewable(id), Boolean, "the running window did not come back");
      await shows(windowColour, "the message in the window that came back");
      requestClose(id);
      assert.deepEqual(await window.exited, { code: 0, signal: null });
    } finally {
      await window.close();
    }
  });
});
