// Builds the page when dist is missing or older than any of its sources, so
// that the browser tests never run against a stale build, and `make` builds
// it again only when something changed.
import { spawnSync } from "node:child_process";
import { readdirSync, statSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

// Not from the browser harness, whose loading of the browser driver alone
// would double the time of a build that has nothing to do.
const uiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const distDir = path.join(uiDir, "dist");

function newestChange(entry) {
  const info = statSync(entry);
  if (!info.isDirectory()) return info.mtimeMs;
  // A folder's own time is that of the last name added to it or taken away.
  return readdirSync(entry).reduce(
    (newest, name) => Math.max(newest, newestChange(path.join(entry, name))),
    info.mtimeMs,
  );
}

function builtAt() {
  try {
    return statSync(path.join(distDir, "index.html")).mtimeMs;
  } catch {
    return -1;
  }
}

// The configuration gives the page its version text.
const sources = [
  "src",
  "index.html",
  "vite.config.ts",
  "tsconfig.json",
  "package.json",
  "package-lock.json",
  "../config/zelk.json",
];
const newestSource = Math.max(...sources.map((name) => newestChange(path.join(uiDir, name))));

if (builtAt() < newestSource) {
  console.log("ui: building the page (missing, or older than its sources)");
  const build = spawnSync("npm", ["run", "--silent", "build"], { cwd: uiDir, stdio: "inherit" });
  if (build.status !== 0) process.exit(build.status ?? 1);
}
