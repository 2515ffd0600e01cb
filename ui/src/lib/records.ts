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

/** What the planner or a replayed journal says about one file. */
export type EntryStatus =
  | "ready"
  | "skipped"
  | "unchanged"
  | "pending"
  | "moved"
  | "undone"
  | "undoSkipped"
  | "excluded"
  | (string & {});

export interface Entry {
  id: number;
  name: string;
  source: string;
  destination: string | null;
  category: string;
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

export interface SessionSummary {
  id: string;
  source: string;
  /** Seconds since 1970; 0 for a damaged journal. */
  created: number;
  state: string;
  moved: number;
  skipped: number;
  unchanged: number;
  failed: number;
  undone: number;
  recoverable: number;
  entries: Entry[];
}

export interface Progress {
  busy: boolean;
  phase: string;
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
