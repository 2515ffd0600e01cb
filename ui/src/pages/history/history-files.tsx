import { memo, useLayoutEffect, useRef, useState } from "react";
import { useEntrySlices } from "./entry-slices";
import type { HistorySession } from "./history-entries";

/** Entry blocks in the page at once, whatever the session's size. */
export const blocksShown = 40;
// Blocks kept above the first one in view, so a scroll by a line or a key
// press finds its blocks already there.
const blocksAbove = 10;
// A block's height before any has been measured: three lines and padding.
const guessedHeight = 52;

interface HistoryFilesProps {
  session: HistorySession;
}

/**
 * The file-by-file results of one session, one block per entry, in a
 * scroller of its own. A session can hold a hundred thousand entries, far
 * more than a page should hold as elements or fetch at once: only the
 * blocks around the scroller's view are made, their entries fetched as the
 * view reaches them, and the space of the others above and below is kept
 * as padding, sized by the session's entry count and the blocks measured so
 * far, so that the scrollbar and the keys that scroll (arrows, Page Down,
 * End) reach every entry. A block whose entry is on its way keeps a block's
 * height and says so.
 */
export const HistoryFiles = memo(function HistoryFiles({ session }: HistoryFilesProps) {
  const scroller = useRef<HTMLDivElement>(null);
  // Where the scroller stands; the first block follows from it and the mean
  // height at each render, so that the kept space above the blocks stays
  // the space scrolled past when a block measured late moves the mean.
  const [top, setTop] = useState(0);
  // The mean height of the blocks measured so far, and how many they were.
  const [height, setHeight] = useState(guessedHeight);
  const measured = useRef({ blocks: 0, total: 0 });

  // The count as last known: the first render sizes the scroller from the
  // listing, before any entry has come.
  const [count, setCount] = useState(session.entryCount);
  const first = Math.max(0, Math.floor(top / height) - blocksAbove);
  const start = Math.min(first, Math.max(0, count - blocksShown));
  const end = Math.min(count, start + blocksShown);
  const { total, entryAt } = useEntrySlices(session, start, end);
  if (total !== count) setCount(total);

  // Each block is measured once its entry is shown in the page; the mean
  // settles after the first few windows, so later scrolls do not move the
  // list under the reader. A layout that measures nothing (no rendering
  // engine) keeps the first guess.
  const blocks = Array.from({ length: end - start }, (_, i) => entryAt(start + i));
  const entriesShown = blocks.filter((block) => "entry" in block).length;
  useLayoutEffect(() => {
    const list = scroller.current?.firstElementChild;
    if (!list) return;
    let total = 0;
    let sized = 0;
    for (const block of list.children) {
      if (block.classList.contains("placeholder")) continue;
      const h = (block as HTMLElement).offsetHeight;
      if (h > 0) {
        total += h;
        sized++;
      }
    }
    if (sized === 0 || measured.current.blocks >= 4 * blocksShown) return;
    measured.current = { blocks: measured.current.blocks + sized, total: measured.current.total + total };
    setHeight(measured.current.total / measured.current.blocks);
  }, [start, end, entriesShown]);

  const onScroll = () => setTop(scroller.current?.scrollTop ?? 0);

  return (
    <div
      ref={scroller}
      className="history-files"
      role="list"
      aria-label="File-by-file results"
      aria-busy={blocks.some((block) => "pending" in block)}
      tabIndex={0}
      onScroll={onScroll}
    >
      <div style={{ paddingTop: start * height, paddingBottom: (count - end) * height }}>
        {blocks.map((block, i) => {
          const position = { role: "listitem", "aria-posinset": start + i + 1, "aria-setsize": count };
          if ("entry" in block) {
            const { entry } = block;
            return (
              <div key={start + i} {...position}>
                <strong>{entry.name}</strong>
                <span>{`${entry.status} · ${entry.reason}`}</span>
                <small>
                  {entry.destination === null ? "Stays in place" : `${entry.source} → ${entry.destination}`}
                </small>
              </div>
            );
          }
          return (
            <div
              key={start + i}
              {...position}
              className="placeholder"
              aria-busy={"pending" in block || undefined}
              style={{ height }}
            >
              <span>{"error" in block ? block.error : "Loading…"}</span>
            </div>
          );
        })}
      </div>
    </div>
  );
});
