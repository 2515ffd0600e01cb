// The closing lines of `make test`: one a group, saying what it ran, what
// passed, what was skipped and why, and what failed, from the results the
// groups left in RESULTS-FOLDER (see the Makefile). Exits 1 when any group
// failed or did not run.
//   node scripts/test-summary.mjs RESULTS-FOLDER
import { readFileSync } from "node:fs";
import path from "node:path";

const folder = process.argv[2];
// A results file's text, or why there is none: `missing` when the group never
// wrote it (its build failed, or it was not reached), `problem` when it is
// there but cannot be read or holds nothing.
const readResults = (name) => {
  let text;
  try {
    text = readFileSync(path.join(folder, name), "utf8");
  } catch (error) {
    if (error.code === "ENOENT") return { missing: true };
    return { problem: `${name} cannot be read (${error.code ?? error.message})` };
  }
  if (text.trim() === "") return { problem: `${name} is empty` };
  return { text };
};
// The exit status a group's make left; null when it never got that far.
const statusOf = (group) => {
  const { text } = readResults(`${group}.status`);
  const status = text === undefined ? Number.NaN : Number(text.trim());
  return Number.isInteger(status) ? status : null;
};

const unescapeXml = (text) =>
  text.replace(/&(#x[0-9a-f]+|#[0-9]+|lt|gt|amp|quot|apos);/gi, (_, entity) => {
    const named = { lt: "<", gt: ">", amp: "&", quot: '"', apos: "'" }[entity.toLowerCase()];
    if (named) return named;
    const hex = entity[1] === "x" || entity[1] === "X";
    return String.fromCodePoint(Number.parseInt(entity.slice(hex ? 2 : 1), hex ? 16 : 10));
  });

// Why a test was skipped, from its output: GoogleTest's GTEST_SKIP message,
// the reasons of Node's skipped tests (TAP and spec), or a script's own
// "skipped: ..." line.
function skipReasons(output) {
  const reasons = [];
  const lines = output.split("\n");
  lines.forEach((line, i) => {
    if (/: Skipped$/.test(line)) {
      const message = [];
      for (let j = i + 1; j < lines.length && lines[j].trim() !== "" && !lines[j].startsWith("["); ++j) {
        message.push(lines[j].trim());
      }
      if (message.length) reasons.push(message.join(" "));
      return;
    }
    const tap = /^\s*ok \d+ - (.*?) # SKIP\s*(.*)$/.exec(line);
    if (tap) {
      reasons.push(tap[2] ? `${tap[1]}: ${tap[2]}` : tap[1]);
      return;
    }
    const spec = /^\s*\ufe63 (.*?) \([\d.]+m?s\) # (.*)$/.exec(line);
    if (spec) {
      reasons.push(`${spec[1]}: ${spec[2]}`);
      return;
    }
    const own = /^skipped: (.*)$/.exec(line.trim());
    if (own) reasons.push(own[1]);
  });
  return [...new Set(reasons)];
}

const plural = (n, one, many = `${one}s`) => `${n} ${n === 1 ? one : many}`;

// What became of a ctest test case, from its JUnit status.
const outcomeOf = (state) =>
  ({ run: "passed", notrun: "skipped", disabled: "disabled" })[state] ?? "failed";

// The counts a JUnit file's <testsuite> claims, beside what its test cases
// say: a file cut short, or written by a ctest that failed part-way, must not
// pass for a short run that went well.
function junitProblem(name, xml, cases) {
  const suite = /<testsuite\b([^>]*)>/.exec(xml);
  if (!suite) return `${name} holds no <testsuite>`;
  if (!/<\/testsuite>\s*$/.test(xml)) return `${name} is cut short (it does not end with </testsuite>)`;
  const claimed = (attribute) => {
    const value = new RegExp(`\\b${attribute}="(\\d+)"`).exec(suite[1])?.[1];
    return value === undefined ? null : Number(value);
  };
  if (claimed("tests") === null) return `${name} gives no tests= count`;
  const found = (outcome) => cases.filter((c) => c.outcome === outcome).length;
  const counts = [
    ["tests", "test case", cases.length],
    ["failures", "failed test case", found("failed")],
    ["skipped", "skipped test case", found("skipped")],
    ["disabled", "disabled test case", found("disabled")],
  ];
  for (const [attribute, what, count] of counts) {
    const says = claimed(attribute);
    if (says !== null && says !== count) return `${name} says ${attribute}="${says}" but holds ${plural(count, what)}`;
  }
  if (cases.length === 0) return `${name} holds no test: the group ran none`;
  return null;
}

// A ctest run's line from its JUnit file.
function ctestLine(label, group) {
  const status = statusOf(group);
  const name = `${group}.xml`;
  const { text: xml, missing, problem } = readResults(name);
  if (missing) {
    return { ok: false, text: `${label}: did not run (${status === null ? "not reached" : "its build failed, see above"})` };
  }
  if (problem) return { ok: false, text: `${label}: ${problem}` };
  const cases = [...xml.matchAll(/<testcase\b([^>]*?)(?:\/>|>([\s\S]*?)<\/testcase>)/g)].map((m) => {
    const name = unescapeXml(/\bname="([^"]*)"/.exec(m[1])?.[1] ?? "?");
    const outcome = outcomeOf(/\bstatus="([^"]*)"/.exec(m[1])?.[1]);
    const body = m[2] ?? "";
    const out = /<system-out>([\s\S]*?)<\/system-out>/.exec(body);
    return { name, outcome, output: out ? unescapeXml(out[1]) : "" };
  });
  const broken = junitProblem(name, xml, cases);
  if (broken) return { ok: false, text: `${label}: ${broken}` };
  const having = (...outcomes) => cases.filter((c) => outcomes.includes(c.outcome));
  const skipped = having("skipped", "disabled");
  const failed = having("failed");
  const parts = [plural(cases.length, "test"), `${having("passed").length} passed`];
  if (skipped.length) {
    const reasons = skipped.map((c) => {
      const why = c.outcome === "disabled" ? ["disabled"] : skipReasons(c.output);
      return `${c.name}: ${why.length ? why.join("; ") : "no reason given"}`;
    });
    parts.push(`${skipped.length} skipped (${reasons.join("; ")})`);
  }
  if (failed.length) parts.push(`${failed.length} failed (${failed.map((c) => c.name).join(", ")})`);
  else if (status !== 0) parts.push(`ctest ended with ${status ?? "no status"}`);
  return { ok: failed.length === 0 && status === 0, text: `${label}: ${parts.join(", ")}` };
}

// "passed/ran", with what was skipped and what failed.
function counted(label, total, passed, skipped, failed) {
  let text = `${label} ${passed}/${total}`;
  if (skipped.length) text += ` (${skipped.length} skipped: ${skipped.join("; ")})`;
  if (failed.length) text += ` (${failed.length} failed: ${failed.join("; ")})`;
  return text;
}

// Vitest's JSON report, or why it cannot be counted.
function vitestReport() {
  const { text, missing, problem } = readResults("vitest.json");
  if (missing) return { problem: "Vitest did not run" };
  if (problem) return { problem: `Vitest: ${problem}` };
  let report;
  try {
    report = JSON.parse(text);
  } catch (error) {
    return { problem: `Vitest: vitest.json is not JSON (${error.message})` };
  }
  const files = report?.testResults;
  if (!Array.isArray(files) || !files.every((file) => Array.isArray(file?.assertionResults))) {
    return { problem: "Vitest: vitest.json is not a Vitest report (no testResults with assertionResults)" };
  }
  const listed = files.reduce((sum, file) => sum + file.assertionResults.length, 0);
  if (Number.isInteger(report.numTotalTests) && report.numTotalTests !== listed) {
    return { problem: `Vitest: vitest.json says numTotalTests ${report.numTotalTests} but lists ${listed}` };
  }
  return { report };
}

function vitestPart() {
  const { report, problem } = vitestReport();
  if (problem) return { ok: false, text: problem };
  const results = report.testResults.flatMap((file) =>
    file.assertionResults.length
      ? file.assertionResults
      : // A file that failed to load has no results, only its message.
        [{ status: file.status, fullName: path.basename(String(file.name)) }]);
  if (results.length === 0) return { ok: false, text: "Vitest ran no test" };
  const named = (status) => results.filter((r) => r.status === status).map((r) => r.fullName);
  const skipped = [...named("skipped"), ...named("pending"), ...named("todo")];
  const failed = named("failed");
  return {
    ok: failed.length === 0 && report.success !== false,
    text: counted("Vitest", results.length, named("passed").length, skipped, failed),
  };
}

function endToEndPart() {
  const { text: tap, missing, problem } = readResults("e2e.tap");
  if (missing) return { ok: false, text: "end-to-end did not run" };
  if (problem) return { ok: false, text: `end-to-end: ${problem}` };
  const count = (what) => Number(new RegExp(`^# ${what} (\\d+)$`, "m").exec(tap)?.[1] ?? Number.NaN);
  const [tests, pass, fail, cancelled] = ["tests", "pass", "fail", "cancelled"].map(count);
  if (Number.isNaN(tests)) return { ok: false, text: "end-to-end ended before its counts" };
  if (tests === 0) return { ok: false, text: "end-to-end ran no test" };
  const failed = [...tap.matchAll(/^\s*not ok \d+ - (.*?)(?: # .*)?$/gm)].map((m) => m[1]);
  return {
    ok: fail === 0 && cancelled === 0,
    text: counted("end-to-end", tests, pass, skipReasons(tap), fail || cancelled ? failed : []),
  };
}

function pageLine() {
  const status = statusOf("ui");
  const parts = [vitestPart(), endToEndPart()];
  const ok = status === 0 && parts.every((p) => p.ok);
  let text = `page: ${parts.map((p) => p.text).join(", ")}`;
  if (!ok && parts.every((p) => p.ok)) text += ` (ended with ${status ?? "no status"})`;
  return { ok, text };
}

// A line that cannot be worked out says so in place of a stack trace, and
// the other groups' lines are still printed.
const line = (label, make) => {
  try {
    return make();
  } catch (error) {
    return { ok: false, text: `${label}: its results could not be read (${error.message})` };
  }
};
const lines = [
  line("normal build", () => ctestLine("normal build", "core")),
  line("sanitizer build", () => ctestLine("sanitizer build", "asan")),
  line("page", pageLine),
];
console.log("");
for (const { ok, text } of lines) console.log(`${ok ? "ok  " : "FAIL"} ${text}`);
process.exitCode = lines.every(({ ok }) => ok) ? 0 : 1;
