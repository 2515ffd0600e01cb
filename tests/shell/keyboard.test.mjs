// The release program with the keyboard alone, as a user has it: real key
// presses from the X server, the window focused once and never again, no
// driver that puts the focus back into the page before each key. On every
// page, Tab and Shift+Tab go round all of its controls, the skip link and
// the toolbar among them, and after every press one of them shows its focus
// ring; where the page's stopped, Tab stays on the message's button.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, utimesSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import {
  freshFolder, grabFrame, startReleaseWindow, until, webProcessesUnder, windowsTitled, xdotool,
} from "./webdriver.mjs";

const grabHelper = process.env.ZELK_GRAB_WINDOW;

// The light look's focus ring: a 2 px outline in its green, 2 px away.
const ringColour = [0x3f, 0x60, 0x4c];
// The toolbar's height, and the active navigation button's face.
const toolbarBottom = 47;
const activeFace = [0xee, 0xee, 0xe6];

/** What the X server shows of the window: its size and a reader of its pixels. */
function grab(id, file) {
  const result = spawnSync(grabHelper, [id, file], { encoding: "utf8" });
  if (result.status !== 0) throw new Error(`grab_window: ${result.stderr}`);
  const ppm = readFileSync(file);
  const header = /^P6\n(\d+) (\d+)\n255\n/.exec(ppm.toString("latin1", 0, 32));
  const width = Number(header[1]);
  const height = Number(header[2]);
  const start = header[0].length;
  const near = (x, y, colour, tolerance) => {
    if (x < 0 || y < 0 || x >= width || y >= height) return false;
    const at = start + (y * width + x) * 3;
    return Math.abs(ppm[at] - colour[0]) + Math.abs(ppm[at + 1] - colour[1]) +
      Math.abs(ppm[at + 2] - colour[2]) <= tolerance;
  };
  return { width, height, isRing: (x, y) => near(x, y, ringColour, 30), near };
}

/**
 * The focus rings drawn in `picture`, each as {left, top, right, bottom}
 * and a key. A ring is a closed line in the ring's colour: a band two
 * pixels thick along its top, with no ring colour right above or below it,
 * one along its bottom over the same width, and a side at each end. The
 * green faces, borders and texts of the page are filled, one pixel thin or
 * short, and so not taken for one.
 */
function focusRings(picture) {
  const { width, height, isRing } = picture;
  const bands = [];
  for (let y = 0; y + 1 < height; y += 1) {
    let from = -1;
    for (let x = 0; x <= width; x += 1) {
      const band = x < width && isRing(x, y) && isRing(x, y + 1) && !isRing(x, y - 1) && !isRing(x, y + 2);
      if (band && from < 0) from = x;
      if (!band && from >= 0) {
        if (x - from >= 6) bands.push({ y, from, to: x - 1 });
        from = -1;
      }
    }
  }
  // A side: a column in the ring's colour across the middle rows, clear of
  // the rounded corners. A text drawn in the same green may touch it, and a
  // neighbour's face may cover its outer column.
  const side = (x, top, bottom) => {
    const middle = Math.round((top + bottom) / 2);
    for (let y = middle - 2; y <= middle + 2; y += 1) if (!isRing(x, y)) return false;
    return true;
  };
  const rings = [];
  for (const top of bands) {
    for (const bottom of bands) {
      if (bottom.y < top.y + 8 || Math.abs(bottom.from - top.from) > 2 || Math.abs(bottom.to - top.to) > 2) continue;
      const [from, to] = [top.y, bottom.y + 2];
      let left;
      for (let x = top.from - 12; x <= top.from + 2 && left === undefined; x += 1) if (side(x, from, to)) left = x;
      let right;
      for (let x = top.to + 12; x >= top.to - 1 && right === undefined; x -= 1) if (side(x, from, to)) right = x;
      if (left === undefined || right === undefined) continue;
      const ring = { left, top: top.y, right, bottom: bottom.y + 1 };
      rings.push({ ...ring, key: `${ring.left},${ring.top},${ring.right},${ring.bottom}` });
    }
  }
  return rings;
}

/** Whether the ring's inside is mostly the ring's colour: a primary button. */
function isFilled(picture, ring) {
  let green = 0;
  let all = 0;
  for (let y = ring.top + 6; y < ring.bottom - 6; y += 2) {
    for (let x = ring.left + 6; x < ring.right - 6; x += 2) {
      all += 1;
      if (picture.isRing(x, y)) green += 1;
    }
  }
  return all > 0 && green / all > 0.5;
}

/** How many points of the window show the ring's colour: a filled primary button makes thousands. */
function greenArea(picture) {
  let count = 0;
  for (let y = toolbarBottom; y < picture.height; y += 2) {
    for (let x = 0; x < picture.width; x += 2) if (picture.isRing(x, y)) count += 1;
  }
  return count * 4;
}

const isSkipLink = (ring) => ring.top <= 3;
const inToolbar = (ring) => !isSkipLink(ring) && ring.bottom <= toolbarBottom;

/** A settled, hour-old file: the planner leaves alone what changed a moment ago. */
function settledFile(file) {
  writeFileSync(file, "x");
  const hourAgo = new Date(Date.now() - 3600_000);
  utimesSync(file, hourAgo, hourAgo);
}

describe("the release window with the keyboard alone", { timeout: 560000 }, () => {
  let window;
  let id;
  let frameFile;
  // The toolbar's controls as the start page's round found them, left to
  // right: brand, Organize, History, Rules, preferences, theme.
  let toolbar = [];

  before(async () => {
    const home = freshFolder("keyboard");
    const downloads = path.join(home, "Downloads");
    mkdirSync(downloads);
    // Few enough for the preview's table to show them all without scrolling.
    for (const name of ["lake.jpg", "invoice.pdf", "playlist.mp3"]) {
      settledFile(path.join(downloads, name));
    }
    const config = path.join(home, "config");
    mkdirSync(config);
    writeFileSync(path.join(config, "user-dirs.dirs"), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
    frameFile = path.join(home, "frame.ppm");
    window = await startReleaseWindow({ ZELK_DATA_DIR: path.join(home, "data"), XDG_CONFIG_HOME: config });
    [id] = windowsTitled("Zelk");
    // The window's one focus: from here on only keys and clicks reach it.
    xdotool("windowfocus", "--sync", id);
  });

  after(async () => {
    await window?.close();
  });

  const picture = () => grab(id, frameFile);

  /** Waits until the page shows no focus ring and `ready` holds. */
  const settle = (what, ready = () => true) => until(picture, (p) => focusRings(p).length === 0 && ready(p),
    what, 30000);

  /**
   * Presses `key` and waits for the one focus ring that follows, away from
   * where `previous` was and staying put. Answers it.
   */
  async function press(key, previous) {
    xdotool("key", key);
    let seen;
    const settled = await until(() => {
      const rings = focusRings(picture());
      const ring = rings.length === 1 && rings[0].key !== previous?.key ? rings[0] : undefined;
      const steady = ring !== undefined && ring.key === seen?.key;
      seen = ring;
      return steady ? ring : undefined;
    }, (ring) => ring !== undefined,
    `no control showed its focus ring after ${key} (the last was at ${previous?.key}; the window is in ${frameFile})`,
    10000);
    return settled;
  }

  /** 30 Tabs, then 30 Shift+Tabs, checked to go round the same controls both ways. */
  async function goRound(page) {
    const forward = [];
    for (let i = 0; i < 30; i += 1) forward.push(await press("Tab", forward.at(-1)));
    const keys = forward.map((ring) => ring.key);
    const period = keys.findIndex((key, i) => i > 0 && key === keys[0]);
    assert.ok(period > 0, `${page}: 30 Tabs never came round to where they started: ${keys.join(" ")}`);
    keys.forEach((key, i) => {
      if (i + period < keys.length) assert.equal(keys[i + period], key, `${page}: Tab went round otherwise the second time`);
    });
    const round = forward.slice(0, period);
    assert.equal(round.filter(isSkipLink).length, 1, `${page}: the round passed no skip link`);
    assert.ok(round.filter(inToolbar).length >= 6, `${page}: the round passed ${round.filter(inToolbar).length} of the toolbar's six controls`);
    const next = new Map(round.map((ring, i) => [ring.key, round[(i + 1) % period].key]));

    const backward = [forward.at(-1)];
    for (let i = 0; i < 30; i += 1) backward.push(await press("shift+Tab", backward.at(-1)));
    backward.forEach((ring, i) => {
      if (i === 0) return;
      assert.equal(next.get(ring.key), backward[i - 1].key,
        `${page}: Shift+Tab went from ${backward[i - 1].key} to ${ring.key}, not back the way Tab came`);
    });
    return round;
  }

  /** Clicks the middle of `ring`'s control, then takes the pointer off the page. */
  function click(ring) {
    xdotool("mousemove", "--window", id, String(Math.round((ring.left + ring.right) / 2)),
      String(Math.round((ring.top + ring.bottom) / 2)));
    xdotool("click", "1");
    xdotool("mousemove", "--window", id, "1", "1");
  }

  /** Whether the navigation button `ring` has the active face. */
  const active = (p, ring) => p.near(ring.left + 6, Math.round((ring.top + ring.bottom) / 2), activeFace, 6);
  const navigation = () => toolbar.slice(1, 4);
  /** The page whose navigation button is active: 0 Organize, 1 History, 2 Rules, -1 none. */
  const activePage = (p) => navigation().findIndex((ring) => active(p, ring));

  // Catches the focus leaving the page for good at the end of its controls,
  // where the window had no other widget to give it to.
  test("the start page: Tab and Shift+Tab go round its controls, the skip link and the toolbar", async () => {
    // The page has its startup data once its primary button is enabled.
    await settle("the start page did not come up", (p) => greenArea(p) > 3000);
    const round = await goRound("start");
    toolbar = round.filter(inToolbar).sort((a, b) => a.left - b.left);
    assert.equal(toolbar.length, 6);
    const p = picture();
    assert.ok(active(p, toolbar[1]) && !active(p, toolbar[2]) && !active(p, toolbar[3]), "Organize is not the active page");
    const primary = round.filter((ring) => !inToolbar(ring) && !isSkipLink(ring)).find((ring) => isFilled(p, ring));
    assert.ok(primary, "the start page's round passed no primary button");
    // On to the preview of the prepared Downloads folder.
    click(primary);
  });

  test("the preview page: Tab and Shift+Tab go round its controls, the skip link and the toolbar", async () => {
    await settle("the preview page did not come up", (p) => activePage(p) === -1 && greenArea(p) > 3000);
    await goRound("preview");
    click(toolbar[2]);
  });

  test("the history page: Tab and Shift+Tab go round its controls, the skip link and the toolbar", async () => {
    await settle("the history page did not come up", (p) => activePage(p) === 1);
    await goRound("history");
    click(toolbar[3]);
  });

  test("the rules page: Tab and Shift+Tab go round its controls, the skip link and the toolbar", async () => {
    await settle("the rules page did not come up", (p) => activePage(p) === 2);
    await goRound("rules");
  });

  // Catches the message's text taking a focus stop of its own, where Return
  // does nothing.
  test("the message of a stopped page: Tab stays on Reload, and Return brings the page back", async () => {
    const [web] = await until(() => webProcessesUnder(window.pid), (found) => found.length === 1,
      "no single web process under the program");
    process.kill(web, "SIGKILL");
    const windowColour = "f4f0e7";
    await until(() => grabFrame("Zelk"), (f) => f.dominant === windowColour && f.share > 0.5,
      "the window did not show its message", 30000);
    for (let i = 0; i < 3; i += 1) xdotool("key", "Tab");
    xdotool("key", "Return");
    await until(() => grabFrame("Zelk"), (f) => f.dominant !== windowColour,
      "Return after three Tabs did not reload the page", 30000);
    // The page is back, and so is the keyboard's round through it.
    await settle("the page did not come back", (p) => greenArea(p) > 3000);
    await press("Tab");
  });
});
