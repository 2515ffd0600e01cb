import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, test } from "vitest";
import type { SessionSummary } from "../../lib/records";
import { entryFixture, planFixture, sessionFixture } from "../../test/fixtures";
import { refuse, renderApp, type Handlers } from "../../test/render-app";

/** The App on the history page; each `history` call answers the next list (the last repeats). */
async function historyOf(lists: SessionSummary[][], backend: Handlers = {}) {
  const queue = [...lists];
  const view = renderApp({
    backend: { history: () => (queue.length > 1 ? queue.shift()! : queue[0]!), ...backend },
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
        history: () => {
          if (fail) throw "Permission denied (os error 13)";
          return [session];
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
        history: refuse("Wait for the current operation to finish"),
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
  const names = (list: HTMLElement) =>
    within(list)
      .getAllByRole("listitem")
      .map((item) => item.querySelector("strong")?.textContent);

  // Fault: every entry of every session was made into a block, closed
  // disclosures included, so a 100,000-entry session filled the page.
  test("a session's entries are made only when opened, and only around the scrolled view", async () => {
    const { user } = await historyOf([[large, session]]);
    const [card] = screen.getAllByRole("article");
    expect(card!.querySelectorAll('[role="listitem"]')).toHaveLength(0);
    expect(document.querySelectorAll(".history-files")).toHaveLength(0);

    await user.click(within(card!).getByText("File-by-file results"));
    const list = within(card!).getByRole("list", { name: "File-by-file results" });
    // Reachable from the keyboard, so its keys scroll it.
    expect(list).toHaveAttribute("tabindex", "0");
    const first = names(list);
    expect(first[0]).toBe("big-0.pdf");
    expect(first.length).toBeGreaterThan(4);
    expect(first.length).toBeLessThanOrEqual(100);
    expect(within(list).getAllByRole("listitem")[0]).toHaveAttribute("aria-setsize", String(count));

    // Scrolled halfway, the blocks there are made and those of the top are gone.
    scrollTo(list, 0.5);
    const middle = names(list);
    expect(middle.length).toBeLessThanOrEqual(100);
    expect(middle).not.toContain("big-0.pdf");
    const at = Number(/\d+/.exec(middle[0]!)![0]);
    expect(at).toBeGreaterThan(1000);
    expect(at).toBeLessThan(count - 1000);
    expect(within(list).getAllByRole("listitem")[0]).toHaveAttribute("aria-posinset", String(at + 1));

    // Scrolled to the end, the last entry is there.
    scrollTo(list, 1);
    const last = names(list);
    expect(last.at(-1)).toBe(`big-${count - 1}.pdf`);
    expect(last.length).toBeLessThanOrEqual(100);

    // Closed again, its blocks go.
    await user.click(within(card!).getByText("File-by-file results"));
    expect(card!.querySelectorAll('[role="listitem"]')).toHaveLength(0);
  });

  test.each([
    ["answers", () => [session], () => screen.getByRole("heading", { name: "History & undo" })],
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
        history: async () => {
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
      history: () => {
        calls += 1;
        if (calls > 1) throw "Permission denied (os error 13)";
        return [session];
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
