import { FolderOpen, RotateCcw, Trash2 } from "lucide-react";
import { memo, useState } from "react";
import { baseName } from "../../lib/format";
import type { HistorySession } from "./history-entries";
import { HistoryFiles } from "./history-files";

interface SessionCardProps {
  session: HistorySession;
  working: boolean;
  onPreviewUndo: (sessionId: string) => void;
  onForget: (sessionId: string) => void;
}

/** When a session was made, in the web view's own locale and time zone. */
function shownTime(seconds: number): string {
  return new Date(seconds * 1000).toLocaleString();
}

// A card changes only with its session and `working`: a dialog opening over a
// hundred cards does not make them again.
export const SessionCard = memo(function SessionCard({
  session,
  working,
  onPreviewUndo,
  onForget,
}: SessionCardProps) {
  const [open, setOpen] = useState(false);
  return (
    <article className="session">
      <div className="session-header">
        <span className="location-icon">
          <FolderOpen size={18} />
        </span>
        <div>
          <h2>{baseName(session.source)}</h2>
          <div className="path">{session.source}</div>
          <small>{`${shownTime(session.created)} · ${session.state}`}</small>
        </div>
        <div className="session-actions">
          <button
            type="button"
            className="primary"
            disabled={session.recoverable === 0 || working}
            onClick={() => onPreviewUndo(session.id)}
          >
            <RotateCcw size={16} />
            Preview undo
          </button>
          <button
            type="button"
            className="icon-button"
            aria-label={`Forget session ${session.id}`}
            disabled={working}
            onClick={() => onForget(session.id)}
          >
            <Trash2 size={17} />
          </button>
        </div>
      </div>
      <div className="session-stats">
        {(
          [
            [session.moved, "moved"],
            [session.skipped, "skipped"],
            [session.unchanged, "unchanged"],
            [session.failed, "failed"],
            [session.undone, "restored"],
          ] as const
        ).map(([count, word]) => (
          <span key={word}>
            <strong>{count}</strong> {word}
          </span>
        ))}
      </div>
      {/* The entries are fetched and made into blocks only once the reader opens the list. */}
      <details onToggle={(event) => setOpen(event.currentTarget.open)}>
        <summary>File-by-file results</summary>
        {open && <HistoryFiles session={session} />}
      </details>
    </article>
  );
});
