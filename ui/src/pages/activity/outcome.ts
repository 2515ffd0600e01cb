import type { Plan, Progress, RunPhase } from "../../lib/records";
import { isUndoPlan } from "../../lib/records";

/** The activity page's heading once the run is over. */
export function outcomeHeading(phase: RunPhase | undefined, plan: Plan | undefined): string {
  if (phase === "cancelled") return "Stopped safely.";
  if (phase === "failed") return "Stopped with an error.";
  if (phase === "partial") return "Some files stayed put.";
  return plan !== undefined && isUndoPlan(plan) ? "Files restored." : "Files organized.";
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
