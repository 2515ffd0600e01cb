// Whether a Node version lies in an npm `engines` range, for the install step,
// which runs before any npm package is there (so without the semver package)
// and under whatever old Node the system has.
//
//   node scripts/node-satisfies.mjs RANGE   exits 0 when the running Node is in
//                                           RANGE, 1 when not, 2 when RANGE is
//                                           not of the forms below
//
// The forms the page's packages use: sets joined by "||", each set one or more
// comparators ">=X.Y.Z", "^X.Y.Z" or a bare "X.Y.Z", where ".Z" or ".Y.Z" may
// be left out and a "v" may lead the version.
import { fileURLToPath } from "node:url";

function readVersion(text) {
  const match = /^v?(\d+)(?:\.(\d+)(?:\.(\d+))?)?$/.exec(text);
  if (!match) return null;
  const parts = match.slice(1).filter((part) => part !== undefined).map(Number);
  return parts;
}

function compare(a, b) {
  for (let i = 0; i < 3; i++) {
    if ((a[i] ?? 0) !== (b[i] ?? 0)) return (a[i] ?? 0) - (b[i] ?? 0);
  }
  return 0;
}

// A partial version matches every version it is a prefix of.
function hasPrefix(version, prefix) {
  return prefix.every((part, i) => version[i] === part);
}

function comparatorHolds(version, comparator) {
  const match = /^(>=|\^)?\s*(\S+)$/.exec(comparator);
  const bound = match && readVersion(match[2]);
  if (!bound) throw new Error(`unsupported engines range comparator "${comparator}"`);
  switch (match[1]) {
    case ">=":
      return compare(version, bound) >= 0;
    case "^":
      // Zelk's ranges never name a 0.x Node, where "^" would mean less.
      return version[0] === bound[0] && compare(version, bound) >= 0;
    default:
      return hasPrefix(version, bound);
  }
}

export function satisfies(versionText, range) {
  const version = readVersion(versionText);
  if (!version || version.length !== 3) throw new Error(`not a Node version "${versionText}"`);
  return range.split("||").some((set) => {
    const comparators = set.trim().match(/(>=|\^)?\s*[^\s>=^]+/g);
    if (!comparators) throw new Error(`unsupported engines range "${range}"`);
    // Every comparator is checked, so an unreadable one fails loudly even
    // when an earlier one already decided the set.
    return comparators.map((c) => comparatorHolds(version, c.trim())).every(Boolean);
  });
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  try {
    process.exit(satisfies(process.versions.node, process.argv[2] ?? "") ? 0 : 1);
  } catch (error) {
    console.error(`node-satisfies: ${error.message}`);
    process.exit(2);
  }
}
