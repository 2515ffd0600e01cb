// The install step decides by this reading whether the system's Node can
// build and test the page, or a newer one has to be installed.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";
import { satisfies } from "../../scripts/node-satisfies.mjs";

const ui = new URL("../../ui/", import.meta.url);
const pageRange = JSON.parse(readFileSync(new URL("package.json", ui), "utf8")).engines.node;

test("reads the range forms the page's packages use", () => {
  const cases = [
    // [version, range, in range]
    ["18.19.0", "^20.19.0 || ^22.12.0 || >=24.0.0", false],
    ["20.18.9", "^20.19.0 || ^22.12.0 || >=24.0.0", false],
    ["20.19.0", "^20.19.0 || ^22.12.0 || >=24.0.0", true],
    ["21.7.3", "^20.19.0 || ^22.12.0 || >=24.0.0", false],
    ["22.11.0", "^20.19.0 || ^22.12.0 || >=24.0.0", false],
    ["22.12.0", "^20.19.0 || ^22.12.0 || >=24.0.0", true],
    ["24.24.0", "^20.19.0 || ^22.12.0 || >=24.0.0", true],
    ["20.1.0", "20 || >=22", true],
    ["21.0.0", "20 || >=22", false],
    ["14.0.0", ">= 14", true],
    ["12.22.7", ">=v12.22.7", true],
    ["12.22.6", ">=v12.22.7", false],
    ["13.7.0", "^10 || ^12 || ^13.7 || ^14 || >=15.0.1", true],
    ["15.0.0", "^10 || ^12 || ^13.7 || ^14 || >=15.0.1", false],
  ];
  for (const [version, range, expected] of cases) {
    assert.equal(satisfies(version, range), expected, `${version} in ${range}`);
  }
});

test("refuses a range it cannot read rather than guess", () => {
  for (const range of ["~20.19.0", "<22", "20.x", ""]) {
    assert.throws(() => satisfies("20.19.0", range), /unsupported engines range/, range);
  }
});

// Catches an upgraded page tool whose Node floor rose above the page's
// engines field: the install step would keep a Node the tool refuses.
test("the page's engines range lies within every locked package's", () => {
  const lock = JSON.parse(readFileSync(new URL("package-lock.json", ui), "utf8"));
  const samples = [];
  for (let major = 16; major <= 30; major++) {
    for (const minor of [0, 5, 11, 12, 13, 18, 19, 20, 40]) samples.push(`${major}.${minor}.0`);
  }
  const installStep = readFileSync(new URL("../../scripts/install-deps", import.meta.url), "utf8");
  const pinned = /^node_version=(\S+)$/m.exec(installStep)[1];
  samples.push(pinned);
  const accepted = samples.filter((version) => satisfies(version, pageRange));
  assert.ok(accepted.includes(pinned), `the Node the install step pins, ${pinned}, is in the page's range`);
  for (const [name, entry] of Object.entries(lock.packages)) {
    const range = entry.engines?.node;
    if (!range || entry.optional || name === "") continue;
    for (const version of accepted) {
      assert.ok(satisfies(version, range), `${name} needs ${range}, the page allows ${version}`);
    }
  }
});
