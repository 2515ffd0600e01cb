import type { Entry, SessionListing } from "../../lib/records";

/** What the history page shows of one entry of a session. */
export interface HistoryEntry {
  id: number;
  name: string;
  status: string;
  reason: string;
  source: string;
  destination: string | null;
}

/**
 * A session as the history page keeps it: its counts only. Its entries are
 * fetched a slice at a time, once its list is opened.
 */
export type HistorySession = SessionListing;

// Entries per joined text: a session's texts stay well under the longest
// text an engine can hold, however many entries it has.
const entriesPerPart = 4096;
// The texts each entry keeps: name, status, reason, source, destination.
const fieldCount = 5;

/**
 * Some of a session's entries, kept as a few long texts and their offsets
 * instead of an object and five texts per entry. As objects they cost the
 * page about a kilobyte each, and every collection of its memory walks
 * them all, while only the few blocks in view ever need them as objects.
 */
export class HistoryEntries {
  readonly length: number;
  private readonly ids: Float64Array;
  // 1 where the entry has no destination (it stays in place).
  private readonly stays: Uint8Array;
  // Per part, its entries' texts joined, and where each text ends.
  private readonly parts: Array<{ text: string; ends: Int32Array }> = [];

  constructor(entries: readonly Entry[]) {
    this.length = entries.length;
    this.ids = new Float64Array(entries.length);
    this.stays = new Uint8Array(entries.length);
    for (let first = 0; first < entries.length; first += entriesPerPart) {
      const count = Math.min(entriesPerPart, entries.length - first);
      const texts: string[] = [];
      const ends = new Int32Array(count * fieldCount);
      let end = 0;
      for (let i = 0; i < count; i++) {
        const entry = entries[first + i]!;
        this.ids[first + i] = entry.id;
        this.stays[first + i] = entry.destination === null ? 1 : 0;
        texts.push(entry.name, entry.status, entry.reason, entry.source, entry.destination ?? "");
        for (let k = texts.length - fieldCount; k < texts.length; k++) {
          end += texts[k]!.length;
          ends[k] = end;
        }
      }
      this.parts.push({ text: texts.join(""), ends });
    }
  }

  at(index: number): HistoryEntry {
    const { text, ends } = this.parts[Math.floor(index / entriesPerPart)]!;
    const base = (index % entriesPerPart) * fieldCount;
    const field = (k: number) => text.slice(base + k === 0 ? 0 : ends[base + k - 1]!, ends[base + k]!);
    return {
      id: this.ids[index]!,
      name: field(0),
      status: field(1),
      reason: field(2),
      source: field(3),
      destination: this.stays[index] === 1 ? null : field(4),
    };
  }
}
