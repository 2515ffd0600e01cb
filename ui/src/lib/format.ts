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

/** The last name of a path, whichever slash it uses; "C:\" gives "C:". */
export function baseName(path: string): string {
  const pieces = path.split(/[\\/]/).filter((piece) => piece !== "");
  return pieces.at(-1) ?? path;
}

/**
 * A destination as the preview shows it: relative to the previewed folder
 * when it lies inside it, else in full. Core paths use "/", the demo's "\".
 */
export function shownDestination(destination: string, folder: string): string {
  for (const separator of ["\\", "/"]) {
    const prefix = folder + separator;
    if (destination.startsWith(prefix)) return destination.slice(prefix.length);
  }
  return destination;
}
