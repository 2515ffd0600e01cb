import { ArrowRight, History, RotateCcw } from "lucide-react";
import { useCallback, useLayoutEffect, useRef } from "react";
import type { HistorySession } from "./history-entries";
import { SessionCard } from "./session-card";

interface HistoryPageProps {
  sessions: readonly HistorySession[];
  working: boolean;
  onRefresh: () => void;
  onPreviewUndo: (sessionId: string) => void;
  onForget: (sessionId: string) => void;
  onHome: () => void;
}

export function HistoryPage({
  sessions,
  working,
  onRefresh,
  onPreviewUndo,
  onForget,
  onHome,
}: HistoryPageProps) {
  // The cards get handlers that stay the same from one render to the next
  // and call the latest ones, so that only a card whose session changed is
  // made again.
  const latest = useRef({ onPreviewUndo, onForget });
  useLayoutEffect(() => {
    latest.current = { onPreviewUndo, onForget };
  });
  const previewUndo = useCallback((id: string) => latest.current.onPreviewUndo(id), []);
  const forget = useCallback((id: string) => latest.current.onForget(id), []);
  return (
    <>
      <div className="page-heading">
        <div>
          <h1>History &amp; undo</h1>
          <p>Every session, with a way back when the files haven’t changed.</p>
        </div>
        <button type="button" disabled={working} onClick={onRefresh}>
          <RotateCcw size={16} />
          Refresh
        </button>
      </div>
      {sessions.length > 0 ? (
        sessions.map((session, i) => (
          <SessionCard
            key={`${i}:${session.id}`}
            session={session}
            working={working}
            onPreviewUndo={previewUndo}
            onForget={forget}
          />
        ))
      ) : (
        <div className="empty-state">
          <History size={38} />
          <h2>A clean slate.</h2>
          <p>
            Your organization sessions will appear here.
            <br />
            Preview a folder to get started.
          </p>
          <button type="button" className="primary" onClick={onHome}>
            Choose a folder
            <ArrowRight size={16} />
          </button>
        </div>
      )}
    </>
  );
}
