import { describe, expect, it } from "vitest";
import { versionText } from "./version-text";

describe("versionText", () => {
  it.each([
    ["0.1.0-rc.2", "0.1.0 · RC 2"],
    ["1.0.0", "1.0.0"],
    ["2.3.4-beta", "2.3.4 · BETA"],
    ["0.1.0-rc.2+build.7", "0.1.0 · RC 2"],
  ])("%s reads %s", (version, text) => {
    expect(versionText(version)).toBe(text);
  });

  it.each(["0.1", "v0.1.0", "0.1.0-", ""])("refuses %j, so a broken configuration stops the build", (version) => {
    expect(() => versionText(version)).toThrow(/not a semantic version/);
  });
});
