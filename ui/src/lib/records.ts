// The records the page exchanges with the core, as the core writes them in
// its JSON answers. Numbers the core keeps as 64-bit integers arrive as
// script numbers; every count and id the page meets stays far below 2^53.

export type Theme = "light" | "dark";

export type ConditionKind =
  "extension" | "contains" | "prefix" | "suffix" | "minSize" | "maxSize" | "older" | "newer";

export type RuleAction = "move" | "leave";

export type Subfolders = "none" | "category" | "date" | "categoryDate";

export interface Condition {
  kind: ConditionKind;
  value: string;
}

export interface Rule {
  id: string;
  name: string;
  enabled: boolean;
  conditions: Condition[];
  destination: string;
  subfolders: Subfolders;
  action: RuleAction;
}

export interface Preset {
  id: string;
  name: string;
  rules: Rule[];
  exclusions: string[];
  schemaVersion: number;
}

export interface Settings {
  schemaVersion: number;
  presets: Preset[];
  recent: string[];
  theme: Theme;
  /** "quick" or the id of a preset, which may no longer exist. */
  defaultMode: string;
}

export interface Identity {
  volume: number;
  index: number;
  size: number;
  modified: number;
}

/**
 * What the planner or a replayed journal says about one file. Replay gives
 * an entry the kind of the last event about it, so "intent" and "undoIntent"
 * stand there only while an interrupted move is not yet settled.
 */
export type EntryStatus =
  | "ready"
  | "skipped"
  | "unchanged"
  | "pending"
  | "intent"
  | "moved"
  | "excluded"
  | "undoIntent"
  | "undone"
  | "undoSkipped"
  | "failed";

export interface Entry {
  id: number;
  name: string;
  source: string;
  destination: string | null;
  category: Category;
  reason: string;
  status: EntryStatus;
  identity: Identity | null;
  size: number;
  collision: boolean;
}

export interface Plan {
  id: string;
  source: string;
  /** Seconds since 1970. */
  created: number;
  entries: Entry[];
  /** Sub-folders of the source that were left alone. */
  folders: number;
  preset: Preset | null;
  /** Set exactly when the plan undoes that session. */
  undoSession: string | null;
}

/** How a session of the history ended, or that it was stopped before its end. */
export type SessionStateWord = "interrupted" | "complete" | "undo complete" | "partial" | "cancelled";

export interface SessionSummary {
  id: string;
  source: string;
  /** Seconds since 1970; 0 for a damaged journal. */
  created: number;
  /**
   * One of the words, or a text of the journal's own: the sentence that says
   * why a journal is damaged ("Damaged journal · ..."), or a finish word that
   * this release does not know, shown as it stands.
   */
  state: SessionStateWord | (string & {});
  moved: number;
  skipped: number;
  unchanged: number;
  failed: number;
  undone: number;
  recoverable: number;
  entries: Entry[];
}

/** A session as `history_sessions` lists it: its counts without its entries. */
export type SessionListing = Omit<SessionSummary, "entries"> & {
  /** How many entries the session holds, fetched with `session_entries`. */
  entryCount: number;
};

/** A stretch of a session's entries, as `session_entries` answers it. */
export interface EntrySlice {
  /** The session's entry count. */
  total: number;
  start: number;
  entries: Entry[];
}

/**
 * Where a run stands: "" before the first run, a working phase, how the last
 * run finished (its session's state), or that it failed.
 */
export type RunPhase =
  | ""
  | "scanning"
  | "preparing"
  | "organizing"
  | "undoing"
  | "complete"
  | "undo complete"
  | "partial"
  | "cancelled"
  | "failed";

export interface Progress {
  busy: boolean;
  phase: RunPhase;
  total: number;
  completed: number;
  moved: number;
  skipped: number;
  failed: number;
  current: string;
  destination: string;
  sessionId: string;
  error: string;
}

export interface StartupData {
  downloads: string;
  desktop: string;
  settings: Settings;
  data_path: string;
  /** Sessions found interrupted at start-up; the demo leaves it out. */
  interrupted?: number;
}

/** The planner's categories, in the order the page lists them. */
export const categories = [
  "Images",
  "Documents",
  "Videos",
  "Audio",
  "Archives",
  "Applications",
  "Other",
] as const;

export type Category = (typeof categories)[number];

export function isUndoPlan(plan: Plan): boolean {
  return plan.undoSession !== null;
}
