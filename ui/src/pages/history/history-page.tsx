import { ArrowRight, History, RotateCcw } from "lucide-react";
import type { SessionSummary } from "../../lib/records";
import { SessionCard } from "./session-card";

interface HistoryPageProps {
  sessions: readonly SessionSummary[];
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
            onPreviewUndo={onPreviewUndo}
            onForget={onForget}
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
