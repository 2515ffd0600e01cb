import { describe, expect, test } from "vitest";
import { baseName, formatSize, shownDestination, type PathStyle } from "./format";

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
  test.each<[string, PathStyle, string]>([
    ["C:\\", "windows", "C:"],
    ["C:\\Users\\You\\Downloads", "windows", "Downloads"],
    ["C:\\Users\\You\\Downloads\\", "windows", "Downloads"],
    ["/home/ada/Downloads", "posix", "Downloads"],
    ["/home/ada/Downloads/", "posix", "Downloads"],
    ["/", "posix", "/"],
    ["", "posix", ""],
    ["report.pdf", "posix", "report.pdf"],
    // Fault: a backslash was taken for a separator on a system where it is
    // part of the name.
    ["/home/ada/Downloads\\evil", "posix", "Downloads\\evil"],
    ["C:\\Users/You\\evil", "windows", "evil"],
  ])("%j in the %s style gives %j", (path, style, name) => {
    expect(baseName(path, style)).toBe(name);
  });
});

describe("shownDestination", () => {
  test.each<[string, string, PathStyle, string]>([
    ["/home/ada/Downloads/Images/a.jpg", "/home/ada/Downloads", "posix", "Images/a.jpg"],
    ["C:\\Users\\You\\Downloads\\Images\\a.jpg", "C:\\Users\\You\\Downloads", "windows", "Images\\a.jpg"],
    ["/home/ada/Papers/a.pdf", "/home/ada/Downloads", "posix", "/home/ada/Papers/a.pdf"],
    // A sibling folder whose name merely starts with the previewed one's.
    ["/home/ada/Downloads2/a.pdf", "/home/ada/Downloads", "posix", "/home/ada/Downloads2/a.pdf"],
    // Fault: a sibling "Downloads\evil" was shown as a folder inside "Downloads".
    ["/home/ada/Downloads\\evil/a.pdf", "/home/ada/Downloads", "posix", "/home/ada/Downloads\\evil/a.pdf"],
  ])("%j under %j in the %s style shows %j", (destination, folder, style, shown) => {
    expect(shownDestination(destination, folder, style)).toBe(shown);
  });
});
