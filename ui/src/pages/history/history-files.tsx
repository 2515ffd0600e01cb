import { memo, useLayoutEffect, useRef, useState } from "react";
import type { HistoryEntries } from "./history-entries";

/** Entry blocks in the page at once, whatever the session's size. */
export const blocksShown = 40;
// Blocks kept above the first one in view, so a scroll by a line or a key
// press finds its blocks already there.
const blocksAbove = 10;
// A block's height before any has been measured: three lines and padding.
const guessedHeight = 52;

interface HistoryFilesProps {
  entries: HistoryEntries;
}

/**
 * The file-by-file results of one session, one block per entry, in a
 * scroller of its own. A session can hold a hundred thousand entries, far
 * more than a page should hold as elements: only the blocks around the
 * scroller's view are made, and the space of the others above and below is
 * kept as padding, sized by the blocks measured so far, so that the
 * scrollbar and the keys that scroll (arrows, Page Down, End) reach every
 * entry.
 */
export const HistoryFiles = memo(function HistoryFiles({ entries }: HistoryFilesProps) {
  const scroller = useRef<HTMLDivElement>(null);
  const [first, setFirst] = useState(0);
  // The mean height of the blocks measured so far, and how many they were.
  const [height, setHeight] = useState(guessedHeight);
  const measured = useRef({ blocks: 0, total: 0 });

  const start = Math.min(first, Math.max(0, entries.length - blocksShown));
  const end = Math.min(entries.length, start + blocksShown);

  // Each block is measured once its first window is in the page; the mean
  // settles after the first few windows, so later scrolls do not move the
  // list under the reader. A layout that measures nothing (no rendering
  // engine) keeps the first guess.
  useLayoutEffect(() => {
    const list = scroller.current?.firstElementChild;
    if (!list) return;
    let total = 0;
    let blocks = 0;
    for (const block of list.children) {
      const h = (block as HTMLElement).offsetHeight;
      if (h > 0) {
        total += h;
        blocks++;
      }
    }
    if (blocks === 0 || measured.current.blocks >= 4 * blocksShown) return;
    measured.current = { blocks: measured.current.blocks + blocks, total: measured.current.total + total };
    setHeight(measured.current.total / measured.current.blocks);
  }, [start, end]);

  const onScroll = () => {
    const top = scroller.current?.scrollTop ?? 0;
    setFirst(Math.max(0, Math.floor(top / height) - blocksAbove));
  };

  return (
    <div
      ref={scroller}
      className="history-files"
      role="list"
      aria-label="File-by-file results"
      tabIndex={0}
      onScroll={onScroll}
    >
      <div style={{ paddingTop: start * height, paddingBottom: (entries.length - end) * height }}>
        {Array.from({ length: end - start }, (_, i) => entries.at(start + i)).map((entry, i) => (
          <div key={entry.id} role="listitem" aria-posinset={start + i + 1} aria-setsize={entries.length}>
            <strong>{entry.name}</strong>
            <span>{`${entry.status} · ${entry.reason}`}</span>
            <small>
              {entry.destination === null ? "Stays in place" : `${entry.source} → ${entry.destination}`}
            </small>
          </div>
        ))}
      </div>
    </div>
  );
});
