import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { Plan } from "./records";

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
});
afterEach(() => {
  vi.useRealTimers();
  delete window.__ZELK_IPC__;
  vi.resetModules();
});

/** A fresh copy of the module, deciding anew whether the shell is there. */
const loadBackend = () => import("./backend");

describe("inside the window", () => {
  test("commands go to the bridge as they are, and its refusal text comes back", async () => {
    const invoke = vi.fn(async (command: string) => {
      if (command === "execute") throw "Preview the folder first";
      return null;
    });
    window.__ZELK_IPC__ = { invoke };
    const { callBackend, demoMode } = await loadBackend();
    expect(demoMode).toBe(false);

    await callBackend("progress");
    await callBackend("reveal", { path: "/home/ada" });
    await expect(callBackend("execute", { planId: "1-2", included: [0, 3] })).rejects.toBe(
      "Preview the folder first",
    );
    expect(invoke.mock.calls).toEqual([
      ["progress", {}],
      ["reveal", { path: "/home/ada" }],
      ["execute", { planId: "1-2", included: [0, 3] }],
    ]);
  });

  test.each([
    ["a chosen folder", "/home/ada/Pictures", "/home/ada/Pictures"],
    ["a cancelled dialog", null, null],
  ])("the picker asks the dialog plugin for one folder: %s", async (_, answer, expected) => {
    const invoke = vi.fn(async () => answer);
    window.__ZELK_IPC__ = { invoke };
    const { pickFolder } = await loadBackend();
    await expect(pickFolder()).resolves.toBe(expected);
    expect(invoke).toHaveBeenCalledWith("plugin:dialog|open", {
      options: { directory: true, multiple: false, title: "Choose a folder to organize" },
    });
  });
});

describe("demo mode", () => {
  /** Sends a command and lets the demo's 100 ms pass. */
  async function demoCall<T>(call: () => Promise<T>): Promise<T> {
    const answer = call();
    await vi.advanceTimersByTimeAsync(100);
    return answer;
  }

  test("each answer comes after 100 ms", async () => {
    const { callBackend } = await loadBackend();
    let answered = false;
    void callBackend("history").then(() => (answered = true));
    await vi.advanceTimersByTimeAsync(99);
    expect(answered).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(answered).toBe(true);
  });

  test("bootstrap gives sample folders and default settings, then whatever was saved", async () => {
    const { callBackend, demoMode } = await loadBackend();
    expect(demoMode).toBe(true);
    expect(await demoCall(() => callBackend("bootstrap"))).toEqual({
      downloads: "C:\\Users\\You\\Downloads",
      desktop: "C:\\Users\\You\\Desktop",
      settings: { schemaVersion: 1, presets: [], recent: [], theme: "light", defaultMode: "quick" },
      data_path: "Demo only — no files are accessed",
    });
    const saved = {
      schemaVersion: 1,
      presets: [],
      recent: ["C:\\x"],
      theme: "dark" as const,
      defaultMode: "quick",
    };
    expect(await demoCall(() => callBackend("save_settings", { settings: saved }))).toBeNull();
    expect(JSON.parse(localStorage.getItem("zelk-demo-settings")!)).toEqual(saved);
    expect((await demoCall(() => callBackend("bootstrap"))).settings).toEqual(saved);
  });

  test("the picker answers a sample folder at once", async () => {
    const { pickFolder } = await loadBackend();
    await expect(pickFolder()).resolves.toBe("C:\\Users\\You\\Projects");
  });

  test("a preview lists the twelve sample files, the partial download skipped", async () => {
    const { callBackend } = await loadBackend();
    const plan = await demoCall(() =>
      callBackend("preview", { source: "C:\\Users\\You\\Downloads", preset: null }),
    );
    expect(plan).toMatchObject({ id: "demo", folders: 3, preset: null, undoSession: null });
    expect(plan.entries).toHaveLength(12);
    expect(plan.entries.map((e) => e.id)).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]);
    expect(plan.entries[1]).toEqual({
      id: 1,
      name: "September invoice.pdf",
      source: "C:\\Users\\You\\Downloads\\September invoice.pdf",
      destination: "C:\\Users\\You\\Downloads\\Documents\\September invoice.pdf",
      category: "Documents",
      reason: "Quick tidy · Documents",
      status: "ready",
      identity: null,
      size: 241_000,
      collision: false,
    });
    expect(plan.entries[10]).toMatchObject({
      name: "photo.jpg.crdownload",
      status: "skipped",
      reason: "Partial download or temporary file",
    });
    expect(plan.entries.filter((e) => e.status === "ready")).toHaveLength(11);
  });

  /** Previews the sample folder and runs its eleven ready files. */
  async function runEleven(callBackend: (typeof import("./backend"))["callBackend"]): Promise<Plan> {
    const plan = await demoCall(() =>
      callBackend("preview", { source: "C:\\Users\\You\\Downloads", preset: null }),
    );
    const included = plan.entries.filter((e) => e.status === "ready").map((e) => e.id);
    await demoCall(() => callBackend("execute", { planId: plan.id, included }));
    return plan;
  }

  test("a run of eleven files ends at the fourth poll with all eleven moved, and becomes the history", async () => {
    const { callBackend } = await loadBackend();
    await runEleven(callBackend);
    const polls = [];
    for (let i = 0; i < 4; i++) polls.push(await demoCall(() => callBackend("progress")));
    expect(polls.map((p) => [p.busy, p.phase, p.completed])).toEqual([
      [true, "organizing", 3],
      [true, "organizing", 6],
      [true, "organizing", 9],
      [false, "complete", 11],
    ]);
    expect(polls[3]).toEqual({
      busy: false,
      phase: "complete",
      total: 11,
      completed: 11,
      moved: 11,
      skipped: 0,
      failed: 0,
      current: "September invoice.pdf",
      destination: "C:\\Users\\You\\Downloads",
      sessionId: "demo",
      error: "",
    });

    const [session, ...others] = await demoCall(() => callBackend("history"));
    expect(others).toEqual([]);
    expect(session).toMatchObject({
      id: "demo",
      source: "C:\\Users\\You\\Downloads",
      state: "complete",
      moved: 11,
      recoverable: 11,
      skipped: 1,
      failed: 0,
      unchanged: 0,
      undone: 0,
    });
    expect(session!.entries).toHaveLength(11);
    expect(new Set(session!.entries.map((e) => e.status))).toEqual(new Set(["moved"]));

    // The history page's own commands: the sessions without their entries,
    // and the entries a stretch at a time, as the whole history has them.
    const { entries, ...counts } = session!;
    expect(await demoCall(() => callBackend("history_sessions"))).toEqual([{ ...counts, entryCount: 11 }]);
    for (const [start, count, expected] of [
      [0, 4, entries.slice(0, 4)],
      [8, 200, entries.slice(8)],
      [11, 5, []],
    ] as const) {
      const slice = await demoCall(() => callBackend("session_entries", { sessionId: "demo", start, count }));
      expect(slice).toEqual({ total: 11, start, entries: expected });
    }
    const unknown = callBackend("session_entries", { sessionId: "1-2", start: 0, count: 1 });
    await Promise.all([
      expect(unknown).rejects.toBe("Invalid session identifier"),
      vi.advanceTimersByTimeAsync(100),
    ]);
  });

  test("Stop safely ends the run cancelled, with no session", async () => {
    const { callBackend } = await loadBackend();
    await runEleven(callBackend);
    await demoCall(() => callBackend("progress"));
    await demoCall(() => callBackend("cancel"));
    expect(await demoCall(() => callBackend("progress"))).toMatchObject({
      busy: false,
      phase: "cancelled",
      completed: 3,
    });
    expect(await demoCall(() => callBackend("history"))).toEqual([]);
  });

  test("an undo preview reverses the session's moves; forgetting empties the history", async () => {
    const { callBackend } = await loadBackend();
    await runEleven(callBackend);
    for (let i = 0; i < 4; i++) await demoCall(() => callBackend("progress"));
    const undo = await demoCall(() => callBackend("preview_undo", { sessionId: "demo" }));
    expect(undo.undoSession).toBe("demo");
    expect(undo.entries).toHaveLength(11);
    expect(undo.entries[0]).toMatchObject({
      source: "C:\\Users\\You\\Downloads\\Images\\summer-at-the-lake.jpg",
      destination: "C:\\Users\\You\\Downloads\\summer-at-the-lake.jpg",
      status: "ready",
      reason: "Restore to the original folder",
    });

    await demoCall(() => callBackend("forget_session", { sessionId: "demo" }));
    expect(await demoCall(() => callBackend("history"))).toEqual([]);
    expect(await demoCall(() => callBackend("history_sessions"))).toEqual([]);
    // With nothing left to restore, an undo preview is empty.
    expect((await demoCall(() => callBackend("preview_undo", { sessionId: "demo" }))).entries).toEqual([]);
  });
});
