import { categories, type Category, type Entry, type Plan } from "./records";

/** Rows of the preview table shown at a time. */
export const pageSize = 50;

/** "All", "Stayed" (entries that are not ready) or a category name. */
export type Filter = "All" | "Stayed" | Category;

export function isReady(entry: Entry): boolean {
  return entry.status === "ready";
}

export function readyIds(plan: Plan): number[] {
  return plan.entries.filter(isReady).map((entry) => entry.id);
}

/** The categories with at least one ready entry, in display order, with their counts. */
export function groupCounts(plan: Plan): Array<{ category: Category; count: number }> {
  const counts = new Map<string, number>();
  for (const entry of plan.entries) {
    if (isReady(entry)) counts.set(entry.category, (counts.get(entry.category) ?? 0) + 1);
  }
  return categories
    .filter((category) => counts.has(category))
    .map((category) => ({ category, count: counts.get(category) ?? 0 }));
}

/**
 * The lower-cased text each entry is searched in, worked out once per plan so
 * that a keystroke in a large plan only has to scan.
 */
export function searchTexts(entries: readonly Entry[]): string[] {
  return entries.map((entry) =>
    (entry.destination === null
      ? `${entry.name} ${entry.reason}`
      : `${entry.name} ${entry.reason} ${entry.destination}`
    ).toLowerCase(),
  );
}

function passesFilter(entry: Entry, filter: Filter): boolean {
  if (filter === "All") return true;
  if (filter === "Stayed") return !isReady(entry);
  return entry.category === filter;
}

/**
 * The entries the table lists, in plan order: those the filter passes whose
 * search text holds the search, lower-cased and untrimmed. `texts` is
 * `searchTexts(entries)`.
 */
export function visibleEntries(
  entries: readonly Entry[],
  texts: readonly string[],
  filter: Filter,
  search: string,
): Entry[] {
  const needle = search.toLowerCase();
  const visible: Entry[] = [];
  entries.forEach((entry, i) => {
    if (passesFilter(entry, filter) && (needle === "" || texts[i]!.includes(needle))) {
      visible.push(entry);
    }
  });
  return visible;
}

/** "1–50 of 120", or "0 files" when nothing is visible. */
export function pageLabel(firstRow: number, visibleCount: number): string {
  if (visibleCount === 0) return "0 files";
  const last = Math.min(firstRow + pageSize, visibleCount);
  return `${firstRow + 1}–${last} of ${visibleCount}`;
}
