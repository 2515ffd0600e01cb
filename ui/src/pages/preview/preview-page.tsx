import { Check, CircleCheck, FolderOpen, RotateCcw, Search, ShieldCheck, X } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef } from "react";
import { baseName } from "../../lib/format";
import {
  groupCounts,
  isReady,
  pageLabel,
  pageSize,
  prepareSearchInSlices,
  readyIds,
  VisibleEntries,
  type Filter,
} from "../../lib/plan-view";
import { isUndoPlan, type Plan } from "../../lib/records";
import { FileRow } from "./file-row";
import { planWording } from "./wording";

interface PreviewPageProps {
  plan: Plan;
  selection: ReadonlySet<number>;
  filter: Filter;
  search: string;
  firstRow: number;
  working: boolean;
  onSelectionChange: (selection: Set<number>) => void;
  onFilterChange: (filter: Filter) => void;
  onSearchChange: (search: string) => void;
  onFirstRowChange: (firstRow: number) => void;
  onRun: () => void;
}

export function PreviewPage({
  plan,
  selection,
  filter,
  search,
  firstRow,
  working,
  onSelectionChange,
  onFilterChange,
  onSearchChange,
  onFirstRowChange,
  onRun,
}: PreviewPageProps) {
  const wording = planWording(plan);
  // Worked out once per plan, filter and search, so that a plan of many
  // thousands of entries stays quick to filter, search and page through.
  const ready = useMemo(() => readyIds(plan), [plan]);
  const groups = useMemo(() => groupCounts(plan), [plan]);
  const stayingCount = useMemo(() => plan.entries.filter((entry) => !isReady(entry)).length, [plan]);
  const finder = useMemo(() => new VisibleEntries(plan.entries), [plan]);
  const visible = useMemo(() => finder.of(filter, search), [finder, filter, search]);
  // The search texts of a new plan are made once its first page is on the
  // screen (two frames on), in slices, between which the page answers: the
  // first click after a large preview does not wait for them.
  useEffect(() => {
    let frame = 0;
    let stop = () => {};
    frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => {
        stop = prepareSearchInSlices(finder);
      });
    });
    return () => {
      cancelAnimationFrame(frame);
      stop();
    };
  }, [finder]);
  const rows = visible.slice(firstRow, firstRow + pageSize);
  // Other rows start at the table's top: the scroll position kept from the
  // rows before would leave the first of them out of view. Done before the
  // frame is painted, so no frame shows the new rows scrolled.
  const scroller = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (scroller.current) scroller.current.scrollTop = 0;
  }, [plan, filter, search, firstRow]);

  const toggle = useCallback(
    (id: number, include: boolean) => {
      const next = new Set(selection);
      if (include) next.add(id);
      else next.delete(id);
      onSelectionChange(next);
    },
    [selection, onSelectionChange],
  );

  const selectedCount = selection.size;
  const allSelected = ready.length > 0 && selectedCount === ready.length;
  const categoryFilter = filter !== "All" && filter !== "Stayed" ? filter : undefined;

  return (
    <>
      <div className="page-heading">
        <div>
          <h1>{wording.heading}</h1>
          <p>{wording.lead}</p>
        </div>
        <span className="pill">
          <ShieldCheck size={13} />
          Nothing moved yet
        </span>
      </div>

      <div className="preview-top">
        <div className="before">
          <h2>
            <FolderOpen size={16} />
            {baseName(plan.source)}
          </h2>
          <span className="path" title={plan.source}>
            {plan.source}
          </span>
          <span className="before-count">
            <strong>{plan.entries.length}</strong> loose files reviewed
          </span>
          <small>{plan.folders} existing folders left alone</small>
        </div>
        <div className="after">
          {ready.length > 0 ? (
            <div className="groups">
              {groups.map(({ category, count }) => (
                <button
                  type="button"
                  key={category}
                  className={filter === category ? "group selected" : "group"}
                  aria-label={`${category}: ${count} files`}
                  aria-pressed={filter === category}
                  onClick={() => onFilterChange(filter === category ? "All" : category)}
                >
                  <strong>{category}</strong>
                  <span>{count}</span>
                </button>
              ))}
            </div>
          ) : (
            <div className="empty-small">
              <CircleCheck size={24} />
              <h2>Already in good shape.</h2>
              <p>No eligible moves in this preview. See the explanations below.</p>
            </div>
          )}
        </div>
      </div>

      <div className="file-panel">
        <div className="file-toolbar">
          <div className="tabs">
            <button
              type="button"
              className={filter === "All" ? "active" : undefined}
              onClick={() => onFilterChange("All")}
            >
              All files <span>{plan.entries.length}</span>
            </button>
            <button
              type="button"
              className={filter === "Stayed" ? "active" : undefined}
              onClick={() => onFilterChange("Stayed")}
            >
              Staying put <span>{stayingCount}</span>
            </button>
            {categoryFilter !== undefined && (
              <button type="button" className="active" onClick={() => onFilterChange("All")}>
                {categoryFilter}
                <X size={12} />
              </button>
            )}
          </div>
          <label className="search">
            <Search size={14} />
            <input
              type="text"
              aria-label="Search files"
              placeholder="Find a file…"
              value={search}
              onChange={(event) => onSearchChange(event.target.value)}
            />
          </label>
        </div>
        <div className="table-scroll" ref={scroller}>
          <table>
            <thead>
              <tr>
                <th>
                  <input
                    type="checkbox"
                    aria-label="Select all eligible files"
                    checked={allSelected}
                    disabled={ready.length === 0}
                    onChange={(event) => onSelectionChange(new Set(event.target.checked ? ready : []))}
                  />
                </th>
                <th>FILE / CURRENT LOCATION</th>
                <th>{wording.destinationHeader}</th>
                <th>SIZE</th>
              </tr>
            </thead>
            <tbody>
              {rows.map((entry, place) => (
                // Keyed by place on the page: a page or filter change rewrites
                // the rows' texts instead of building fifty new rows, which
                // WebKit has to style and lay out from nothing.
                <FileRow
                  key={place}
                  entry={entry}
                  folder={plan.source}
                  selected={selection.has(entry.id)}
                  onToggle={toggle}
                />
              ))}
            </tbody>
          </table>
          {visible.length === 0 && (
            <p className="empty-small">
              {search !== "" ? "No files match your search." : "No files in this group."}
            </p>
          )}
        </div>
        <div className="pagination">
          <span>{pageLabel(firstRow, visible.length)}</span>
          <button
            type="button"
            disabled={firstRow === 0}
            onClick={() => onFirstRowChange(Math.max(0, firstRow - pageSize))}
          >
            Previous
          </button>
          <button
            type="button"
            disabled={firstRow + pageSize >= visible.length}
            onClick={() => onFirstRowChange(firstRow + pageSize)}
          >
            Next
          </button>
        </div>
      </div>

      <div className="sticky-actions">
        <p>
          <strong>{selectedCount} files</strong> ready to {wording.verb}
          <span>· {plan.entries.length - selectedCount} staying put</span>
        </p>
        <button type="button" className="primary" disabled={selectedCount === 0 || working} onClick={onRun}>
          {isUndoPlan(plan) ? <RotateCcw size={17} /> : <Check size={18} />}
          {`${wording.action} ${selectedCount} files`}
        </button>
      </div>
    </>
  );
}
