import { act, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { Entry, Plan, Progress } from "../../lib/records";
import {
  entryFixture,
  planFixture,
  progressFixture,
  readyEntries,
  startupFixture,
} from "../../test/fixtures";
import { renderApp, type Handlers } from "../../test/render-app";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

/** Lets time pass, and the answers due by then arrive. */
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

/** A progress handler answering `polls` in turn (a text refuses); the last one repeats. */
function answering(polls: Array<Progress | string>): () => Progress {
  const queue = [...polls];
  return () => {
    const next = queue.length > 1 ? queue.shift()! : queue[0]!;
    if (typeof next === "string") throw next;
    return next;
  };
}

/** What the core answers before any run, as the page's load sees it. */
const idle = progressFixture({ phase: "", sessionId: "" });

/**
 * The App with `plan` previewed and run. Each poll takes the next answer of
 * `polls` (a Progress, or a text that refuses the poll); the last one repeats.
 */
async function runOf(
  plan: Plan,
  polls: Array<Progress | string>,
  backend: Handlers = {},
  deselect: string[] = [],
) {
  const poll = answering(polls);
  let executed = false;
  const view = renderApp({
    backend: {
      preview: () => plan,
      save_settings: () => null,
      execute: () => {
        executed = true;
        return null;
      },
      progress: () => (executed ? poll() : idle),
      ...backend,
    },
    advanceTimers: (ms) => vi.advanceTimersByTime(ms),
  });
  await advance(0);
  const { user } = view;
  await user.click(screen.getByRole("button", { name: "Organize Downloads" }));
  await advance(0);
  for (const name of deselect) await user.click(screen.getByRole("checkbox", { name: `Include ${name}` }));
  await user.click(screen.getByRole("button", { name: /^(Zelk away|Restore) \d+ files$/ }));
  await user.click(screen.getByRole("button", { name: /^(Confirm moves|Restore files)$/ }));
  await advance(0);
  return view;
}

/** The polls sent since the run was started (the page's load asks for progress too). */
const pollCount = (view: { sent: Array<{ command: string }> }) => {
  const started = view.sent.findIndex((call) => call.command === "execute");
  return started < 0 ? 0 : view.sent.slice(started).filter((call) => call.command === "progress").length;
};

describe("following a run", () => {
  test("before the first answer the box shows the selection and waits 150 ms", async () => {
    const view = await runOf(planFixture(readyEntries(3)), [
      progressFixture({ busy: true, phase: "organizing" }),
    ]);
    expect(screen.getByRole("heading", { name: "Organizing…" })).toBeVisible();
    expect(screen.getByText("0 of 3 processed")).toBeVisible();
    expect(screen.getByText("Preparing")).toBeVisible();
    expect(screen.getByText("Preparing recovery records…")).toBeVisible();
    expect(screen.getByRole("progressbar", { name: "File operation progress" })).toHaveAttribute("max", "3");
    expect(screen.getByText("File operation in progress. Stop safely is available.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Stop safely" })).toBeEnabled();
    expect(screen.queryByRole("button", { name: "View session details" })).not.toBeInTheDocument();
    expect(screen.getByRole("button", { name: "History & undo" })).toBeDisabled();

    await advance(149);
    expect(pollCount(view)).toBe(0);
    await advance(1);
    expect(pollCount(view)).toBe(1);
    expect(screen.getByText("organizing")).toBeVisible();
  });

  test("polls every 250 ms while busy, and stop once the core is done", async () => {
    const busy = (completed: number) =>
      progressFixture({
        busy: true,
        phase: "organizing",
        total: 3,
        completed,
        current: `file-${completed}.txt`,
      });
    const view = await runOf(planFixture(readyEntries(3)), [
      busy(1),
      busy(2),
      progressFixture({ phase: "complete", total: 3, completed: 3, moved: 3 }),
    ]);
    await advance(150);
    expect(screen.getByText("1 of 3 processed")).toBeVisible();
    expect(screen.getByText("file-1.txt")).toBeVisible();
    await advance(249);
    expect(pollCount(view)).toBe(1);
    await advance(1);
    expect(screen.getByText("2 of 3 processed")).toBeVisible();
    await advance(250);
    expect(pollCount(view)).toBe(3);
    expect(screen.getByRole("heading", { name: "Files organized." })).toBeVisible();
    expect(screen.getByText("File operation complete. 3 files processed successfully.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "History & undo" })).toBeEnabled();
    await advance(5000);
    expect(pollCount(view)).toBe(3);
  });

  test("a run over at the first answer goes straight to the outcome", async () => {
    await runOf(planFixture(readyEntries(2)), [progressFixture({ total: 2, completed: 2, moved: 2 })]);
    await advance(150);
    expect(screen.getByRole("heading", { name: "Files organized." })).toBeVisible();
  });

  test("a failed poll is reported and retried after a second", async () => {
    const view = await runOf(planFixture(readyEntries(1)), [
      "Command progress not found",
      progressFixture({ busy: true, phase: "organizing", total: 1 }),
      progressFixture({ total: 1, completed: 1, moved: 1 }),
    ]);
    await advance(150);
    const text =
      "Progress connection interrupted: Command progress not found. Keep Zelk open; checking again.";
    expect(within(screen.getByRole("alert")).getByText(text)).toBeVisible();
    await advance(999);
    expect(pollCount(view)).toBe(1);
    await advance(1);
    expect(pollCount(view)).toBe(2);
    await advance(250);
    expect(screen.getByRole("heading", { name: "Files organized." })).toBeVisible();
    // A later good poll leaves the report in place.
    expect(within(screen.getByRole("alert")).getByText(text)).toBeVisible();
  });

  test("Stop safely sends cancel, says so, and the polling goes on", async () => {
    const view = await runOf(
      planFixture(readyEntries(2)),
      [progressFixture({ busy: true, phase: "organizing" })],
      {
        cancel: () => null,
      },
    );
    await advance(150);
    await view.user.click(screen.getByRole("button", { name: "Stop safely" }));
    await advance(0);
    expect(view.argsOf("cancel")).toHaveLength(1);
    expect(screen.getByText("Stopping after the current file. Please keep Zelk open.")).toBeVisible();
    const before = pollCount(view);
    await advance(500);
    expect(pollCount(view)).toBe(before + 2);
  });
});

// Fault: the notice asked to keep Zelk open after the run had stopped.
test("the stop notice goes once the run has stopped", async () => {
  const view = await runOf(
    planFixture(readyEntries(2)),
    [
      progressFixture({ busy: true, phase: "organizing", total: 2 }),
      progressFixture({ phase: "cancelled", total: 2 }),
    ],
    { cancel: () => null },
  );
  await advance(150);
  await view.user.click(screen.getByRole("button", { name: "Stop safely" }));
  await advance(0);
  const notice = "Stopping after the current file. Please keep Zelk open.";
  expect(screen.getByText(notice)).toBeVisible();
  await advance(250);
  expect(screen.getByRole("heading", { name: "Stopped safely." })).toBeVisible();
  expect(screen.queryByText(notice)).not.toBeInTheDocument();
});

describe("outcome", () => {
  const undoPlan = planFixture(readyEntries(2), { undoSession: "4242-1" });

  test.each<[string, Plan, Partial<Progress>, string, string]>([
    ["cancelled", planFixture(readyEntries(2)), { phase: "cancelled" }, "Stopped safely.", "Moved"],
    [
      "failed",
      planFixture(readyEntries(2)),
      { phase: "failed", failed: 1 },
      "Stopped with an error.",
      "Moved",
    ],
    [
      "partial",
      planFixture(readyEntries(2)),
      { phase: "partial", skipped: 1 },
      "Some files stayed put.",
      "Moved",
    ],
    ["complete", planFixture(readyEntries(2)), { phase: "complete" }, "Files organized.", "Moved"],
    ["undo complete", undoPlan, { phase: "undo complete", moved: 2 }, "Files restored.", "Restored"],
  ])("phase %s", async (phase, plan, fields, heading, movedLabel) => {
    await runOf(plan, [progressFixture({ total: 2, completed: 2, ...fields })]);
    await advance(150);
    expect(screen.getByRole("heading", { name: heading })).toBeVisible();
    expect(screen.getByText(phase, { selector: ".progress-label span" })).toBeVisible();
    expect(screen.getByText(movedLabel)).toBeVisible();
  });

  test("a run's error goes into the alert", async () => {
    await runOf(planFixture(readyEntries(1)), [
      progressFixture({
        phase: "failed",
        failed: 1,
        error: "Cannot save recovery record: No space left on device (os error 28)",
      }),
    ]);
    await advance(150);
    expect(screen.getByRole("heading", { name: "Stopped with an error." })).toBeVisible();
    expect(
      within(screen.getByRole("alert")).getByText(
        "Cannot save recovery record: No space left on device (os error 28)",
      ),
    ).toBeVisible();
  });

  test("the counters add what the plan left in place to what the run reports", async () => {
    const entries: Entry[] = [
      ...readyEntries(4),
      entryFixture(4, { status: "skipped", destination: null }),
      entryFixture(5, { status: "skipped", destination: null }),
      entryFixture(6, { status: "unchanged", destination: null }),
    ];
    await runOf(
      planFixture(entries),
      [progressFixture({ phase: "partial", total: 3, completed: 3, moved: 2, skipped: 1 })],
      {},
      ["file-0.txt"],
    );
    await advance(150);
    const counts = screen.getByText("Failed").closest(".result-counts")!;
    expect(Array.from(counts.children, (cell) => cell.textContent)).toEqual([
      "2Moved",
      "3Skipped",
      "2Unchanged",
      "0Failed",
    ]);
  });

  test("an organise run offers its undo, and the folder in the file manager", async () => {
    const plan = planFixture(readyEntries(1));
    const view = await runOf(
      plan,
      [progressFixture({ total: 1, completed: 1, moved: 1, sessionId: "77-1" })],
      {
        preview_undo: () => planFixture(readyEntries(1), { undoSession: "77-1" }),
        reveal: () => null,
      },
    );
    await advance(150);
    expect(
      screen
        .getAllByRole("button")
        .map((b) => b.textContent)
        .slice(-4),
    ).toEqual(["View session details", "Preview undo", "Organize another folder", "Show in file manager"]);
    await view.user.click(screen.getByRole("button", { name: "Show in file manager" }));
    await advance(0);
    expect(view.argsOf("reveal")).toEqual([{ path: plan.source }]);
    await view.user.click(screen.getByRole("button", { name: "Preview undo" }));
    await advance(0);
    expect(view.argsOf("preview_undo")).toEqual([{ sessionId: "77-1" }]);
    expect(screen.getByRole("heading", { name: "Review undo" })).toBeVisible();
  });

  // Polling once followed the undo preview or the history load started from
  // the finished page, and a poll landing there cleared `working` early and
  // showed the old run's error again; and while the list loaded the page
  // turned back into the running one, with a live "Stop safely".
  test.each([
    ["Preview undo", "preview_undo"],
    ["View session details", "history_sessions"],
  ] as const)("%s after the run keeps the outcome and sends no poll while it loads", async (button, command) => {
    const slowly =
      <T,>(answer: T) =>
      () =>
        new Promise<T>((resolve) => setTimeout(() => resolve(answer), 1000));
    const view = await runOf(
      planFixture(readyEntries(1)),
      [progressFixture({ phase: "failed", total: 1, failed: 1, sessionId: "77-1", error: "Disk full" })],
      {
        preview_undo: slowly(planFixture(readyEntries(1), { undoSession: "77-1" })),
        history_sessions: slowly([]),
      },
    );
    await advance(150);
    expect(pollCount(view)).toBe(1);
    await view.user.click(screen.getByRole("button", { name: button }));
    await advance(900);
    expect(pollCount(view)).toBe(1);
    expect(screen.queryByText("Disk full")).not.toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Organize" })).toBeDisabled();
    expect(screen.getByRole("heading", { name: "Stopped with an error." })).toBeVisible();
    expect(screen.queryByRole("heading", { name: "Organizing…" })).not.toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Stop safely" })).not.toBeInTheDocument();
    expect(screen.getByRole("status")).toHaveTextContent("File operation failed. 0 files processed successfully.");
    expect(screen.getByText("Failed")).toBeVisible();
    await advance(100);
    expect(view.argsOf(command)).toHaveLength(1);
    expect(pollCount(view)).toBe(1);
  });

  test.each<[string, Plan, string]>([
    ["a run without a journal", planFixture(readyEntries(1)), ""],
    ["an undo run", planFixture(readyEntries(1), { undoSession: "77-1" }), "77-1"],
  ])("%s offers no undo", async (_, plan, sessionId) => {
    await runOf(plan, [progressFixture({ phase: "complete", total: 1, sessionId })]);
    await advance(150);
    expect(screen.queryByRole("button", { name: "Preview undo" })).not.toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Show in file manager" })).toBeVisible();
  });
});

// Fault: a page loaded again during a run (its web process had stopped and
// "Reload" brought it back) showed the idle start page, with no progress and
// no way to stop the run that went on.
describe("a page loaded while a run goes on", () => {
  const going = (fields: Partial<Progress>) =>
    progressFixture({
      busy: true,
      total: 4000,
      completed: 1200,
      moved: 1200,
      current: "file-1200.txt",
      ...fields,
    });

  /** The App loaded while the core answers `polls`, the first of them at load. */
  async function loadedDuring(polls: Array<Progress | string>, backend: Handlers = {}) {
    const view = renderApp({
      backend: {
        bootstrap: () => startupFixture({ interrupted: 1 }),
        progress: answering(polls),
        cancel: () => null,
        ...backend,
      },
      advanceTimers: (ms) => vi.advanceTimersByTime(ms),
    });
    await advance(0);
    return view;
  }

  test.each<[string, Partial<Progress>, string, string, boolean]>([
    ["organizing", { phase: "organizing" }, "Files organized.", "Moved", true],
    ["undoing", { phase: "undoing" }, "Files restored.", "Restored", false],
    // Its journal not ready yet: the phase that follows tells the run's kind.
    [
      "preparing, then undoing",
      { phase: "preparing", total: 0, completed: 0, moved: 0, current: "" },
      "Files restored.",
      "Restored",
      false,
    ],
  ])("%s: the activity page follows it to its end", async (_, atLoad, heading, movedLabel, undoOffered) => {
    const undo = atLoad.phase !== "organizing";
    const view = await loadedDuring([
      going(atLoad),
      going({ phase: undo ? "undoing" : "organizing", completed: 2000, moved: 2000 }),
      progressFixture({
        phase: undo ? "undo complete" : "complete",
        total: 4000,
        completed: 4000,
        moved: 4000,
      }),
    ]);
    expect(screen.getByRole("heading", { name: "Organizing…" })).toBeVisible();
    expect(screen.getByRole("main")).toHaveAttribute("data-page", "activity");
    const counted = `${atLoad.completed ?? 1200} of ${atLoad.total ?? 4000} processed`;
    expect(screen.getByText(counted)).toBeVisible();
    expect(screen.getByRole("button", { name: "Stop safely" })).toBeEnabled();
    // During the run it offers what it offers during any run, and no more.
    const toolbar = ["Zelk home", "Organize", "History & undo", "Custom sorting", "Privacy & preferences"];
    for (const name of toolbar) {
      expect(screen.getByRole("button", { name })).toBeDisabled();
    }
    expect(screen.getByText("Working locally")).toBeVisible();
    expect(screen.queryByText(/interrupted session/)).not.toBeInTheDocument();

    await advance(150);
    expect(screen.getByText("2000 of 4000 processed")).toBeVisible();
    await advance(250);
    expect(screen.getByRole("heading", { name: heading })).toBeVisible();
    expect(screen.getByText(movedLabel)).toBeVisible();
    expect(screen.queryByRole("button", { name: "Preview undo" }) !== null).toBe(undoOffered);
    expect(screen.getByRole("button", { name: "History & undo" })).toBeEnabled();
    // No plan is held, so there is no folder to show.
    expect(screen.queryByRole("button", { name: "Show in file manager" })).not.toBeInTheDocument();
    const polls = view.argsOf("progress").length;
    await advance(5000);
    expect(view.argsOf("progress")).toHaveLength(polls);
  });

  test("Stop safely stops it, and its notice goes once the run has stopped", async () => {
    let cancelled = false;
    const view = await loadedDuring([], {
      progress: () =>
        cancelled
          ? progressFixture({ phase: "cancelled", total: 4000, completed: 1201 })
          : going({ phase: "organizing" }),
      cancel: () => {
        cancelled = true;
        return null;
      },
    });
    await view.user.click(screen.getByRole("button", { name: "Stop safely" }));
    await advance(0);
    expect(view.argsOf("cancel")).toHaveLength(1);
    const notice = "Stopping after the current file. Please keep Zelk open.";
    expect(screen.getByText(notice)).toBeVisible();
    await advance(150);
    expect(screen.getByRole("heading", { name: "Stopped safely." })).toBeVisible();
    expect(screen.queryByText(notice)).not.toBeInTheDocument();
  });

  test.each<[string, Progress]>([
    ["idle", idle],
    ["building a preview", progressFixture({ busy: true, phase: "scanning" })],
    ["loading the history after a run", progressFixture({ busy: true, phase: "complete" })],
  ])("a core %s: the start page, with the start-up notice", async (_, atLoad) => {
    const view = await loadedDuring([atLoad]);
    expect(screen.getByRole("main")).toHaveAttribute("data-page", "start");
    expect(screen.getByRole("status")).toHaveTextContent("1 interrupted session(s) found.");
    expect(screen.getByRole("button", { name: "Organize Downloads" })).toBeEnabled();
    await advance(1000);
    expect(view.argsOf("progress")).toHaveLength(1);
  });

  test("a progress that fails at load leaves the start page as it was", async () => {
    await loadedDuring(["Command progress not found"]);
    expect(screen.getByRole("main")).toHaveAttribute("data-page", "start");
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Organize Downloads" })).toBeEnabled();
  });
});
