import type {
  Entry,
  Plan,
  Preset,
  Progress,
  Rule,
  SessionSummary,
  Settings,
  StartupData,
} from "../lib/records";

export function settingsFixture(fields: Partial<Settings> = {}): Settings {
  return { schemaVersion: 1, presets: [], recent: [], theme: "light", defaultMode: "quick", ...fields };
}

export function startupFixture(fields: Partial<StartupData> = {}): StartupData {
  return {
    downloads: "/home/ada/Downloads",
    desktop: "/home/ada/Desktop",
    settings: settingsFixture(),
    data_path: "/home/ada/.local/share/app.brindlewick.zelk",
    interrupted: 0,
    ...fields,
  };
}

export function entryFixture(id: number, fields: Partial<Entry> = {}): Entry {
  const name = fields.name ?? `file-${id}.txt`;
  const category = fields.category ?? "Documents";
  return {
    id,
    name,
    source: `/home/ada/Downloads/${name}`,
    destination: `/home/ada/Downloads/${category}/${name}`,
    category,
    reason: `Quick tidy · ${category}`,
    status: "ready",
    identity: null,
    size: 1000,
    collision: false,
    ...fields,
  };
}

export function planFixture(entries: Entry[], fields: Partial<Plan> = {}): Plan {
  return {
    id: "4242-1700000000000000000",
    source: "/home/ada/Downloads",
    created: 1_700_000_000,
    entries,
    folders: 2,
    preset: null,
    undoSession: null,
    ...fields,
  };
}

/** `count` ready documents, ids from 0. */
export function readyEntries(count: number): Entry[] {
  return Array.from({ length: count }, (_, id) => entryFixture(id));
}

export function ruleFixture(id: string, name: string, fields: Partial<Rule> = {}): Rule {
  return {
    id,
    name,
    enabled: true,
    conditions: [{ kind: "extension", value: "pdf" }],
    destination: "/home/ada/Papers",
    subfolders: "none",
    action: "move",
    ...fields,
  };
}

export function presetFixture(id: string, name: string, fields: Partial<Preset> = {}): Preset {
  return { id, name, rules: [], exclusions: [], schemaVersion: 1, ...fields };
}

export function progressFixture(fields: Partial<Progress> = {}): Progress {
  return {
    busy: false,
    phase: "complete",
    total: 0,
    completed: 0,
    moved: 0,
    skipped: 0,
    failed: 0,
    current: "",
    destination: "",
    sessionId: "4242-1700000000000000000",
    error: "",
    ...fields,
  };
}

export function sessionFixture(fields: Partial<SessionSummary> = {}): SessionSummary {
  return {
    id: "4242-1700000000000000000",
    source: "/home/ada/Downloads",
    created: 1_700_000_000,
    state: "complete",
    moved: 2,
    skipped: 1,
    unchanged: 0,
    failed: 0,
    undone: 0,
    recoverable: 2,
    entries: [
      entryFixture(0, { name: "a.pdf", status: "moved", reason: "Moved" }),
      entryFixture(1, {
        name: "b.tmp",
        status: "skipped",
        reason: "Unavailable or in use: b.tmp",
        destination: null,
      }),
    ],
    ...fields,
  };
}

/** Five entries: two images, two documents and a partial download; two of them stay. */
export function mixedEntries(): Entry[] {
  return [
    entryFixture(0, { name: "Lake.JPG", category: "Images" }),
    entryFixture(1, { name: "invoice.pdf", category: "Documents", collision: true }),
    entryFixture(2, {
      name: "photo.jpg.crdownload",
      category: "Other",
      status: "skipped",
      reason: "Partial download or temporary file",
      destination: null,
    }),
    entryFixture(3, {
      name: "scan.png",
      category: "Images",
      status: "unchanged",
      reason: "Rule: Keep scans",
      destination: null,
    }),
    entryFixture(4, { name: "paper.pdf", category: "Documents", destination: "/home/ada/Papers/paper.pdf" }),
  ];
}
