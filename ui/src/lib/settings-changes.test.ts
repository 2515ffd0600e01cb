import { describe, expect, test } from "vitest";
import { presetFixture, settingsFixture } from "../test/fixtures";
import { withPresetDeleted, withPresetSaved, withRecentFolder } from "./settings-changes";

describe("recent folders", () => {
  test.each([
    ["a new folder goes first", ["/b", "/c"], "/a", ["/a", "/b", "/c"]],
    ["a known folder moves to the front", ["/b", "/a", "/c"], "/a", ["/a", "/b", "/c"]],
    ["the first folder stays first", ["/a", "/b"], "/a", ["/a", "/b"]],
    ["texts are compared exactly", ["/A", "/a/"], "/a", ["/a", "/A", "/a/"]],
    [
      "a ninth folder drops the oldest",
      ["/2", "/3", "/4", "/5", "/6", "/7", "/8", "/9"],
      "/1",
      ["/1", "/2", "/3", "/4", "/5", "/6", "/7", "/8"],
    ],
  ])("%s", (_, recent, folder, expected) => {
    const settings = settingsFixture({ recent, theme: "dark", defaultMode: "p1" });
    expect(withRecentFolder(settings, folder)).toEqual({ ...settings, recent: expected });
  });
});

describe("presets", () => {
  const one = presetFixture("p1", "Papers");
  const two = presetFixture("p2", "Photos");

  test("a saved preset replaces its old version and goes last", () => {
    const settings = settingsFixture({ presets: [one, two], recent: ["/x"] });
    const edited = { ...one, name: "Papers 2" };
    expect(withPresetSaved(settings, edited)).toEqual({ ...settings, presets: [two, edited] });
  });

  test.each([
    ["the default falls back to the quick tidy", "p1", "quick"],
    ["another default stays", "p2", "p2"],
  ])("deleting a preset: %s", (_, defaultMode, expected) => {
    const settings = settingsFixture({ presets: [one, two], defaultMode });
    expect(withPresetDeleted(settings, "p1")).toEqual({ ...settings, presets: [two], defaultMode: expected });
  });
});
