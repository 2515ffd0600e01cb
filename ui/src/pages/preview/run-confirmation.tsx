import { ArrowRight, FolderOpen } from "lucide-react";
import type { PlanWording } from "./wording";

interface RunConfirmationProps {
  wording: PlanWording;
  count: number;
  onKeepReviewing: () => void;
  onConfirm: () => void;
}

export function RunConfirmation({ wording, count, onKeepReviewing, onConfirm }: RunConfirmationProps) {
  return (
    <>
      <div className="dialog-icon">
        <FolderOpen size={28} />
      </div>
      <h2 id="dialog-title">{wording.confirmTitle}</h2>
      <p>
        {count} files will move to the exact destinations in your preview. Zelk will skip any file that
        changed or whose destination is now occupied.
      </p>
      <p className="muted">
        A recovery journal is saved before each move. Keep Zelk open until the operation finishes.
      </p>
      <div className="button-row">
        <button type="button" onClick={onKeepReviewing}>
          Keep reviewing
        </button>
        <button type="button" className="primary" onClick={onConfirm}>
          {wording.confirmButton}
          <ArrowRight size={16} />
        </button>
      </div>
    </>
  );
}
