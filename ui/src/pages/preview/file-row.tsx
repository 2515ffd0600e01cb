import { ArrowRight, File } from "lucide-react";
import { memo } from "react";
import { formatSize, shownDestination } from "../../lib/format";
import type { Entry } from "../../lib/records";

interface FileRowProps {
  entry: Entry;
  folder: string;
  selected: boolean;
  onToggle: (id: number, include: boolean) => void;
}

// The same for every row: React passes over an unchanged element, so the
// icons are not drawn again for every page of fifty rows.
const fileIcon = <File size={13} />;
const arrowIcon = <ArrowRight size={12} />;

/** One entry of the preview table. */
export const FileRow = memo(function FileRow({ entry, folder, selected, onToggle }: FileRowProps) {
  const ready = entry.status === "ready";
  return (
    <tr className={ready ? undefined : "staying"}>
      <td>
        <input
          type="checkbox"
          aria-label={`Include ${entry.name}`}
          checked={selected}
          disabled={!ready}
          onChange={(event) => onToggle(entry.id, event.target.checked)}
        />
      </td>
      <td>
        <div className="file-name">
          {fileIcon}
          <strong>{entry.name}</strong>
        </div>
        <span className="file-detail" title={entry.source}>
          {entry.source}
        </span>
      </td>
      <td>
        {ready ? (
          <>
            <div className="destination" title={entry.destination ?? undefined}>
              {arrowIcon}
              <span>{entry.destination === null ? "" : shownDestination(entry.destination, folder)}</span>
            </div>
            <span className="file-detail">
              {entry.reason}
              {entry.collision && " · Renamed to avoid a collision"}
              {!selected && " · Excluded by you"}
            </span>
          </>
        ) : (
          <>
            <strong className="status-label">{entry.status === "unchanged" ? "Unchanged" : "Skipped"}</strong>
            <span className="file-detail">{entry.reason}</span>
          </>
        )}
      </td>
      <td className="size">{formatSize(entry.size)}</td>
    </tr>
  );
});
