import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, test } from "vitest";
import { entrySlice, sessionListings } from "../../lib/backend";
import type { SessionSummary } from "../../lib/records";
import { entryFixture, planFixture, sessionFixture } from "../../test/fixtures";
import { refuse, renderApp, type Handlers } from "../../test/render-app";

/**
 * The App on the history page; each `history_sessions` call lists the next
 * list (the last repeats), and `session_entries` answers from the list last
 * given.
 */
async function historyOf(lists: SessionSummary[][], backend: Handlers = {}) {
  const queue = [...lists];
  let listed: SessionSummary[] = [];
  const view = renderApp({
    backend: {
      history_sessions: () => {
        listed = queue.length > 1 ? queue.shift()! : queue[0]!;
        return sessionListings(listed);
      },
      session_entries: (args) => entrySlice(listed, args),
      ...backend,
    },
  });
  await view.user.click(await screen.findByRole("button", { name: "History & undo" }));
  await screen.findByRole("heading", { name: "History & undo" });
  return view;
}

const session = sessionFixture();

describe("history page", () => {
  test("a session card shows its folder, time and state, counters and files", async () => {
    const { user } = await historyOf([[session]]);
    const card = screen.getByRole("article");
    expect(within(card).getByRole("heading", { name: "Downloads" })).toBeVisible();
    expect(within(card).getByText("/home/ada/Downloads")).toBeVisible();
    expect(
      within(card).getByText(`${new Date(1_700_000_000_000).toLocaleString()} · complete`),
    ).toBeVisible();
    expect(card.querySelector(".session-stats")).toHaveTextContent(
      "2 moved1 skipped0 unchanged0 failed0 restored",
    );
    await user.click(within(card).getByText("File-by-file results"));
    const files = card.querySelector(".history-files")!;
    expect(within(files as HTMLElement).getByText("moved · Moved")).toBeVisible();
    expect(
      within(files as HTMLElement).getByText(
        "/home/ada/Downloads/a.pdf → /home/ada/Downloads/Documents/a.pdf",
      ),
    ).toBeVisible();
    expect(within(files as HTMLElement).getByText("skipped · Unavailable or in use: b.tmp")).toBeVisible();
    expect(within(files as HTMLElement).getByText("Stays in place")).toBeVisible();
  });

  test("a damaged journal shows its state and the start of 1970", async () => {
    const state =
      "Damaged journal · unexpected character at line 3 column 1. This record cannot be used for undo.";
    await historyOf([
      [sessionFixture({ created: 0, state, recoverable: 0, moved: 0, failed: 1, entries: [] })],
    ]);
    expect(screen.getByText(`${new Date(0).toLocaleString()} · ${state}`)).toBeVisible();
    expect(screen.getByRole("button", { name: "Preview undo" })).toBeDisabled();
  });

  test("Preview undo asks for the session's undo plan", async () => {
    const { user, argsOf } = await historyOf([[session]], {
      preview_undo: () => planFixture([entryFixture(0)], { undoSession: session.id }),
    });
    await user.click(screen.getByRole("button", { name: "Preview undo" }));
    expect(await screen.findByRole("heading", { name: "Review undo" })).toBeVisible();
    expect(argsOf("preview_undo")).toEqual([{ sessionId: session.id }]);
  });

  test("an empty history is a clean slate that leads back to the start", async () => {
    const { user } = await historyOf([[]]);
    expect(screen.getByRole("heading", { name: "A clean slate." })).toBeVisible();
    expect(screen.getByText(/Your organization sessions will appear here./)).toHaveTextContent(
      "Your organization sessions will appear here.Preview a folder to get started.",
    );
    await user.click(screen.getByRole("button", { name: "Choose a folder" }));
    expect(screen.getByRole("heading", { name: "Organize a folder" })).toBeVisible();
  });

  test("a failed refresh keeps the old list and shows why", async () => {
    let fail = false;
    const { user } = renderApp({
      backend: {
        history_sessions: () => {
          if (fail) throw "Permission denied (os error 13)";
          return sessionListings([session]);
        },
      },
    });
    await user.click(await screen.findByRole("button", { name: "History & undo" }));
    await screen.findByRole("article");
    fail = true;
    await user.click(screen.getByRole("button", { name: "Refresh" }));
    expect(await screen.findByText("Permission denied (os error 13)")).toBeVisible();
    expect(screen.getByRole("article")).toBeVisible();
  });

  test("a failed history load stays on the page it came from", async () => {
    const { user } = renderApp({
      backend: {
        history_sessions: refuse("Wait for the current operation to finish"),
      },
    });
    await user.click(await screen.findByRole("button", { name: "History & undo" }));
    expect(await screen.findByText("Wait for the current operation to finish")).toBeVisible();
    expect(screen.getByRole("heading", { name: "Organize a folder" })).toBeVisible();
  });
});

describe("a large history", () => {
  const count = 20_000;
  const large = sessionFixture({
    id: "4242-1700000000000000001",
    entries: Array.from({ length: count }, (_, id) =>
      entryFixture(id, { name: `big-${id}.pdf`, status: "moved", reason: "Moved" }),
    ),
  });
  // Moves the list's scroller to `share` of its height (past its end for 1)
  // and tells the list, as a scroll does. Without layout (jsdom) the height
  // is the space the list keeps for the blocks it has not made.
  const scrollTo = (list: HTMLElement, share: number) => {
    const inner = (list.firstElementChild as HTMLElement).style;
    const height = list.scrollHeight || parseFloat(inner.paddingTop) + parseFloat(inner.paddingBottom);
    list.scrollTop = share < 1 ? height * share : height * 2;
    fireEvent.scroll(list);
  };
  const blocks = (list: HTMLElement) => within(list).getAllByRole("listitem");
  const names = (list: HTMLElement) => blocks(list).map((item) => item.querySelector("strong")?.textContent);
  /** Waits until every block shows its entry, then checks each is the one its position names. */
  const settled = async (list: HTMLElement) => {
    await waitFor(() => expect(list).toHaveAttribute("aria-busy", "false"));
    for (const block of blocks(list)) {
      const at = Number(block.getAttribute("aria-posinset")) - 1;
      expect(block.querySelector("strong")?.textContent, `block ${at + 1}`).toBe(`big-${at}.pdf`);
      expect(block).toHaveAttribute("aria-setsize", String(count));
    }
    return names(list);
  };
  /** A `session_entries` stand-in for a session of `total` entries, answering only when the test says. */
  const heldSlices = (total: number) => {
    const calls: Array<{ start: number; count: number; answer: (prefix: string) => void }> = [];
    const handler: Handlers["session_entries"] = (args) =>
      new Promise((resolve) => {
        calls.push({
          ...args,
          answer: (prefix) =>
            resolve({
              total,
              start: args.start,
              entries: Array.from({ length: args.count }, (_, i) =>
                entryFixture(args.start + i, { name: `${prefix}-${args.start + i}.pdf` }),
              ),
            }),
        });
      });
    return { calls, handler };
  };
  const small = sessionFixture({ id: "4242-1700000000000000002", entries: large.entries.slice(0, 3) });

  // Fault: the history's answer carried every entry of every session, and a
  // 100,000-entry session held the page for seconds and hundreds of MiB.
  test("a closed card asks for no entries; an open one fetches bounded slices around the scrolled view", async () => {
    const { user, argsOf } = await historyOf([[large, session]]);
    const [card] = screen.getAllByRole("article");
    expect(card!.querySelectorAll('[role="listitem"]')).toHaveLength(0);
    expect(document.querySelectorAll(".history-files")).toHaveLength(0);
    expect(argsOf("session_entries")).toEqual([]);

    await user.click(within(card!).getByText("File-by-file results"));
    const list = within(card!).getByRole("list", { name: "File-by-file results" });
    // Reachable from the keyboard, so its keys scroll it.
    expect(list).toHaveAttribute("tabindex", "0");
    const first = await settled(list);
    expect(first[0]).toBe("big-0.pdf");
    expect(first.length).toBeGreaterThan(4);
    expect(first.length).toBeLessThanOrEqual(100);
    const asked = () => argsOf("session_entries");
    expect(asked().every(({ sessionId }) => sessionId === large.id)).toBe(true);
    expect(asked().every(({ count: n }) => n >= 1 && n <= 1000)).toBe(true);
    expect(asked()[0]!.start).toBe(0);

    // Scrolled halfway, the blocks there are fetched and made and those of the top are gone.
    scrollTo(list, 0.5);
    await waitFor(() => expect(names(list)).not.toContain("big-0.pdf"));
    const middle = await settled(list);
    expect(middle.length).toBeLessThanOrEqual(100);
    const at = Number(/\d+/.exec(middle[0]!)![0]);
    expect(at).toBeGreaterThan(1000);
    expect(at).toBeLessThan(count - 1000);

    // Scrolled to the end, the last entry is there.
    scrollTo(list, 1);
    await waitFor(() => expect(names(list).at(-1)).toBe(`big-${count - 1}.pdf`));
    expect((await settled(list)).length).toBeLessThanOrEqual(100);
    // Only the stretches looked at were asked for, never the session whole.
    const fetched = asked().reduce((sum, { count: n }) => sum + n, 0);
    expect(fetched).toBeLessThanOrEqual(2000);

    // Closed again, its blocks go.
    await user.click(within(card!).getByText("File-by-file results"));
    expect(card!.querySelectorAll('[role="listitem"]')).toHaveLength(0);
  });

  // Fault to catch: fetching a slice set the page's busy flag, so every
  // button went dead while a list scrolled.
  test("while a slice is on its way its blocks say so and every button stays usable", async () => {
    const slices = heldSlices(small.entries.length);
    const { user, argsOf } = await historyOf([[small]], { session_entries: slices.handler });
    await user.click(screen.getByText("File-by-file results"));
    const list = screen.getByRole("list", { name: "File-by-file results" });
    await waitFor(() => expect(slices.calls).toHaveLength(1));
    expect(list).toHaveAttribute("aria-busy", "true");
    expect(within(list).getAllByText("Loading…")).toHaveLength(3);
    expect(blocks(list).map((block) => block.getAttribute("aria-posinset"))).toEqual(["1", "2", "3"]);
    const buttons = ["Refresh", "Preview undo", `Forget session ${small.id}`, "Organize", "History & undo"];
    for (const name of buttons) expect(screen.getByRole("button", { name })).toBeEnabled();
    expect(screen.getByText("Local files only")).toBeVisible();
    // The Refresh it leaves usable does refresh.
    await user.click(screen.getByRole("button", { name: "Refresh" }));
    await waitFor(() => expect(argsOf("history_sessions")).toHaveLength(2));

    await waitFor(() => expect(slices.calls.length).toBeGreaterThan(1));
    for (const call of slices.calls) call.answer("big");
    expect(await within(list).findByText("big-2.pdf")).toBeVisible();
    expect(list).toHaveAttribute("aria-busy", "false");
    expect(within(list).queryByText("Loading…")).not.toBeInTheDocument();
  });

  // Fault to catch: every slice a scroll passed over was asked for, so the
  // core worked through places already left before the one the reader
  // stopped at.
  test("a scroll while a slice is on its way asks, once it is answered, only for where the view is then", async () => {
    const slices = heldSlices(count);
    const { user } = await historyOf([[large]], { session_entries: slices.handler });
    await user.click(screen.getByText("File-by-file results"));
    const list = screen.getByRole("list", { name: "File-by-file results" });
    await waitFor(() => expect(slices.calls).toHaveLength(1));
    scrollTo(list, 0.5);
    scrollTo(list, 1);
    // The scrolls' renders and effects are done (fireEvent waits for them).
    expect(slices.calls).toHaveLength(1);
    slices.calls[0]!.answer("big");
    await waitFor(() => expect(slices.calls).toHaveLength(2));
    expect(slices.calls[1]!.start + slices.calls[1]!.count).toBe(count);
    slices.calls[1]!.answer("big");
    expect(await within(list).findByText(`big-${count - 1}.pdf`)).toBeVisible();
    expect(slices.calls).toHaveLength(2);
  });

  // Fault to catch: an answer asked for before the list was closed, or
  // before the history was listed again, filled the list with entries that
  // may have changed since.
  test.each([
    ["the list was closed and opened again", () => screen.getByText("File-by-file results"), 2],
    ["the history was refreshed", () => screen.getByRole("button", { name: "Refresh" }), 1],
  ] as const)("a slice answered after %s is dropped", async (_, action, clicks) => {
    const slices = heldSlices(small.entries.length);
    const { user } = await historyOf([[small]], { session_entries: slices.handler });
    await user.click(screen.getByText("File-by-file results"));
    await waitFor(() => expect(slices.calls).toHaveLength(1));
    for (let i = 0; i < clicks; i++) await user.click(action());
    await waitFor(() => expect(slices.calls).toHaveLength(2));
    const list = screen.getByRole("list", { name: "File-by-file results" });

    // Whatever the answer's page does with it is done once the promises it
    // set off have run: the same wait shows the fresh answer in the list.
    const answered = (call: number, prefix: string) =>
      act(async () => {
        slices.calls[call]!.answer(prefix);
        await new Promise((resolve) => setTimeout(resolve, 0));
      });
    await answered(0, "stale");
    expect(within(list).queryByText("stale-0.pdf")).not.toBeInTheDocument();
    expect(within(list).getAllByText("Loading…")).toHaveLength(3);
    await answered(1, "fresh");
    expect(within(list).getByText("fresh-0.pdf")).toBeVisible();
    expect(within(list).queryByText("stale-0.pdf")).not.toBeInTheDocument();
  });

  // Fault to catch: a refused slice left its blocks loading for ever, or
  // took the rest of the list with it.
  test("a refused slice shows the core's text in its blocks while the others show their entries", async () => {
    const { user } = await historyOf([[large]], {
      session_entries: (args) => {
        if (args.start === 0) throw "Invalid journal: unexpected end of input at line 7 column 1";
        return entrySlice([large], args);
      },
    });
    await user.click(screen.getByText("File-by-file results"));
    const list = screen.getByRole("list", { name: "File-by-file results" });
    await waitFor(() => expect(list).toHaveAttribute("aria-busy", "false"));
    const refused = within(list).getAllByText("Invalid journal: unexpected end of input at line 7 column 1");
    expect(refused).toHaveLength(blocks(list).length);
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
    scrollTo(list, 1);
    expect(await within(list).findByText(`big-${count - 1}.pdf`)).toBeVisible();
  });

  test.each([
    [
      "answers",
      () => sessionListings([session]),
      () => screen.getByRole("heading", { name: "History & undo" }),
    ],
    [
      "refuses",
      refuse("Permission denied (os error 13)"),
      () => screen.getByText("Permission denied (os error 13)"),
    ],
  ] as const)("the page says the history is loading until the core %s", async (_, answer, outcome) => {
    let release = () => {};
    const loaded = new Promise<void>((resolve) => {
      release = resolve;
    });
    const { user } = renderApp({
      backend: {
        history_sessions: async () => {
          await loaded;
          return answer();
        },
      },
    });
    await user.click(await screen.findByRole("button", { name: "History & undo" }));
    expect(await screen.findByText("Loading history…")).toBeVisible();
    release();
    await waitFor(() => expect(outcome()).toBeVisible());
    expect(screen.queryByText("Loading history…")).not.toBeInTheDocument();
  });
});

describe("forgetting a session", () => {
  test("the confirmation opens on Keep history, and forgetting the last session leaves a clean slate", async () => {
    const { user, argsOf } = await historyOf([[session], []], { forget_session: () => null });
    await user.click(screen.getByRole("button", { name: `Forget session ${session.id}` }));
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByRole("heading", { name: "Forget this session?" })).toBeVisible();
    expect(
      within(dialog).getByText(
        "This removes the local history and its undo ability. Your files won’t move or be deleted.",
      ),
    ).toBeVisible();
    expect(within(dialog).getByRole("button", { name: "Keep history" })).toHaveFocus();

    await user.click(within(dialog).getByRole("button", { name: "Forget session" }));
    expect(await screen.findByRole("heading", { name: "A clean slate." })).toBeVisible();
    expect(argsOf("forget_session")).toEqual([{ sessionId: session.id }]);
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
  });

  test("Keep history closes it without sending anything", async () => {
    const { user, argsOf } = await historyOf([[session]]);
    await user.click(screen.getByRole("button", { name: `Forget session ${session.id}` }));
    await user.click(screen.getByRole("button", { name: "Keep history" }));
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    expect(argsOf("forget_session")).toEqual([]);
  });

  test("a refused forget leaves the confirmation open with the refusal behind it", async () => {
    const { user } = await historyOf([[session]], {
      forget_session: refuse("Invalid session identifier"),
    });
    await user.click(screen.getByRole("button", { name: `Forget session ${session.id}` }));
    await user.click(screen.getByRole("button", { name: "Forget session" }));
    expect(await screen.findByText("Invalid session identifier")).toBeInTheDocument();
    expect(screen.getByRole("dialog")).toBeVisible();
  });

  test("a failed reload after a forget closes the dialog and keeps the old list", async () => {
    let calls = 0;
    const { user } = await historyOf([], {
      history_sessions: () => {
        calls += 1;
        if (calls > 1) throw "Permission denied (os error 13)";
        return sessionListings([session]);
      },
      forget_session: () => null,
    });
    await user.click(screen.getByRole("button", { name: `Forget session ${session.id}` }));
    await user.click(screen.getByRole("button", { name: "Forget session" }));
    expect(await screen.findByText("Permission denied (os error 13)")).toBeVisible();
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    expect(screen.getByRole("article")).toBeVisible();
  });
});
