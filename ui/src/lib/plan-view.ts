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

function passesFilter(entry: Entry, filter: Filter): boolean {
  if (filter === "All") return true;
  if (filter === "Stayed") return !isReady(entry);
  return entry.category === filter;
}

/**
 * The entries the table lists for a plan, in plan order: those the filter
 * passes whose name, reason and destination, joined by spaces and
 * lower-cased, hold the search, lower-cased and untrimmed.
 *
 * A plan may hold a hundred thousand entries and every keystroke asks again,
 * so the work is done once per plan: each filter's entries are gathered the
 * first time it is asked for, and the search texts are joined into one text,
 * which the engine's own string search runs through far faster than it
 * visits a hundred thousand small ones. That text is made by the first
 * search, or earlier by `prepareSearch`: a new plan's first page is shown
 * without waiting for it.
 */
export class VisibleEntries {
  private search: SearchText | undefined;
  private readonly byFilter = new Map<Filter, readonly Entry[]>();

  constructor(private readonly entries: readonly Entry[]) {}

  /** Makes the joined search text now, if no search has made it yet. */
  prepareSearch(): void {
    this.searchText();
  }

  of(filter: Filter, search: string): readonly Entry[] {
    if (search === "") return this.filtered(filter);
    const needle = search.toLowerCase();
    const found: Entry[] = [];
    if (needle.includes("\0")) return found;
    const { joined, starts } = this.searchText();
    let entry = 0;
    for (let at = joined.indexOf(needle); at >= 0; ) {
      while (starts[entry + 1]! <= at) entry++;
      if (passesFilter(this.entries[entry]!, filter)) found.push(this.entries[entry]!);
      at = joined.indexOf(needle, starts[entry + 1]);
    }
    return found;
  }

  private searchText(): SearchText {
    return (this.search ??= joinSearchTexts(this.entries));
  }

  private filtered(filter: Filter): readonly Entry[] {
    if (filter === "All") return this.entries;
    let passing = this.byFilter.get(filter);
    if (passing === undefined) {
      passing = this.entries.filter((entry) => passesFilter(entry, filter));
      this.byFilter.set(filter, passing);
    }
    return passing;
  }
}

interface SearchText {
  // Each entry's search text followed by a NUL, which no name, reason or
  // path holds, so no search can run from one entry into the next.
  joined: string;
  // Where each entry's text starts in `joined`, and one past the last.
  starts: Int32Array;
}

function joinSearchTexts(entries: readonly Entry[]): SearchText {
  const texts = entries.map((entry) =>
    (entry.destination === null
      ? `${entry.name} ${entry.reason}\0`
      : `${entry.name} ${entry.reason} ${entry.destination}\0`
    ).toLowerCase(),
  );
  const starts = new Int32Array(entries.length + 1);
  texts.forEach((text, i) => {
    starts[i + 1] = starts[i]! + text.length;
  });
  return { joined: texts.join(""), starts };
}

/** "1–50 of 120", or "0 files" when nothing is visible. */
export function pageLabel(firstRow: number, visibleCount: number): string {
  if (visibleCount === 0) return "0 files";
  const last = Math.min(firstRow + pageSize, visibleCount);
  return `${firstRow + 1}–${last} of ${visibleCount}`;
}
