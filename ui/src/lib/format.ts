import { demoMode } from "./backend";

const KB = 1024;
const MB = 1024 * 1024;
const GB = 1024 * 1024 * 1024;

/**
 * A byte count for people: one decimal for MB and GB, whole KB, plain bytes
 * below that. Halves round upward (toFixed picks the larger of two equally
 * near values, and the quotients by powers of two are exact).
 */
export function formatSize(bytes: number): string {
  if (bytes >= GB) return `${(bytes / GB).toFixed(1)} GB`;
  if (bytes >= MB) return `${(bytes / MB).toFixed(1)} MB`;
  if (bytes >= KB) return `${Math.round(bytes / KB)} KB`;
  return `${bytes} B`;
}

/**
 * How the shown paths separate their folders: the core's paths are this
 * system's, where only "/" does (a backslash is an ordinary character of a
 * name); the demo's sample paths are Windows ones, where either slash does.
 */
export type PathStyle = "posix" | "windows";

export const pathStyle: PathStyle = demoMode ? "windows" : "posix";

const separators: Record<PathStyle, readonly string[]> = { posix: ["/"], windows: ["\\", "/"] };

/** The last name of a path; "C:\\" gives "C:" in the Windows style. */
export function baseName(path: string, style: PathStyle = pathStyle): string {
  let pieces = [path];
  for (const separator of separators[style]) pieces = pieces.flatMap((piece) => piece.split(separator));
  return pieces.filter((piece) => piece !== "").at(-1) ?? path;
}

/**
 * A destination as the preview shows it: relative to the previewed folder
 * when it lies inside it, else in full.
 */
export function shownDestination(destination: string, folder: string, style: PathStyle = pathStyle): string {
  for (const separator of separators[style]) {
    const prefix = folder + separator;
    if (destination.startsWith(prefix)) return destination.slice(prefix.length);
  }
  return destination;
}
