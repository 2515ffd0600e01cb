// What a screen reader gets from the real window over AT-SPI: the page's
// tree under the window (the toolbar's buttons by name, the start page's
// heading) and, after a run, the live region's announcement as an event.
// WebKit hands its page to GTK through GTK's AT-SPI socket, which GTK has
// since 4.14; with an older GTK the window shows no page at all.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, utimesSync, writeFileSync } from "node:fs";
import { homedir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { freshFolder, openWindow, until, within } from "./webdriver.mjs";

// Debian's own Python, the one python3-gi is for; a Python of the user's own
// may come first in PATH.
const python = "/usr/bin/python3";
const reader = path.join(path.dirname(fileURLToPath(import.meta.url)), "accessible_tree.py");
const gtkVersion = process.env.ZELK_GTK_VERSION ?? "";
const [major, minor] = gtkVersion.split(".").map(Number);
const hasSocket = major > 4 || (major === 4 && minor >= 14);
const skip = hasSocket ? false
  : `GTK ${gtkVersion || "of unknown version"} has no AT-SPI socket (GTK 4.14 and later have one), ` +
    "so WebKit cannot hand the page to screen readers";

/** The window's accessible tree, one node a line, as the reader sees it now. */
function treeOf(title) {
  const result = spawnSync(python, [reader, "tree", title], { encoding: "utf8", timeout: 60000 });
  if (result.status !== 0) return { error: result.stderr || String(result.error) };
  return { nodes: result.stdout.trim().split("\n").filter(Boolean).map((line) => JSON.parse(line)) };
}

/** Listens to the accessibility bus; `seen` is every event so far. */
async function listen() {
  const child = spawn(python, [reader, "events"], { stdio: ["pipe", "pipe", "inherit"] });
  const seen = [];
  let ready;
  const started = new Promise((resolve, reject) => {
    ready = resolve;
    child.once("exit", (code) => reject(new Error(`the event reader ended with ${code}`)));
  });
  createInterface({ input: child.stdout }).on("line", (line) => {
    const value = JSON.parse(line);
    if (value === "ready") ready();
    else seen.push(value);
  });
  await started;
  return {
    seen,
    stop() {
      child.stdin.end();
      setTimeout(() => child.kill(), 2000).unref();
    },
  };
}

const toolbarButtons = ["Zelk home", "Organize", "History & undo", "Custom sorting", "Privacy & preferences"];
const label = (node) => node.name || node.text;

describe("the window over AT-SPI", { timeout: within(180000) }, () => {
  test("shows the page under the window and announces a run's end", { skip }, async () => {
    // The start page offers the home's Downloads folder first: a run on it
    // needs no folder chooser.
    const home = freshFolder("accessible-home");
    const folder = path.join(home, "Downloads");
    mkdirSync(folder);
    const settled = new Date(Date.now() - 3600_000);
    for (const name of ["photo.jpg", "notes.txt", "song.mp3"]) {
      writeFileSync(path.join(folder, name), name);
      utimesSync(path.join(folder, name), settled, settled);
    }
    const events = await listen();
    const window = await openWindow({ env: {
      HOME: home, ZELK_DATA_DIR: freshFolder("accessible-data"),
      // The fonts' cache stays where it is: a fresh one takes a while to make.
      XDG_CACHE_HOME: process.env.XDG_CACHE_HOME ?? path.join(homedir(), ".cache"),
    } });
    try {
      // The page's tree is made when a reader first asks for it.
      const { nodes } = await until(() => treeOf("Zelk"), (tree) => tree.nodes?.some((node) =>
        node.role === "heading" && label(node) === "Organize a folder"),
      "the start page's heading under the window", 60000);
      const buttons = nodes.filter((node) => node.role === "push-button").map(label);
      for (const name of toolbarButtons) assert.ok(buttons.includes(name), `no button ${name}: ${buttons}`);
      assert.ok(buttons.some((name) => /^Use (dark|light) theme$/.test(name)), `no theme switch: ${buttons}`);
      const frame = nodes[0];
      assert.deepEqual([frame.role, frame.name], ["frame", "Zelk"]);

      const named = (name) => `(() => [...document.querySelectorAll("button")].find((el) =>
        (el.getAttribute("aria-label") ?? el.textContent.trim()) === ${JSON.stringify(name)}))`;
      const shows = (script, what) => until(() => window.run(`return ${script};`), Boolean, what, 30000);
      await shows(`document.querySelector(".source-line span[title]")?.title === ${JSON.stringify(folder)}`,
        "the home's Downloads folder");
      await window.click(named("Organize Downloads"));
      await shows(`${named("Zelk away 3 files")}() !== undefined`, "the preview of three files");
      await window.click(named("Zelk away 3 files"));
      await shows(`${named("Confirm moves")}() !== undefined`, "the confirmation");
      await window.click(named("Confirm moves"));
      await shows(`${named("View session details")}() !== undefined`, "the run's outcome");

      // What a screen reader follows in a live region: events from the
      // region itself, for what is added to it or for its text changing.
      const announcement = /^File operation \w+\. 3 files processed successfully\.$/;
      const fromRegion = () => events.seen.filter((event) => event.source.live === "polite");
      const said = (event) => (typeof event.data === "string" ? event.source.text : label(event.data ?? {}));
      await until(fromRegion, (found) => found.some((event) => announcement.test(said(event))),
        "no event from the live region carried the run's announcement", 30000);
    } finally {
      events.stop();
      await window.close();
    }
  });
});
