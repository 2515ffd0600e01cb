import { describe, expect, test } from "vitest";
import { baseName, formatSize, shownDestination } from "./format";

describe("formatSize", () => {
  test.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1535, "1 KB"],
    [1536, "2 KB"],
    [1048575, "1024 KB"],
    [1048576, "1.0 MB"],
    [1310720, "1.3 MB"], // exactly 1.25 MB: a half rounds up
    [241_000, "235 KB"],
    [72_400_000, "69.0 MB"],
    [1073741823, "1024.0 MB"],
    [1073741824, "1.0 GB"],
    [1610612736, "1.5 GB"],
    [5 * 1024 ** 4, "5120.0 GB"],
  ])("%d bytes read %s", (bytes, shown) => {
    expect(formatSize(bytes)).toBe(shown);
  });
});

describe("baseName", () => {
  test.each([
    ["C:\\", "C:"],
    ["C:\\Users\\You\\Downloads", "Downloads"],
    ["C:\\Users\\You\\Downloads\\", "Downloads"],
    ["/home/ada/Downloads", "Downloads"],
    ["/home/ada/Downloads/", "Downloads"],
    ["/", "/"],
    ["", ""],
    ["report.pdf", "report.pdf"],
  ])("%j gives %j", (path, name) => {
    expect(baseName(path)).toBe(name);
  });
});

describe("shownDestination", () => {
  test.each([
    ["/home/ada/Downloads/Images/a.jpg", "/home/ada/Downloads", "Images/a.jpg"],
    ["C:\\Users\\You\\Downloads\\Images\\a.jpg", "C:\\Users\\You\\Downloads", "Images\\a.jpg"],
    ["/home/ada/Papers/a.pdf", "/home/ada/Downloads", "/home/ada/Papers/a.pdf"],
    // A sibling folder whose name merely starts with the previewed one's.
    ["/home/ada/Downloads2/a.pdf", "/home/ada/Downloads", "/home/ada/Downloads2/a.pdf"],
  ])("%j under %j shows %j", (destination, folder, shown) => {
    expect(shownDestination(destination, folder)).toBe(shown);
  });
});
