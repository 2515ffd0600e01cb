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
 * first time it is asked for, and the search texts are joined into a few long
 * texts, which the engine's own string search runs through far faster than
 * it visits a hundred thousand small ones. Making those texts takes a while
 * on a large plan, so `prepareSearch` makes them a part at a time, between
 * which the page answers its user; a search that comes before they are all
 * made makes the rest at once, so that it never misses an entry.
 */
export class VisibleEntries {
  // The joined search texts made so far, of the entries before `prepared`.
  private readonly parts: SearchPart[] = [];
  private prepared = 0;
  private readonly byFilter = new Map<Filter, readonly Entry[]>();

  constructor(private readonly entries: readonly Entry[]) {}

  /**
   * Makes the search texts of the next entries until `enough` says so (it is
   * asked after every few hundred entries) or every entry has its text.
   * Answers whether every entry has it now.
   */
  prepareSearch(enough: () => boolean = () => false): boolean {
    const from = this.prepared;
    if (from === this.entries.length) return true;
    const texts: string[] = [];
    let next = from;
    while (next < this.entries.length) {
      texts.push(searchText(this.entries[next]!));
      next++;
      if ((next - from) % 256 === 0 && enough()) break;
    }
    const starts = new Int32Array(texts.length + 1);
    texts.forEach((text, i) => {
      starts[i + 1] = starts[i]! + text.length;
    });
    this.parts.push({ first: from, joined: texts.join(""), starts });
    this.prepared = next;
    return next === this.entries.length;
  }

  of(filter: Filter, search: string): readonly Entry[] {
    if (search === "") return this.filtered(filter);
    const needle = search.toLowerCase();
    const found: Entry[] = [];
    if (needle.includes("\0")) return found;
    this.prepareSearch();
    for (const { first, joined, starts } of this.parts) {
      let entry = 0;
      for (let at = joined.indexOf(needle); at >= 0; ) {
        while (starts[entry + 1]! <= at) entry++;
        if (passesFilter(this.entries[first + entry]!, filter)) found.push(this.entries[first + entry]!);
        at = joined.indexOf(needle, starts[entry + 1]);
      }
    }
    return found;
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

interface SearchPart {
  // The index of the part's first entry in the plan.
  first: number;
  // Each entry's search text followed by a NUL, which no name, reason or
  // path holds, so no search can run from one entry into the next.
  joined: string;
  // Where each entry's text starts in `joined`, and one past the last.
  starts: Int32Array;
}

function searchText(entry: Entry): string {
  return (
    entry.destination === null
      ? `${entry.name} ${entry.reason}\0`
      : `${entry.name} ${entry.reason} ${entry.destination}\0`
  ).toLowerCase();
}

/**
 * Makes the search texts of `finder` in slices of about `sliceMs` each, one
 * task at a time, so that a click or a keystroke waits for one slice at
 * most. Answers what stops it.
 */
export function prepareSearchInSlices(finder: VisibleEntries, sliceMs = 6): () => void {
  let task: ReturnType<typeof setTimeout> | undefined;
  const slice = () => {
    const end = performance.now() + sliceMs;
    if (!finder.prepareSearch(() => performance.now() >= end)) task = setTimeout(slice, 0);
  };
  task = setTimeout(slice, 0);
  return () => clearTimeout(task);
}

/** "1–50 of 120", or "0 files" when nothing is visible. */
export function pageLabel(firstRow: number, visibleCount: number): string {
  if (visibleCount === 0) return "0 files";
  const last = Math.min(firstRow + pageSize, visibleCount);
  return `${firstRow + 1}–${last} of ${visibleCount}`;
}
