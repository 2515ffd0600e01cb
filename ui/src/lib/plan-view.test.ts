import { describe, expect, test } from "vitest";
import { groupCounts, pageLabel, VisibleEntries, type Filter } from "./plan-view";
import { entryFixture, mixedEntries, planFixture } from "../test/fixtures";

const entries = mixedEntries();

const ids = (filter: Filter, search: string, finder = new VisibleEntries(entries)) =>
  finder.of(filter, search).map((entry) => entry.id);

describe("visible entries", () => {
  test.each<[Filter, string, number[]]>([
    ["All", "", [0, 1, 2, 3, 4]],
    ["Stayed", "", [2, 3]],
    // A category lists its staying files too.
    ["Images", "", [0, 3]],
    ["Audio", "", []],
    ["All", "lake", [0]],
    ["All", "LAKE.jpg", [0]],
    // The reason and the destination are searched as well as the name.
    ["All", "partial download", [2]],
    ["All", "/papers/", [4]],
    ["All", "quick tidy · documents", [1, 4]],
    ["All", "keep scans", [3]],
    // The search is not trimmed: one space is in every joined text.
    ["All", " ", [0, 1, 2, 3, 4]],
    ["All", " invoice", []],
    ["Stayed", "scan", [3]],
    ["Stayed", "lake", []],
    ["Images", "pdf", []],
    // One entry's end and the next one's start are not one text.
    ["All", "lake.jpg\0invoice", []],
    ["All", "lake.jpg invoice", []],
  ])("filter %j, search %j", (filter, search, expected) => {
    expect(ids(filter, search)).toEqual(expected);
    // The search text joined ahead of the first search answers the same.
    const prepared = new VisibleEntries(entries);
    prepared.prepareSearch();
    expect(ids(filter, search, prepared)).toEqual(expected);
  });

  // A finder keeps what it gathered for one question: a kept answer must not
  // leak into the next question's.
  test("asked in turn, answers as a fresh finder does", () => {
    const finder = new VisibleEntries(entries);
    const steps: Array<[Filter, string]> = [
      ["All", "pa"],
      ["All", "paper"],
      // Shorter again: "partial download" is back.
      ["All", "pa"],
      // The same search under another filter.
      ["Stayed", "pa"],
      ["Stayed", "p"],
      ["Images", "p"],
      ["All", "P"],
      ["All", "Pa"],
      ["All", ""],
      ["All", "partial"],
    ];
    for (const [filter, search] of steps) {
      expect(ids(filter, search, finder), `${filter} ${search}`).toEqual(ids(filter, search));
    }
  });
});

describe("a search before the search texts are all made", () => {
  // A thousand entries, in both looks of names, some staying and some with no
  // destination; the texts are made 256 entries at a time below.
  const many = Array.from({ length: 1000 }, (_, id) =>
    entryFixture(id, {
      name: id % 2 === 0 ? `Photo-${id}.JPG` : `scan-${id}.pdf`,
      category: id % 2 === 0 ? "Images" : "Documents",
      ...(id % 7 === 0 ? { status: "skipped", reason: "Partial download", destination: null } : {}),
    }),
  );
  // What the table must list, by the plain rule: the joined, lower-cased
  // name, reason and destination hold the lower-cased search.
  const expected = (filter: Filter, search: string) =>
    many
      .filter((entry) =>
        filter === "All" ? true : filter === "Stayed" ? entry.status !== "ready" : entry.category === filter,
      )
      .filter((entry) =>
        [entry.name, entry.reason, entry.destination ?? []]
          .flat()
          .join(" ")
          .toLowerCase()
          .includes(search.toLowerCase()),
      )
      .map((entry) => entry.id);

  test.each<[Filter, string]>([
    // Entries on both sides of the part made so far.
    ["All", "photo-4"],
    // Only in the part not made yet, and across the last slice's end.
    ["All", "scan-999.pdf"],
    ["All", "photo-510.jpg"],
    ["All", "scan-511"],
    ["All", "PHOTO-2"],
    ["Images", "-9"],
    ["Stayed", "partial download"],
    ["Documents", "quick tidy · documents /home/ada/downloads/documents/scan-7"],
    ["All", "no such file"],
  ])("filter %j, search %j", (filter, search) => {
    const finder = new VisibleEntries(many);
    // Two slices, stopped at their first chance: 512 of the 1,000 made.
    expect(finder.prepareSearch(() => true)).toBe(false);
    expect(finder.prepareSearch(() => true)).toBe(false);
    expect(ids(filter, search, finder)).toEqual(expected(filter, search));
    // The search made the rest; nothing is left to slice, and asking again
    // finds each entry once.
    expect(finder.prepareSearch(() => true)).toBe(true);
    expect(ids(filter, search, finder)).toEqual(expected(filter, search));
  });
});

test("groups count only ready entries, in the fixed category order", () => {
  expect(groupCounts(planFixture(entries))).toEqual([
    { category: "Images", count: 1 },
    { category: "Documents", count: 2 },
  ]);
});

test.each([
  [0, 120, "1–50 of 120"],
  [50, 120, "51–100 of 120"],
  [100, 120, "101–120 of 120"],
  [0, 51, "1–50 of 51"],
  [50, 51, "51–51 of 51"],
  [0, 1, "1–1 of 1"],
  [0, 0, "0 files"],
])("first row %d of %d visible reads %j", (firstRow, visible, label) => {
  expect(pageLabel(firstRow, visible)).toBe(label);
});
