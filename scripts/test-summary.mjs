// The closing lines of `make test`: one a group, saying what it ran, what
// passed, what was skipped and why, and what failed, from the results the
// groups left in RESULTS-FOLDER (see the Makefile). Exits 1 when any group
// failed or did not run.
//   node scripts/test-summary.mjs RESULTS-FOLDER
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";

const folder = process.argv[2];
const read = (name) => {
  const file = path.join(folder, name);
  return existsSync(file) ? readFileSync(file, "utf8") : null;
};
// The exit status a group's make left; null when it never got that far.
const statusOf = (group) => {
  const text = read(`${group}.status`);
  return text === null ? null : Number(text.trim());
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

// A ctest run's line from its JUnit file.
function ctestLine(label, group) {
  const status = statusOf(group);
  const xml = read(`${group}.xml`);
  if (xml === null) {
    return { ok: false, text: `${label}: did not run (${status === null ? "not reached" : "its build failed, see above"})` };
  }
  const cases = [...xml.matchAll(/<testcase\b([^>]*?)(?:\/>|>([\s\S]*?)<\/testcase>)/g)].map((m) => {
    const name = unescapeXml(/\bname="([^"]*)"/.exec(m[1])?.[1] ?? "?");
    const state = /\bstatus="([^"]*)"/.exec(m[1])?.[1] ?? "?";
    const body = m[2] ?? "";
    const out = /<system-out>([\s\S]*?)<\/system-out>/.exec(body);
    return { name, state, output: out ? unescapeXml(out[1]) : "" };
  });
  const passed = cases.filter((c) => c.state === "run");
  const skipped = cases.filter((c) => c.state === "notrun" || c.state === "disabled");
  const failed = cases.filter((c) => c.state !== "run" && c.state !== "notrun" && c.state !== "disabled");
  const parts = [plural(cases.length, "test"), `${passed.length} passed`];
  if (skipped.length) {
    const reasons = skipped.map((c) => {
      const why = c.state === "disabled" ? ["disabled"] : skipReasons(c.output);
      return `${c.name}: ${why.length ? why.join("; ") : "no reason given"}`;
    });
    parts.push(`${skipped.length} skipped (${reasons.join("; ")})`);
  }
  if (failed.length) parts.push(`${failed.length} failed (${failed.map((c) => c.name).join(", ")})`);
  else if (status !== 0) parts.push(`ctest ended with ${status}`);
  return { ok: failed.length === 0 && status === 0 && cases.length > 0, text: `${label}: ${parts.join(", ")}` };
}

// "passed/ran", with what was skipped and what failed.
function counted(label, total, passed, skipped, failed) {
  let text = `${label} ${passed}/${total}`;
  if (skipped.length) text += ` (${skipped.length} skipped: ${skipped.join("; ")})`;
  if (failed.length) text += ` (${failed.length} failed: ${failed.join("; ")})`;
  return text;
}

function vitestPart() {
  const json = read("vitest.json");
  if (json === null) return { ok: false, text: "Vitest did not run" };
  const report = JSON.parse(json);
  const results = report.testResults.flatMap((file) =>
    file.assertionResults.length
      ? file.assertionResults
      : // A file that failed to load has no results, only its message.
        [{ status: file.status, fullName: path.basename(file.name) }]);
  const named = (status) => results.filter((r) => r.status === status).map((r) => r.fullName);
  const skipped = [...named("skipped"), ...named("pending"), ...named("todo")];
  const failed = named("failed");
  return {
    ok: failed.length === 0 && report.success !== false,
    text: counted("Vitest", results.length, named("passed").length, skipped, failed),
  };
}

function endToEndPart() {
  const tap = read("e2e.tap");
  if (tap === null) return { ok: false, text: "end-to-end did not run" };
  const count = (what) => Number(new RegExp(`^# ${what} (\\d+)$`, "m").exec(tap)?.[1] ?? Number.NaN);
  const [tests, pass, fail, cancelled] = ["tests", "pass", "fail", "cancelled"].map(count);
  if (Number.isNaN(tests)) return { ok: false, text: "end-to-end ended before its counts" };
  const failed = [...tap.matchAll(/^\s*not ok \d+ - (.*?)(?: # .*)?$/gm)].map((m) => m[1]);
  return {
    ok: fail === 0 && cancelled === 0 && tests > 0,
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

const lines = [ctestLine("normal build", "core"), ctestLine("sanitizer build", "asan"), pageLine()];
console.log("");
for (const line of lines) console.log(`${line.ok ? "ok  " : "FAIL"} ${line.text}`);
process.exitCode = lines.every((line) => line.ok) ? 0 : 1;
