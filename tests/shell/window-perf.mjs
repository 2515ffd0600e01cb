// How quickly the preview page answers in the real window (WebKitGTK, under
// the X server the caller provides) on a folder of 100,000 real files: the
// preview itself, from the click to the painted first page of rows, stage by
// stage against the core's own part; then a filter switch, a search
// keystroke and a page change, each timed from the event to the next painted
// frame. Prints the figures; never fails on time.
//
//   cd ui && npm run perf:window
import {
  mkdirSync,
  readdirSync,
  readFileSync,
  readlinkSync,
  realpathSync,
  rmSync,
  utimesSync,
  writeFileSync,
} from "node:fs";
import { cpus, loadavg } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { measureInteractions, printInteractions, timeInPage } from "../../ui/e2e/frame-timing.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const buildDir = path.resolve(here, "..", "..", "build");
process.env.ZELK_WINDOW_APP ??= path.join(buildDir, "tests", "shell", "zelk_window_test_app");
process.env.ZELK_TEST_TMP ??= path.join(buildDir, "test-tmp");
const { freshFolder, openWindow, scratch, sleep, until } = await import("./webdriver.mjs");

const entries = 100_000;
// The same spread as the Chromium figures: seven categories, one in ten a
// partial download that stays put.
const extensions = ["jpg", "pdf", "mp4", "mp3", "zip", "deb", "bin"];

/** The folder of `entries` files, made once and kept for the next run. */
function filesFolder() {
  const folder = path.join(scratch, `window-perf-${entries}`);
  try {
    if (readdirSync(folder).length === entries) return folder;
  } catch {
    // Not made yet.
  }
  rmSync(folder, { recursive: true, force: true });
  mkdirSync(folder, { recursive: true });
  // Old enough that the planner counts every file as settled.
  const settled = new Date(Date.now() - 3600_000);
  for (let id = 0; id < entries; id++) {
    const extension = id % 10 === 9 ? "part" : extensions[id % extensions.length];
    const file = path.join(folder, `file-${String(id).padStart(6, "0")}.${extension}`);
    writeFileSync(file, "");
    utimesSync(file, settled, settled);
  }
  return folder;
}

const folder = filesFolder();
// The folder is the window's Downloads, so "Organize Downloads" previews it.
const config = freshFolder("perf-config");
writeFileSync(path.join(config, "user-dirs.dirs"), `XDG_DOWNLOAD_DIR="${folder}"\n`);

// The bridge's stage log (the shell's debug domain), by wall-clock time.
const stages = [];
const window = await openWindow({
  env: {
    ZELK_DATA_DIR: freshFolder("perf-data"),
    XDG_CONFIG_HOME: config,
    G_MESSAGES_DEBUG: "Zelk-bridge",
  },
  onOutputLine(line) {
    const stage = /Zelk-bridge-DEBUG: .*at ([\d.]+) ms: (.*)$/.exec(line);
    if (stage) stages.push({ at: Number(stage[1]), what: stage[2] });
    else if (line !== "") console.error(line);
  },
});

/**
 * The preview's stages, each as the time it took after the one before, from
 * the shell's log and the page's marks (both wall-clock times).
 */
function previewStages({ clickedAt, announcedAt, receivedAt, parsedAt, paintedAt }) {
  const after = (from, what) => stages.find((stage) => stage.at >= from && what.test(stage.what));
  const request = after(clickedAt - 1000, /^request preview received$/);
  const answer = request && after(request.at, /^answer of \d+ bytes on the main thread$/);
  const text = answer && after(answer.at, /^reply text of \d+ bytes written$/);
  const value = text && after(text.at, /^reply made a script value$/);
  const handed = value && after(value.at, /^reply handed to WebKit$/);
  // A large answer may be run in the page as a script, before the reply
  // that names it.
  const script = answer && after(answer.at, /^answer script of \d+ bytes written$/);
  const scriptHanded = script && after(script.at, /^answer script handed to WebKit$/);
  const ran = scriptHanded && after(scriptHanded.at, /^answer script ran in the page$/);
  const points = script
    ? [
        ["click to request", request?.at],
        ["core's preview", answer?.at],
        ["script text", script.at],
        ["script to WebKit", scriptHanded?.at],
        ["to the page, parsed", parsedAt],
        ["back to the shell", ran?.at],
        ["reply to the page", announcedAt],
        ["state, render, paint", paintedAt],
      ]
    : [
        ["click to request", request?.at],
        ["core's preview", answer?.at],
        ["reply text", text?.at],
        ["reply script value", value?.at],
        ["reply to WebKit", handed?.at],
        ["WebKit to the page", receivedAt],
        ["JSON.parse", parsedAt],
        ["state, render, paint", paintedAt],
      ];
  let before = clickedAt;
  const rows = [];
  for (const [name, at] of points) {
    if (at === undefined || at === null) continue;
    rows.push({ name, ms: at - before });
    before = at;
  }
  return { rows, core: answer && request ? answer.at - request.at : undefined };
}

/**
 * The processor time, in ms, that the window's program and its page's
 * process have used so far: each one's main thread and all its threads. On
 * a loaded machine the stages' times above are mostly waiting for a
 * processor; these are what a quiet one would take, near enough.
 */
function processorTimes() {
  const tick = 10; // ms: the kernel's clock tick, USER_HZ 100
  const used = (statPath) => {
    const fields = readFileSync(statPath, "utf8").split(") ")[1].split(" ");
    return { parent: Number(fields[1]), ms: (Number(fields[11]) + Number(fields[12])) * tick };
  };
  const own = realpathSync(process.env.ZELK_WINDOW_APP);
  const pids = readdirSync("/proc").filter((name) => /^\d+$/.test(name));
  const exe = (pid) => {
    try {
      return readlinkSync(`/proc/${pid}/exe`);
    } catch {
      return "";
    }
  };
  const app = pids.find((pid) => exe(pid) === own);
  if (app === undefined) return undefined;
  // The page's process is started through the sandbox: a descendant of
  // the program, not its child.
  const descends = (pid) => {
    for (let at = Number(pid), steps = 0; at > 1 && steps < 16; steps++) {
      if (at === Number(app)) return true;
      at = used(`/proc/${at}/stat`).parent;
    }
    return false;
  };
  const page = pids.find((pid) => {
    try {
      return readFileSync(`/proc/${pid}/comm`, "utf8").startsWith("WebKitWebProces") && descends(pid);
    } catch {
      return false;
    }
  });
  const of = (pid) =>
    pid === undefined
      ? { main: NaN, all: NaN }
      : { main: used(`/proc/${pid}/task/${pid}/stat`).ms, all: used(`/proc/${pid}/stat`).ms };
  return { app: of(app), page: of(page) };
}

try {
  await until(
    () => window.run(`return [...document.querySelectorAll("button")]
      .some((b) => b.textContent === "Organize Downloads" && !b.disabled);`),
    Boolean,
    "the start page did not offer the Downloads preview",
  );
  // A preview this large outlasts one WebDriver call: the page notes when it
  // is shown, and the script asks until it is.
  const timesBefore = processorTimes();
  await window.run(`
    window.__shown = null;
    performance.clearMarks();
    const start = performance.now();
    [...document.querySelectorAll("button")].find((b) => b.textContent === "Organize Downloads").click();
    (async () => {
      while (!document.querySelector(".pagination"))
        await new Promise((resolve) => requestAnimationFrame(resolve));
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      const painted = performance.now();
      const at = (ms) => performance.timeOrigin + ms;
      const mark = (name) => performance.getEntriesByName(name, "mark")[0];
      window.__shown = {
        ms: painted - start,
        clickedAt: at(start),
        announcedAt: mark("zelk-answer-announced") && at(mark("zelk-answer-announced").startTime),
        receivedAt: mark("zelk-answer-received") && at(mark("zelk-answer-received").startTime),
        parsedAt: mark("zelk-answer-parsed") && at(mark("zelk-answer-parsed").startTime),
        paintedAt: at(painted),
      };
    })();`);
  const shown = await until(() => window.run("return window.__shown;"), (times) => times !== null,
    "the preview was not shown", 180_000);
  const timesAfter = processorTimes();
  const [previewLoad] = loadavg();
  // A person reads the new preview before the first click; meanwhile the
  // engine collects what parsing the plan left behind.
  await sleep(3000);
  const label = await window.run(`return document.querySelector(".pagination > span").textContent;`);

  const figures = await measureInteractions((kind, value) =>
    window.runAsync(
      `const [kind, value, done] = arguments;
       (${timeInPage})(kind, value).then(done, (e) => done({ ms: NaN, shown: String(e) }));`,
      kind,
      value,
    ),
  );
  const engine = await window.run("return navigator.userAgent;");
  console.log(`Preview page in the window, ${entries.toLocaleString("en")} files (${label})`);
  console.log(`${engine}`);
  console.log(
    `${"preview shown".padEnd(22)} ${shown.ms.toFixed(1).padStart(13)} ms   ` +
      "(from the click to the painted first page of rows: scan, plan and answer included)",
  );
  const { rows, core } = previewStages(shown);
  for (const { name, ms } of rows) console.log(`  ${name.padEnd(20)} ${ms.toFixed(1).padStart(13)} ms`);
  console.log(
    core === undefined
      ? "whole against the core's preview: not known (the shell's stage log gave no preview)"
      : `whole against the core's preview: ${(shown.ms / core).toFixed(2)}× (target at most 2.5×)`,
  );
  if (timesBefore && timesAfter) {
    const spent = (side, thread) => (timesAfter[side][thread] - timesBefore[side][thread]).toFixed(0);
    console.log(
      `processor time: window's main thread ${spent("app", "main")} ms (all threads, core's ` +
        `included, ${spent("app", "all")} ms), page's main thread ${spent("page", "main")} ms ` +
        `(all threads ${spent("page", "all")} ms)`,
    );
  }
  console.log(`machine: ${cpus().length} cores, load average ${previewLoad.toFixed(1)} ` +
    "over the minute before the preview was shown");
  printInteractions(figures);
} finally {
  await window.close();
}
