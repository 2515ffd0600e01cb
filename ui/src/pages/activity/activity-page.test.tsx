import { act, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { Entry, Plan, Progress } from "../../lib/records";
import { entryFixture, planFixture, progressFixture, readyEntries } from "../../test/fixtures";
import { renderApp, type Handlers } from "../../test/render-app";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

/** Lets time pass, and the answers due by then arrive. */
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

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
  const queue = [...polls];
  const view = renderApp({
    backend: {
      preview: () => plan,
      save_settings: () => null,
      execute: () => null,
      progress: () => {
        const next = queue.length > 1 ? queue.shift()! : queue[0]!;
        if (typeof next === "string") throw next;
        return next;
      },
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

const pollCount = (view: { argsOf: (c: "progress") => unknown[] }) => view.argsOf("progress").length;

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
    ["View session details", "history"],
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
        history: slowly([]),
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
