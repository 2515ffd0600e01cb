// Close requests sent to the real window many times while the core is busy
// with a preview, a run, a history load and an undo, with the machine
// loaded: none ends the program while busy, none crashes it.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readFileSync, readdirSync, utimesSync, writeFileSync } from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";
import { freshFolder, isViewable, openWindow, requestClose, sleep, until, within } from "./webdriver.mjs";

describe("closing the window under load", { timeout: within(290000) }, () => {
  // Fault: nothing tried a close during a run, an undo or a history load,
  // nor many at once while the machine was busy.
  test("is refused during a preview, a run, an undo and a history load, and never crashes", async () => {
    const folder = freshFolder("busy-many");
    const files = 1500;
    const settled = new Date(Date.now() - 3600_000);
    for (let i = 0; i < files; i += 1) {
      const file = path.join(folder, `file-${i}.txt`);
      writeFileSync(file, "x");
      utimesSync(file, settled, settled);
    }
    // Two busy loops of our own keep the machine loaded meanwhile.
    const burners = [0, 1].map(() => spawn(process.execPath, ["-e", "for (;;) {}"], { stdio: "ignore" }));
    const dataDir = freshFolder("close-many-data");
    const window = await openWindow({ env: { ZELK_DATA_DIR: dataDir } });
    try {
      const { id } = window;
      const progress = () => window.invoke("progress", {}).then((r) => r.answer);
      // The answer stays in the page; only what the test reads of it (`pick`,
      // a function of the answer) comes back through the driver, as a
      // large plan would take longer to carry than a driver call may.
      const started = (command, args) => window.run(`window.__op = null;
        window.__ZELK_IPC__.invoke(arguments[0], arguments[1])
          .then((answer) => { window.__answer = answer; window.__op = { answered: true }; },
                (refusal) => { window.__op = { refusal }; });`,
        command, args);
      const answered = async (pick = "() => null") => {
        const op = await until(() => window.run("return window.__op;"), Boolean, "no answer", 120000);
        assert.ok(op.answered, JSON.stringify(op));
        return window.run(`return (${pick})(window.__answer);`);
      };
      // A burst of close requests early in an operation, while it is sure to
      // be busy still (a request that arrives after its end rightly closes
      // the window, so the burst stays well short of the quickest machine's
      // operation); answers how many landed between two looks that both saw
      // the core busy.
      const closeWhileBusy = async (burstMs) => {
        let landed = 0;
        const end = Date.now() + burstMs;
        for (let busy = (await progress()).busy; busy && Date.now() < end;) {
          requestClose(id);
          await sleep(50);
          busy = (await progress()).busy;
          if (busy) landed += 1;
          assert.ok(isViewable(id), "the window closed while busy");
        }
        return landed;
      };
      /** Runs `start` until close requests landed while it was busy; answers its result. */
      const refusedDuring = async (what, start, done, burstMs = 250) => {
        for (let attempt = 0; attempt < 5; attempt += 1) {
          const answer = await start();
          const landed = await closeWhileBusy(burstMs);
          const result = await done(answer);
          if (landed > 0) return result;
        }
        assert.fail(`every ${what} ended before a close request arrived`);
      };

      const large = freshFolder("busy-many-preview");
      for (let i = 0; i < 30000; i += 1) writeFileSync(path.join(large, `file-${i}.txt`), "x");
      await refusedDuring("preview", async () => {
        await started("preview", { source: large, preset: null });
        await until(progress, (p) => p.busy, "the preview never took the busy flag").catch(() => {});
      }, async () => assert.equal(await answered("(plan) => plan.entries.length"), 30000));
      await started("preview", { source: folder, preset: null });
      const plan = await answered(`(plan) => ({ id: plan.id, count: plan.entries.length,
        included: plan.entries.filter((e) => e.status === "ready").map((e) => e.id) })`);
      assert.equal(plan.count, files);
      const { included } = plan;
      await refusedDuring("run", async () => {
        assert.deepEqual(await window.invoke("execute", { planId: plan.id, included }), { answer: null });
      }, async () => {
        const last = await until(progress, (p) => !p.busy, "the run did not end", 120000);
        assert.equal(last.phase, "complete");
      });

      // Damaged copies of the run's journal make the history long to read
      // (each is read up to its bad line) but not long to answer.
      const history = path.join(dataDir, "history");
      const [planLine] = readFileSync(path.join(history, `${plan.id}.jsonl`), "utf8").split("\n");
      for (let i = 0; i < 60; i += 1) {
        writeFileSync(path.join(history, `1-${i}.jsonl`), `${planLine}\nnot an event\n{}\n`);
      }
      const sessions = await refusedDuring("history load", async () => {
        await started("history", {});
      }, async () => answered("(sessions) => sessions.length"), 100);
      assert.equal(sessions, 61);

      await refusedDuring("undo", async () => {
        const undo = await window.invoke("preview_undo", { sessionId: plan.id });
        assert.ok(undo.answer, JSON.stringify(undo));
        const back = undo.answer.entries.filter((e) => e.status === "ready").map((e) => e.id);
        assert.deepEqual(await window.invoke("execute", { planId: undo.answer.id, included: back }),
          { answer: null });
      }, async () => {
        await until(progress, (p) => !p.busy, "the undo did not end", 120000);
      });
      assert.equal(readdirSync(folder).filter((name) => name.startsWith("file-")).length, files,
        "the undo did not bring every file back");

      assert.ok(isViewable(id), "the window closed while busy");
      requestClose(id);
      await until(() => isViewable(id), (v) => v === false, "the idle window did not close");
    } finally {
      for (const burner of burners) burner.kill();
      await window.close();
    }
  });
});
