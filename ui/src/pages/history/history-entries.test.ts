import { expect, test } from "vitest";
import { entryFixture } from "../../test/fixtures";
import { HistoryEntries } from "./history-entries";

// Fault to catch: a text read back from the wrong offsets, at a part's edge
// or beside an empty text, shows one entry's name or path under another.
test("a session's entries read back as the core answered them, across the parts they are kept in", () => {
  const entries = Array.from({ length: 9000 }, (_, i) =>
    entryFixture(i * 3 + 1, {
      name: i % 1000 === 0 ? "" : `naïve ${i} → “quoted”\0.pdf`,
      status: i % 2 === 0 ? "moved" : "skipped",
      reason: i % 5 === 0 ? "" : `Reason ${i}`,
      destination: i % 7 === 0 ? null : i % 11 === 0 ? "" : `/home/ada/Downloads/Documents/${i}.pdf`,
    }),
  );
  const kept = new HistoryEntries(entries);
  expect(kept.length).toBe(entries.length);
  for (const i of [0, 1, 7, 11, 4095, 4096, 4097, 8191, 8192, 8999]) {
    const { id, name, status, reason, source, destination } = entries[i]!;
    expect(kept.at(i), `entry ${i}`).toEqual({ id, name, status, reason, source, destination });
  }
  expect(new HistoryEntries([]).length).toBe(0);
});
