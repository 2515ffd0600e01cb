// Journals as the core writes them, for tests and figures that need a
// history of a given size without running that many moves: the plan line,
// "start", an intent and a "moved" line for each file moved, and the finish.
import { writeFileSync } from "node:fs";
import path from "node:path";

const source = "/home/ada/Downloads";
const event = (kind, index = null, message = "") => JSON.stringify({ kind, index, message, directories: [] });

/**
 * Writes session `number` into the history folder: `files` planned entries,
 * named by `name`, of which the first `moved` moved, ended by `finish`.
 * Returns the session's id; a higher number is a newer session.
 */
export function writeJournal(history, { number, files, moved, finish, name }) {
  const id = `4242-${1_700_000_000_000_000_000n + BigInt(number)}`;
  const planEntries = [];
  for (let i = 0; i < files; i++) {
    const file = name(i);
    planEntries.push(
      JSON.stringify({
        id: i,
        name: file,
        source: `${source}/${file}`,
        destination: `${source}/Documents/${file}`,
        category: "Documents",
        reason: "Quick tidy · Documents",
        status: "ready",
        identity: { volume: 66305, index: 1_000_000 + i, size: 2500 + i, modified: 1_700_000_000 + i },
        size: 2500 + i,
        collision: false,
      }),
    );
  }
  const lines = [
    `{"id":"${id}","source":"${source}","created":${1_700_000_000 + number},` +
      `"entries":[${planEntries.join(",")}],"folders":3,"preset":null,"undoSession":null}`,
    event("start"),
  ];
  for (let i = 0; i < moved; i++) lines.push(event("intent", i), event("moved", i, "Moved"));
  lines.push(event("finish", null, finish));
  writeFileSync(path.join(history, `${id}.jsonl`), lines.join("\n") + "\n");
  return id;
}
