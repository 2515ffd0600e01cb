import type { Plan, Progress, RunPhase } from "../../lib/records";

/**
 * Whether a snapshot shows a run under way: its worker holds the busy flag
 * in these phases only. A core busy in another phase is building a preview,
 * loading the history or saving, for a page that asked and waits for the
 * answer; a run's own finish word comes just before its flag is released.
 */
export function runGoesOn(snapshot: Progress): boolean {
  const running: readonly RunPhase[] = ["preparing", "organizing", "undoing"];
  return snapshot.busy && running.includes(snapshot.phase);
}

/** The activity page's heading once the run is over. */
export function outcomeHeading(phase: RunPhase | undefined, undo: boolean): string {
  if (phase === "cancelled") return "Stopped safely.";
  if (phase === "failed") return "Stopped with an error.";
  if (phase === "partial") return "Some files stayed put.";
  return undo ? "Files restored." : "Files organized.";
}

/**
 * The four counters of a finished run: what the run reports, plus what the
 * plan itself left in place (the planner's skipped and unchanged entries,
 * and the ready ones the user deselected).
 */
export function outcomeCounts(
  progress: Progress | undefined,
  plan: Plan | undefined,
  selection: ReadonlySet<number>,
): { moved: number; skipped: number; unchanged: number; failed: number } {
  let plannedSkipped = 0;
  let unchanged = 0;
  for (const entry of plan?.entries ?? []) {
    if (entry.status === "skipped") plannedSkipped += 1;
    else if (entry.status === "unchanged") unchanged += 1;
    else if (entry.status === "ready" && !selection.has(entry.id)) unchanged += 1;
  }
  return {
    moved: progress?.moved ?? 0,
    skipped: (progress?.skipped ?? 0) + plannedSkipped,
    unchanged,
    failed: progress?.failed ?? 0,
  };
}
