import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { callBackend, failureText } from "../../lib/backend";
import { HistoryEntries, type HistoryEntry, type HistorySession } from "./history-entries";

/** Entries asked of the core at once. */
export const sliceSize = 200;
// Slices kept at once: those of the view and a few around it, so that a
// scroll back by a page finds its entries, while a session of any size
// holds only these in the page.
const slicesKept = 6;

type Slice = { entries: HistoryEntries; total: number } | { error: string };

/** What a block of the list shows: its entry, why it could not be had, or that it is on its way. */
export type SliceEntry = { entry: HistoryEntry } | { error: string } | { pending: true };

interface Kept {
  // The listing the slices were fetched for: a refreshed history lists its
  // sessions anew, and what was fetched before may have changed since.
  session: HistorySession;
  slices: ReadonlyMap<number, Slice>;
}

const noSlices: ReadonlyMap<number, Slice> = new Map();

/**
 * A session's entries from `start` to `end` (not included), fetched with
 * `session_entries` a slice at a time as the view reaches them. The fetches
 * take no part in the page's `working`: the core answers them at any time.
 * An answer that comes after the list was closed, or after the history was
 * listed again, is dropped.
 */
export function useEntrySlices(session: HistorySession, start: number, end: number) {
  const [kept, setKept] = useState<Kept>(() => ({ session, slices: noSlices }));
  const slices = kept.session === session ? kept.slices : noSlices;
  // The slices asked and not yet answered, for the listing they were asked for.
  const asked = useRef({ session, slices: new Set<number>() });
  const latest = useRef({ session, mounted: false, first: 0, last: -1 });

  const first = Math.floor(start / sliceSize);
  const last = end > start ? Math.floor((end - 1) / sliceSize) : first - 1;

  useLayoutEffect(() => {
    latest.current = { ...latest.current, session, first, last };
  });
  useEffect(() => {
    latest.current.mounted = true;
    return () => {
      latest.current.mounted = false;
    };
  }, []);

  useEffect(() => {
    if (asked.current.session !== session) asked.current = { session, slices: new Set() };
    const waiting = asked.current.slices;
    // One batch at a time: a fast scroll or a key that glides (End) passes
    // over many slices, and asking for each would queue the core's work for
    // places already left ahead of the one the reader stops at. Once the
    // batch is answered, what the view needs then is asked.
    if (waiting.size > 0) return;
    for (let slice = first; slice <= last; slice++) {
      if (slices.has(slice) || waiting.has(slice)) continue;
      waiting.add(slice);
      const from = slice * sliceSize;
      const count = Math.min(sliceSize, session.entryCount - from);
      callBackend("session_entries", { sessionId: session.id, start: from, count })
        .then(
          (answer): Slice => ({ entries: new HistoryEntries(answer.entries), total: answer.total }),
          (failure: unknown): Slice => ({ error: failureText(failure) }),
        )
        .then((answered) => {
          waiting.delete(slice);
          const now = latest.current;
          if (!now.mounted || now.session !== session) return;
          setKept((before) => {
            const next = new Map(before.session === session ? before.slices : noSlices);
            next.set(slice, answered);
            // The slices farthest from the view go first; those in view are
            // fewer than the slices kept, so they always stay.
            const view = latest.current;
            const distance = (at: number) => Math.max(view.first - at, at - view.last, 0);
            while (next.size > slicesKept) {
              const farthest = [...next.keys()].reduce((a, b) => (distance(b) > distance(a) ? b : a));
              next.delete(farthest);
            }
            return { session, slices: next };
          });
        });
    }
  }, [session, first, last, slices]);

  // The core's own count once it has answered: the listing may be older.
  let total = session.entryCount;
  for (const slice of slices.values()) if ("total" in slice) total = slice.total;

  const entryAt = (index: number): SliceEntry => {
    const slice = slices.get(Math.floor(index / sliceSize));
    if (slice === undefined) return { pending: true };
    if ("error" in slice) return slice;
    const at = index % sliceSize;
    return at < slice.entries.length ? { entry: slice.entries.at(at) } : { pending: true };
  };
  return { total, entryAt };
}
