import { CircleCheck, FolderOpen, History, Layers, RotateCcw } from "lucide-react";
import type { Plan, Progress } from "../../lib/records";
import { outcomeCounts, outcomeHeading } from "./outcome";

/** The platform's own name for "show the folder in the file manager". */
const showFolderText = "Show in file manager";

interface ActivityPageProps {
  /** A run is under way; once it is over the outcome shows, whatever loads next. */
  running: boolean;
  /** The run restores a session's files (known from its plan, or from its phase). */
  undo: boolean;
  progress: Progress | undefined;
  /** The plan that was run; absent for a run that a reloaded page found going on. */
  plan: Plan | undefined;
  selection: ReadonlySet<number>;
  onStop: () => void;
  onHistory: () => void;
  onPreviewUndo: (sessionId: string) => void;
  onHome: () => void;
  onShowFolder: () => void;
}

export function ActivityPage({
  running,
  undo,
  progress,
  plan,
  selection,
  onStop,
  onHistory,
  onPreviewUndo,
  onHome,
  onShowFolder,
}: ActivityPageProps) {
  const total = progress?.total ?? selection.size;
  const barMax = progress?.total || selection.size || 1;
  const counts = outcomeCounts(progress, plan, selection);
  const sessionId = progress?.sessionId ?? "";
  const announcement = running
    ? "File operation in progress. Stop safely is available."
    : `File operation ${progress?.phase ?? ""}. ${progress?.moved ?? 0} files processed successfully.`;

  return (
    <div className="activity">
      {/* Each announcement is a new element in the region: WebKitGTK tells
          screen readers of what is added to a live region, not of its text
          changing in place. */}
      <div className="sr-only" role="status" aria-live="polite">
        <div key={announcement}>{announcement}</div>
      </div>
      <div className="activity-symbol">{running ? <Layers size={30} /> : <CircleCheck size={30} />}</div>
      <h1>{running ? "Organizing…" : outcomeHeading(progress?.phase, undo)}</h1>
      <p>
        {running
          ? "Your approved files are being moved. You can stop after the current file."
          : "Review the results below. Session history keeps the details and recovery options."}
      </p>

      <div className="progress-box">
        <div className="progress-label">
          <strong>{`${progress?.completed ?? 0} of ${total} processed`}</strong>
          <span>{progress ? progress.phase : "Preparing"}</span>
        </div>
        <progress aria-label="File operation progress" value={progress?.completed ?? 0} max={barMax} />
        <div className="current-file">{progress ? progress.current : "Preparing recovery records…"}</div>
        <div className="path">{progress?.destination ?? ""}</div>
      </div>

      {!running && (
        <div className="result-counts">
          <div>
            <strong>{counts.moved}</strong>
            <span>{undo ? "Restored" : "Moved"}</span>
          </div>
          <div>
            <strong>{counts.skipped}</strong>
            <span>Skipped</span>
          </div>
          <div>
            <strong>{counts.unchanged}</strong>
            <span>Unchanged</span>
          </div>
          <div>
            <strong>{counts.failed}</strong>
            <span>Failed</span>
          </div>
        </div>
      )}

      <div className="button-row centered">
        {running ? (
          <button type="button" onClick={onStop}>
            Stop safely
          </button>
        ) : (
          <>
            <button type="button" onClick={onHistory}>
              <History size={17} />
              View session details
            </button>
            {!undo && sessionId !== "" && (
              <button type="button" className="primary" onClick={() => onPreviewUndo(sessionId)}>
                <RotateCcw size={17} />
                Preview undo
              </button>
            )}
            <button type="button" onClick={onHome}>
              Organize another folder
            </button>
            {plan !== undefined && (
              <button type="button" onClick={onShowFolder}>
                <FolderOpen size={17} />
                {showFolderText}
              </button>
            )}
          </>
        )}
      </div>
    </div>
  );
}
