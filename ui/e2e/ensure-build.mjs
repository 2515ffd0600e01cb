// Builds the page when dist is missing or older than any of its sources, so
// that the browser tests never run against a stale build.
import { spawnSync } from "node:child_process";
import { readdirSync, statSync } from "node:fs";
import path from "node:path";
import { distDir, uiDir } from "./harness.mjs";

function newestChange(entry) {
  const info = statSync(entry);
  if (!info.isDirectory()) return info.mtimeMs;
  return readdirSync(entry).reduce(
    (newest, name) => Math.max(newest, newestChange(path.join(entry, name))),
    0,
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
  console.log("e2e: building the page first");
  const build = spawnSync("npm", ["run", "--silent", "build"], { cwd: uiDir, stdio: "inherit" });
  if (build.status !== 0) process.exit(build.status ?? 1);
}
