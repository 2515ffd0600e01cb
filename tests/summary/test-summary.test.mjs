// The closing lines of `make test`, from results folders laid out as the
// Makefile leaves them, built here from the small results files beside this
// test: each group's line, and the summary's exit status.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const summary = path.join(here, "../../scripts/test-summary.mjs");
const results = path.join(here, "results");
const scratch = process.env.ZELK_TEST_TMP;

// A results folder whose groups all ran and passed, with `changes` laid over
// it: a name mapped to a fixture file's name, to { text }, to { folder } (a
// results file that cannot be read) or to null (a file the group never left).
function resultsFolder(changes) {
  const folder = mkdtempSync(path.join(scratch, "summary-"));
  const files = {
    "core.xml": "core.xml",
    "asan.xml": "core.xml",
    "vitest.json": "vitest.json",
    "e2e.tap": "e2e.tap",
    "core.status": { text: "0\n" },
    "asan.status": { text: "0\n" },
    "ui.status": { text: "0\n" },
    ...changes,
  };
  for (const [name, source] of Object.entries(files)) {
    const target = path.join(folder, name);
    if (source === null) continue;
    if (typeof source === "string") copyFileSync(path.join(results, source), target);
    else if ("folder" in source) mkdirSync(target);
    else writeFileSync(target, source.text);
  }
  return folder;
}

function summarise(folder) {
  const run = spawnSync(process.execPath, [summary, folder], { encoding: "utf8" });
  return { status: run.status, lines: run.stdout.split("\n").filter(Boolean), stderr: run.stderr };
}

const coreOk =
  "ok   normal build: 2 tests, 1 passed, 1 skipped (window_bus: no accessibility bus & no screen reader)";
const asanOk = coreOk.replace("normal build", "sanitizer build");
const pageOk = "ok   page: Vitest 2/2, end-to-end 1/1";

test("results that all ran and passed give three ok lines and status 0", { skip: !scratch && "ZELK_TEST_TMP is not set" }, () => {
  const { status, lines, stderr } = summarise(resultsFolder({}));
  assert.deepEqual(lines, [coreOk, asanOk, pageOk]);
  assert.equal(stderr, "");
  assert.equal(status, 0);
});

// Each results file that cannot be trusted fails its own group with the
// reason, never with a stack trace, and the other groups' lines still stand.
const untrusted = [
  // A JUnit file cut short with ctest's status 0 once passed as "1 test, 1 passed".
  {
    name: "a JUnit file cut short",
    changes: { "core.xml": "core-cut.xml" },
    lines: ["FAIL normal build: core.xml is cut short (it does not end with </testsuite>)", asanOk, pageOk],
  },
  // The <testsuite>'s own counts were never compared with its test cases.
  {
    name: "a JUnit file whose counts are not its test cases'",
    changes: {
      "asan.xml": { text: readFileSync(path.join(results, "core.xml"), "utf8").replace('tests="2"', 'tests="300"') },
    },
    lines: [coreOk, 'FAIL sanitizer build: asan.xml says tests="300" but holds 2 test cases', pageOk],
  },
  {
    name: "a JUnit file that ran no test",
    changes: {
      "core.xml": {
        text: '<?xml version="1.0" encoding="UTF-8"?>\n<testsuite name="zelk" tests="0" failures="0" disabled="0" skipped="0">\n</testsuite>',
      },
    },
    lines: ["FAIL normal build: core.xml holds no test: the group ran none", asanOk, pageOk],
  },
  {
    name: "an empty JUnit file",
    changes: { "core.xml": { text: "" } },
    lines: ["FAIL normal build: core.xml is empty", asanOk, pageOk],
  },
  // A results file that could not be read ended the summary with a stack trace.
  {
    name: "a JUnit file that cannot be read",
    changes: { "core.xml": { folder: true } },
    lines: ["FAIL normal build: core.xml cannot be read (EISDIR)", asanOk, pageOk],
  },
  // A corrupt Vitest report ended the summary with a stack trace and no lines.
  {
    name: "a corrupt Vitest report",
    changes: { "vitest.json": "vitest-corrupt.json" },
    lines: [coreOk, asanOk, /^FAIL page: Vitest: vitest\.json is not JSON \(.+\), end-to-end 1\/1$/],
  },
  // A Vitest run with no tests counted as "Vitest 0/0", ok.
  {
    name: "a Vitest report of no tests",
    changes: { "vitest.json": "vitest-none.json" },
    lines: [coreOk, asanOk, "FAIL page: Vitest ran no test, end-to-end 1/1"],
  },
  {
    name: "an empty Vitest report",
    changes: { "vitest.json": { text: "\n" } },
    lines: [coreOk, asanOk, "FAIL page: Vitest: vitest.json is empty, end-to-end 1/1"],
  },
  {
    name: "JSON that is no Vitest report",
    changes: { "vitest.json": { text: '{"testResults":[{"name":"x"}]}' } },
    lines: [
      coreOk,
      asanOk,
      "FAIL page: Vitest: vitest.json is not a Vitest report (no testResults with assertionResults), end-to-end 1/1",
    ],
  },
  {
    name: "an empty end-to-end report",
    changes: { "e2e.tap": { text: "" } },
    lines: [coreOk, asanOk, "FAIL page: Vitest 2/2, end-to-end: e2e.tap is empty"],
  },
];

for (const { name, changes, lines: expected } of untrusted) {
  test(`${name} fails its group with the reason`, { skip: !scratch && "ZELK_TEST_TMP is not set" }, () => {
    const { status, lines, stderr } = summarise(resultsFolder(changes));
    assert.equal(stderr, "");
    assert.equal(lines.length, expected.length, lines.join("\n"));
    expected.forEach((line, i) => {
      if (line instanceof RegExp) assert.match(lines[i], line);
      else assert.equal(lines[i], line);
    });
    assert.equal(status, 1);
  });
}
