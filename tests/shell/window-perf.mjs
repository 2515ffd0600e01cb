// How quickly the real window (WebKitGTK, under the X server the caller
// provides) answers with large data. The preview page on a folder of 100,000
// real files: the preview itself, from the click to the painted first page of
// rows, stage by stage against the core's own part; the first click right
// after it; then a filter switch, a search keystroke and a page change, each
// timed from the event to the next painted frame. The history page with a
// stopped session of 100,000 entries beside 100 sessions of 1,000: from the
// click to the painted list, its buttons, its large list opened (its first
// blocks, then its first entries) and scrolled to its middle and its end
// (to the entries there), leaving it, and the page's process at its
// largest. Prints the figures; never fails on time.
//
//   cd ui && npm run perf:window [-- preview | history]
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
import {
  firstClickInPage,
  measureInteractions,
  printInteractions,
  timeInPage,
} from "../../ui/e2e/frame-timing.mjs";
import { writeJournal } from "../../ui/e2e/history-journals.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const buildDir = path.resolve(here, "..", "..", "build");
process.env.ZELK_WINDOW_APP ??= path.join(buildDir, "tests", "shell", "zelk_window_test_app");
process.env.ZELK_TEST_TMP ??= path.join(buildDir, "test-tmp");
const { descendants, freshFolder, openWindow, scratch, sleep, until, webProcessesUnder } = await import(
  "./webdriver.mjs"
);

// The parts named on the command line, or both.
const parts = process.argv.slice(2);
const wanted = (part) => parts.length === 0 || parts.includes(part);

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

// The bridge's stage log (the shell's debug domain), by wall-clock time.
const stages = [];

/**
 * The stages of a command's answer, each as the time it took after the one
 * before, from the shell's log and the page's marks (both wall-clock times).
 */
function answerStages(command, { clickedAt, announcedAt, receivedAt, parsedAt, paintedAt }) {
  const after = (from, what) => stages.find((stage) => stage.at >= from && what.test(stage.what));
  const request = after(clickedAt - 1000, new RegExp(`^request ${command} received$`));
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
        [`core's ${command}`, answer?.at],
        ["script text", script.at],
        ["script to WebKit", scriptHanded?.at],
        ["to the page, parsed", parsedAt],
        ["back to the shell", ran?.at],
        ["reply to the page", announcedAt],
        ["state, render, paint", paintedAt],
      ]
    : [
        ["click to request", request?.at],
        [`core's ${command}`, answer?.at],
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
 * The window's program that `window` started (it runs under the session's
 * WebKitWebDriver) and its page's processes, started through the sandbox
 * under it; another window of the same program elsewhere is not theirs.
 */
function processesOf(window) {
  const own = realpathSync(process.env.ZELK_WINDOW_APP);
  const exe = (pid) => {
    try {
      return readlinkSync(`/proc/${pid}/exe`);
    } catch {
      return "";
    }
  };
  const app = descendants(window.driverPid).find((pid) => exe(pid) === own);
  return app === undefined ? undefined : { app, pages: webProcessesUnder(app) };
}

// The kernel's clock tick, USER_HZ 100, in ms.
const tick = 10;
/** The processor time, in ms, that the process or thread of `statPath` has used. */
function used(statPath) {
  try {
    const fields = readFileSync(statPath, "utf8").split(") ")[1].split(" ");
    return (Number(fields[11]) + Number(fields[12])) * tick;
  } catch {
    return NaN; // gone meanwhile
  }
}

/**
 * The processor time, in ms, that the window's program and its page's
 * processes have used so far: each one's main thread and all its threads. On
 * a loaded machine the stages' times above are mostly waiting for a
 * processor; these are what a quiet one would take, near enough.
 */
function processorTimes(processes) {
  if (processes === undefined) return undefined;
  const of = (pids) => ({
    main: pids.reduce((sum, pid) => sum + used(`/proc/${pid}/task/${pid}/stat`), 0),
    all: pids.reduce((sum, pid) => sum + used(`/proc/${pid}/stat`), 0),
  });
  return { app: of([processes.app]), page: of(processes.pages) };
}

/**
 * The largest of the page's processes: its resident memory now and at its
 * peak, and of it now what is its own (anonymous: not the libraries and
 * files it shares), in MiB.
 */
function pageMemory(processes) {
  let largest = { now: NaN, peak: NaN, own: NaN };
  for (const pid of processes?.pages ?? []) {
    try {
      const status = readFileSync(`/proc/${pid}/status`, "utf8");
      const kib = (field) => Number(new RegExp(`^${field}:\\s+(\\d+) kB`, "m").exec(status)?.[1]);
      const memory = { now: kib("VmRSS") / 1024, peak: kib("VmHWM") / 1024, own: kib("RssAnon") / 1024 };
      if (!(memory.peak <= largest.peak)) largest = memory;
    } catch {
      // Gone meanwhile.
    }
  }
  return largest;
}

async function previewFigures() {
  const folder = filesFolder();
  // The folder is the window's Downloads, so "Organize Downloads" previews it.
  const config = freshFolder("perf-config");
  writeFileSync(path.join(config, "user-dirs.dirs"), `XDG_DOWNLOAD_DIR="${folder}"\n`);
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
  try {
    await until(
      () => window.run(`return [...document.querySelectorAll("button")]
        .some((b) => b.textContent === "Organize Downloads" && !b.disabled);`),
      Boolean,
      "the start page did not offer the Downloads preview",
    );
    // A preview this large outlasts one WebDriver call: the page notes when it
    // is shown, and the script asks until it is.
    const processes = processesOf(window);
    const timesBefore = processorTimes(processes);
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
        const marks = {
          announcedAt: mark("zelk-answer-announced") && at(mark("zelk-answer-announced").startTime),
          receivedAt: mark("zelk-answer-received") && at(mark("zelk-answer-received").startTime),
          parsedAt: mark("zelk-answer-parsed") && at(mark("zelk-answer-parsed").startTime),
        };
        // The first click comes at once, as a quick reader's would.
        const first = await ${firstClickInPage};
        window.__shown = {
          first,
          ...marks,
          ms: painted - start,
          clickedAt: at(start),
          paintedAt: at(painted),
        };
      })();`);
    const shown = await until(() => window.run("return window.__shown;"), (times) => times !== null,
      "the preview was not shown", 180_000);
    const timesAfter = processorTimes(processes);
    const [previewLoad] = loadavg();
    const figures = await measureInteractions(
      (kind, value) =>
        window.runAsync(
          `const [kind, value, done] = arguments;
           (${timeInPage})(kind, value).then(done, (e) => done({ ms: NaN, shown: String(e) }));`,
          kind,
          value,
        ),
      // The rest as they would come after a person has read the new preview,
      // by when the engine has collected what parsing the plan left behind.
      { first: shown.first, settle: () => sleep(3000) },
    );
    const label = await window.run(`return document.querySelector(".pagination > span").textContent;`);
    const engine = await window.run("return navigator.userAgent;");
    console.log(`Preview page in the window, ${entries.toLocaleString("en")} files (${label})`);
    console.log(`${engine}`);
    console.log(
      `${"preview shown".padEnd(22)} ${shown.ms.toFixed(1).padStart(13)} ms   ` +
        "(from the click to the painted first page of rows: scan, plan and answer included)",
    );
    const { rows, core } = answerStages("preview", shown);
    for (const { name, ms } of rows) console.log(`  ${name.padEnd(20)} ${ms.toFixed(1).padStart(13)} ms`);
    console.log(
      core === undefined
        ? "whole against the core's preview: not known (the shell's stage log gave no preview)"
        : `whole against the core's preview: ${(shown.ms / core).toFixed(2)}× (target at most 2.5×)`,
    );
    if (processes === undefined) {
      console.log("processor time: not known (the window's program was not found under its driver)");
    } else {
      const spent = (side, thread) => (timesAfter[side][thread] - timesBefore[side][thread]).toFixed(0);
      console.log(
        `processor time: window's main thread ${spent("app", "main")} ms (all threads, core's ` +
          `included, ${spent("app", "all")} ms), page's main thread ${spent("page", "main")} ms ` +
          `(all threads ${spent("page", "all")} ms; ${processes.pages.length} page process(es), ` +
          `program ${processes.app})`,
      );
    }
    console.log(`machine: ${cpus().length} cores, load average ${previewLoad.toFixed(1)} ` +
      "over the minute before the preview was shown");
    printInteractions(figures);
  } finally {
    await window.close();
  }
}

// The history: one stopped session of `entries` entries, the newest, and
// beside it `smallSessions` finished sessions of `smallEntries` each.
const smallSessions = 100;
const smallEntries = 1000;

/** A data folder holding that history, made once and kept for the next run. */
function historyData() {
  const data = path.join(scratch, `window-perf-history-${entries}`);
  const history = path.join(data, "history");
  const made = path.join(data, "made");
  try {
    readFileSync(made);
    if (readdirSync(history).length === smallSessions + 1) return data;
  } catch {
    // Not made yet.
  }
  rmSync(data, { recursive: true, force: true });
  mkdirSync(history, { recursive: true });
  const name = (i) => `Report ${String(i).padStart(6, "0")} final.pdf`;
  const journal = (number, files, moved, finish) => writeJournal(history, { number, files, moved, finish, name });
  for (let number = 0; number < smallSessions; number++) journal(number, smallEntries, smallEntries, "complete");
  // Stopped after three fifths of its files.
  journal(smallSessions, entries, (entries * 3) / 5, "cancelled");
  writeFileSync(made, "");
  return data;
}

/**
 * Runs in the page: `act`, then waits for the first painted frame in which
 * `done` holds, noting also the first frame in which `seen` did; the times
 * go to `window.__timed`, from just before `act`.
 */
const timedScript = (act, done, seen = "() => false") => `
  window.__timed = null;
  const act = ${act}, done = ${done}, seen = ${seen};
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const painted = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  (async () => {
    await painted();
    performance.clearMarks();
    const start = performance.now();
    let seenMs;
    try {
      act();
      for (;;) {
        if (seenMs === undefined && seen()) seenMs = performance.now() - start;
        if (done()) break;
        await frame();
      }
      await painted();
      const end = performance.now();
      const at = (ms) => performance.timeOrigin + ms;
      const mark = (name) => performance.getEntriesByName(name, "mark")[0];
      window.__timed = {
        ms: end - start,
        seenMs,
        clickedAt: at(start),
        announcedAt: mark("zelk-answer-announced") && at(mark("zelk-answer-announced").startTime),
        receivedAt: mark("zelk-answer-received") && at(mark("zelk-answer-received").startTime),
        parsedAt: mark("zelk-answer-parsed") && at(mark("zelk-answer-parsed").startTime),
        paintedAt: at(end),
      };
    } catch (error) {
      window.__timed = { ms: null, error: String(error) };
    }
  })();`;

async function historyFigures() {
  const data = historyData();
  const window = await openWindow({
    env: { ZELK_DATA_DIR: data, G_MESSAGES_DEBUG: "Zelk-bridge" },
    onOutputLine(line) {
      const stage = /Zelk-bridge-DEBUG: .*at ([\d.]+) ms: (.*)$/.exec(line);
      if (stage) stages.push({ at: Number(stage[1]), what: stage[2] });
      else if (line !== "") console.error(line);
    },
  });
  // A busy page does not answer the driver: asked again until it does.
  const timed = async (what, act, done, { seen, timeoutMs = 120_000 } = {}) => {
    await window.run(timedScript(act, done, seen));
    const read = () => window.run("return window.__timed;").catch(() => null);
    const times = await until(read, (value) => value !== null && value !== undefined, what, timeoutMs);
    if (times.error) throw new Error(`${what}: ${times.error}`);
    return times;
  };
  const button = (name) =>
    `[...document.querySelectorAll("button")].find((b) => (b.getAttribute("aria-label") ?? b.textContent).startsWith(${JSON.stringify(name)}))`;
  const click = (name) => `() => ${button(name)}.click()`;
  const heading = (text) => `() => document.querySelector("h1")?.textContent === ${JSON.stringify(text)}`;
  const list = `document.querySelector("article .history-files")`;
  // The list shows entries, not the space kept for them, at the middle of its box.
  const listShowsEntries = `() => {
    const list = ${list};
    if (list === null) return false;
    const box = list.getBoundingClientRect();
    const hit = document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
    for (let at = hit; at !== null && at !== list; at = at.parentElement) {
      if (at.querySelector(":scope > strong") !== null) return true;
    }
    return false;
  }`;
  const scroll = (share) => `() => {
    const list = ${list};
    list.scrollTop = (list.scrollHeight - list.clientHeight) * ${share};
  }`;
  const ms = (value) => `${value.toFixed(1).padStart(10)} ms`;
  const mib = (value) => `${value.toFixed(0)} MiB`;
  const verdict = (value, target) => (value <= target ? "within" : "OVER");
  const line = (name, text) => console.log(`${name.padEnd(30)} ${text}`);
  let processes;
  let before;
  let afterOpen;
  let timesBefore;
  let timesOpened;
  try {
    await until(() => window.run(`return !${button("History & undo")}.disabled;`), Boolean,
      "the start page did not offer the history");
    const total = entries + smallSessions * smallEntries;
    console.log(
      `History page in the window: one stopped session of ${entries.toLocaleString("en")} entries and ` +
        `${smallSessions} of ${smallEntries.toLocaleString("en")} (${total.toLocaleString("en")} entries)`,
    );
    console.log(`${await window.run("return navigator.userAgent;")}`);
    processes = processesOf(window);
    timesBefore = processorTimes(processes);
    before = pageMemory(processes);
    const opened = await timed("the history was not shown", click("History & undo"), heading("History & undo"), {
      seen: `() => [...document.querySelectorAll(".notice")].some((n) => n.textContent === "Loading history…")`,
      timeoutMs: 300_000,
    });
    timesOpened = processorTimes(processes);
    const [openLoad] = loadavg();
    afterOpen = pageMemory(processes);
    line("history shown", `${ms(opened.ms)}   (from the click to the painted page; ${verdict(opened.ms, 1000)} ` +
      "the 1000 ms target)");
    for (const { name, ms: value } of answerStages("history_sessions", opened).rows) line(`  ${name}`, ms(value));
    line("  said it was loading",
      opened.seenMs == null ? "    never" : `${ms(opened.seenMs)}   (the first frame that said so)`);
    const shown = await window.run(`return {
      cards: document.querySelectorAll("article").length,
      elements: document.getElementsByTagName("*").length,
    };`);
    line("  then the page held", `${shown.cards} sessions, ${shown.elements} elements`);
    console.log(`machine: ${cpus().length} cores, load average ${openLoad.toFixed(1)} ` +
      "over the minute before the history was shown");

    // Each step from its event to the painted frame that shows its result; a
    // page that does not get there in time is stuck, and the rest is not tried.
    const step = async (name, act, done, target = 100) => {
      const { ms: value } = await timed(name, act, done);
      line(name, `${ms(value)}   (${verdict(value, target)} the ${target} ms target)`);
    };
    // What one frame takes here, for scale.
    await step("nothing, one frame", "() => {}", "() => true");
    // Its blocks come first as placeholders, then with their entries once
    // the core has answered for them: both frames, separately.
    const openedList = await timed("the large list did not show its entries",
      `() => document.querySelector("article summary").click()`, listShowsEntries, {
        seen: `() => ${list}?.querySelector('[role="listitem"]') != null`,
      });
    line("open the large list",
      openedList.seenMs == null ? "    never" : `${ms(openedList.seenMs)}   (its first blocks, ` +
        `${verdict(openedList.seenMs, 100)} the 100 ms target)`);
    line("  to its first entries", `${ms(openedList.ms)}   (${verdict(openedList.ms, 100)} the 100 ms target)`);
    await step("scroll it to the middle", scroll(0.5), listShowsEntries);
    await step("scroll it to the end", scroll(1), listShowsEntries);
    const kept = await window.run(`return ${list}.querySelectorAll('[role="listitem"]').length;`);
    line("  then the list held", `${kept} blocks`);
    await step("close it", `() => document.querySelector("article summary").click()`,
      `() => !document.querySelector("article details").open`);
    for (let round = 1; round <= 3; round++) {
      await step(`Forget session (${round})`, click("Forget session"), `() => document.querySelector("dialog").open`);
      await step(`Keep history (${round})`, click("Keep history"), `() => !document.querySelector("dialog").open`);
    }
    await step("Refresh, to its first frame", click("Refresh"), `() => ${button("Refresh")}.disabled`);
    const refreshed = await timed("the history did not come back", "() => {}",
      `() => !${button("Refresh")}.disabled`, { timeoutMs: 300_000 });
    line("  until the list was back", ms(refreshed.ms));
    await step("leaving it, to the start page", click("Organize"), heading("Organize a folder"));
  } catch (failure) {
    console.log(`stopped: ${failure.message}`);
  } finally {
    const afterAll = pageMemory(processes);
    console.log(
      `page's process: ${mib(before?.now ?? NaN)} before the click, ${mib(afterOpen?.now ?? NaN)} with the ` +
        `history shown, ${mib(afterAll.now)} at the end; at its largest ${mib(afterAll.peak)} ` +
        `(${verdict(afterAll.peak, 300)} the 300 MiB target); of it its own memory ` +
        `${mib(before?.own ?? NaN)} before, ${mib(afterOpen?.own ?? NaN)} shown, ${mib(afterAll.own)} at the end`,
    );
    const timesAfter = processorTimes(processes);
    if (timesBefore && timesOpened && timesAfter) {
      const spent = (from, to, side, thread) => (to[side][thread] - from[side][thread]).toFixed(0);
      console.log(
        `processor time to the shown history: window's main thread ` +
          `${spent(timesBefore, timesOpened, "app", "main")} ms (all threads ` +
          `${spent(timesBefore, timesOpened, "app", "all")} ms), page's main thread ` +
          `${spent(timesBefore, timesOpened, "page", "main")} ms; in all: page's main thread ` +
          `${spent(timesBefore, timesAfter, "page", "main")} ms`,
      );
    }
    await window.close();
  }
}

if (wanted("preview")) await previewFigures();
if (wanted("history")) await historyFigures();
