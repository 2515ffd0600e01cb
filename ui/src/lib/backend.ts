import type {
  Category,
  Entry,
  EntrySlice,
  Plan,
  Preset,
  Progress,
  SessionListing,
  SessionSummary,
  Settings,
  StartupData,
} from "./records";

/** The core's commands: the arguments each takes and what it answers. */
export interface Commands {
  bootstrap: { args: Record<string, never>; answer: StartupData };
  save_settings: { args: { settings: Settings }; answer: null };
  preview: { args: { source: string; preset: Preset | null }; answer: Plan };
  preview_undo: { args: { sessionId: string }; answer: Plan };
  execute: { args: { planId: string; included: number[] }; answer: null };
  progress: { args: Record<string, never>; answer: Progress };
  cancel: { args: Record<string, never>; answer: null };
  history: { args: Record<string, never>; answer: SessionSummary[] };
  history_sessions: { args: Record<string, never>; answer: SessionListing[] };
  session_entries: { args: { sessionId: string; start: number; count: number }; answer: EntrySlice };
  forget_session: { args: { sessionId: string }; answer: null };
  reveal: { args: { path: string }; answer: null };
}

export type Command = keyof Commands;
export type CommandArgs<C extends Command> = Commands[C]["args"];
export type CommandAnswer<C extends Command> = Commands[C]["answer"];

/** Arguments may be left out only by the commands that take none. */
export type ArgsParameter<C extends Command> =
  Record<string, never> extends CommandArgs<C> ? [args?: CommandArgs<C>] : [args: CommandArgs<C>];

/**
 * The window shell's bridge: resolves with the parsed JSON answer, rejects
 * with the refusal's plain text.
 */
export interface ShellBridge {
  invoke(command: string, args: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    __ZELK_IPC__?: ShellBridge;
  }
}

// Decided once, when the script starts, for the page's whole life.
const bridge: ShellBridge | undefined = "__ZELK_IPC__" in window ? window.__ZELK_IPC__ : undefined;

/** True when the page runs outside the window, against sample files. */
export const demoMode = bridge === undefined;

/** The text a failed call carries: the core's refusal word for word. */
export function failureText(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return failure.message;
  return String(failure);
}

let demo: DemoBackend | undefined;

/** Sends one command to the core, or to the sample imitation in demo mode. */
export function callBackend<C extends Command>(
  command: C,
  ...[args]: ArgsParameter<C>
): Promise<CommandAnswer<C>> {
  const payload = args ?? {};
  if (bridge) return bridge.invoke(command, payload) as Promise<CommandAnswer<C>>;
  demo ??= createDemoBackend(window.localStorage);
  return demo.call(command, payload as CommandArgs<C>);
}

/** The demo's stand-in for a chosen folder. */
export const demoPickedFolder = "C:\\Users\\You\\Projects";

/** Asks for a folder with the system's dialog; null when the user cancels. */
export async function pickFolder(): Promise<string | null> {
  if (!bridge) return demoPickedFolder;
  const chosen = await bridge.invoke("plugin:dialog|open", {
    options: { directory: true, multiple: false, title: "Choose a folder to organize" },
  });
  return typeof chosen === "string" ? chosen : null;
}

// ---------------------------------------------------------------------------
// Demo mode: an in-page imitation of the core over twelve sample files.

export const demoSettingsKey = "zelk-demo-settings";
export const demoDownloads = "C:\\Users\\You\\Downloads";
export const demoDelayMs = 100;

const demoFiles: ReadonlyArray<readonly [name: string, category: Category, size: number]> = [
  ["summer-at-the-lake.jpg", "Images", 3_840_000],
  ["September invoice.pdf", "Documents", 241_000],
  ["weekend-playlist.mp3", "Audio", 8_100_000],
  ["brand-assets.zip", "Archives", 13_400_000],
  ["notes from Tuesday.txt", "Documents", 2_048],
  ["screen-recording.mp4", "Videos", 41_800_000],
  ["installer.exe", "Applications", 72_400_000],
  ["portrait.png", "Images", 1_800_000],
  ["readme", "Other", 1_400],
  ["report.xlsx", "Documents", 89_000],
  ["photo.jpg.crdownload", "Other", 192_000],
  ["moodboard.webp", "Images", 791_000],
];

const demoPartialDownload = 10;

export function defaultSettings(): Settings {
  return { schemaVersion: 1, presets: [], recent: [], theme: "light", defaultMode: "quick" };
}

export interface DemoBackend {
  call<C extends Command>(command: C, args: CommandArgs<C>): Promise<CommandAnswer<C>>;
}

const nowSeconds = () => Math.floor(Date.now() / 1000);

function demoPlan(source: string): Plan {
  const entries: Entry[] = demoFiles.map(([name, category, size], id) => ({
    id,
    name,
    source: `${source}\\${name}`,
    destination: `${source}\\${category}\\${name}`,
    category,
    ...(id === demoPartialDownload
      ? { reason: "Partial download or temporary file", status: "skipped" }
      : { reason: `Quick tidy · ${category}`, status: "ready" }),
    identity: null,
    size,
    collision: false,
  }));
  return {
    id: "demo",
    source,
    created: nowSeconds(),
    entries,
    folders: 3,
    preset: null,
    undoSession: null,
  };
}

/** Sessions as `history_sessions` lists them: their counts, not their entries. */
export function sessionListings(sessions: readonly SessionSummary[]): SessionListing[] {
  return sessions.map(({ entries, ...listed }) => ({ ...listed, entryCount: entries.length }));
}

/** A `session_entries` answer out of whole sessions; an unknown session is refused. */
export function entrySlice(
  sessions: readonly SessionSummary[],
  { sessionId, start, count }: CommandArgs<"session_entries">,
): EntrySlice {
  const session = sessions.find((candidate) => candidate.id === sessionId);
  if (!session) throw "Invalid session identifier";
  return { total: session.entries.length, start, entries: session.entries.slice(start, start + count) };
}

/** The imitation, keeping its plan, sessions and run for the page's life. */
export function createDemoBackend(storage: Storage): DemoBackend {
  let plan: Plan | undefined;
  let sessions: SessionSummary[] = [];
  let counter = 0;
  let running = false;
  let selected: number[] = [];

  function progress(): Progress {
    if (running) counter += 3;
    const total = selected.length;
    const done = counter >= total;
    if (done && running) {
      running = false;
      const ids = new Set(selected);
      const entries = (plan?.entries ?? [])
        .filter((entry) => ids.has(entry.id))
        .map((entry): Entry => ({ ...entry, status: "moved" }));
      sessions = [
        {
          id: "demo",
          source: demoDownloads,
          created: nowSeconds(),
          state: "complete",
          moved: total,
          skipped: 1,
          unchanged: 0,
          failed: 0,
          undone: 0,
          recoverable: total,
          entries,
        },
      ];
    }
    const processed = Math.min(counter, total);
    return {
      busy: running,
      phase: done ? "complete" : running ? "organizing" : "cancelled",
      total,
      completed: processed,
      moved: processed,
      skipped: 0,
      failed: 0,
      current: "September invoice.pdf",
      destination: demoDownloads,
      sessionId: "demo",
      error: "",
    };
  }

  function answer(command: Command, args: Record<string, unknown>): unknown {
    switch (command) {
      case "bootstrap": {
        const stored = storage.getItem(demoSettingsKey);
        return {
          downloads: demoDownloads,
          desktop: demoDownloads.replace("Downloads", "Desktop"),
          settings: stored === null ? defaultSettings() : (JSON.parse(stored) as Settings),
          data_path: "Demo only — no files are accessed",
        } satisfies StartupData;
      }
      case "save_settings":
        storage.setItem(demoSettingsKey, JSON.stringify(args.settings));
        return null;
      case "preview":
        plan = demoPlan(String(args.source));
        return plan;
      case "preview_undo": {
        // With no session left there is nothing to restore: an empty undo plan.
        const base = plan ?? demoPlan(demoDownloads);
        plan = {
          ...base,
          undoSession: "demo",
          entries: (sessions[0]?.entries ?? []).map((entry) => ({
            ...entry,
            source: entry.destination ?? entry.source,
            destination: entry.source,
            status: "ready",
            reason: "Restore to the original folder",
          })),
        };
        return plan;
      }
      case "execute":
        selected = [...(args.included as number[])];
        counter = 0;
        running = true;
        return null;
      case "progress":
        return progress();
      case "cancel":
        running = false;
        return null;
      case "history":
        return sessions;
      case "history_sessions":
        return sessionListings(sessions);
      case "session_entries":
        return entrySlice(sessions, args as CommandArgs<"session_entries">);
      case "forget_session":
        sessions = [];
        return null;
      case "reveal":
        return null;
    }
  }

  return {
    async call(command, args) {
      await new Promise((resolve) => setTimeout(resolve, demoDelayMs));
      // A copy, so that nothing the page holds shares objects with the demo.
      return structuredClone(answer(command, args as Record<string, unknown>)) as never;
    },
  };
}
