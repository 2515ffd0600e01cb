import { render } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { vi } from "vitest";
import { App } from "../app/app";
import { callBackend, pickFolder, type Command, type CommandAnswer, type CommandArgs } from "../lib/backend";
import { startupFixture } from "./fixtures";

vi.mock("../lib/backend", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../lib/backend")>()),
  callBackend: vi.fn(),
  pickFolder: vi.fn(),
  demoMode: false,
}));

/** How the stand-in core answers one command; throwing refuses it. */
export type Handler<C extends Command> = (
  args: CommandArgs<C>,
) => CommandAnswer<C> | Promise<CommandAnswer<C>>;
export type Handlers = { [C in Command]?: Handler<C> };

export interface RenderOptions {
  /** Answers of the stand-in core; bootstrap answers the startup fixture unless given. */
  backend?: Handlers;
  /** What the folder picker answers. */
  picked?: string | null;
  /** For tests that run fake timers. */
  advanceTimers?: (ms: number) => void;
}

/** Mounts the real App over a stand-in core, recording every command sent. */
export function renderApp({ backend = {}, picked = null, advanceTimers }: RenderOptions = {}) {
  const handlers: Handlers = { bootstrap: () => startupFixture(), ...backend };
  const sent: Array<{ command: Command; args: unknown }> = [];
  vi.mocked(callBackend).mockImplementation((async (command: Command, args: unknown = {}) => {
    sent.push({ command, args });
    const handler = handlers[command] as ((args: unknown) => unknown) | undefined;
    if (!handler) throw new Error(`No answer for ${command} in this test`);
    return handler(args);
  }) as typeof callBackend);
  vi.mocked(pickFolder).mockResolvedValue(picked);

  const user = userEvent.setup(advanceTimers ? { advanceTimers } : {});
  const view = render(<App />);
  /** The arguments of every call of `command`, in order. */
  const argsOf = <C extends Command>(command: C) =>
    sent.filter((call) => call.command === command).map((call) => call.args as CommandArgs<C>);
  return { ...view, user, sent, argsOf };
}

/** A handler that refuses its command with `text`, as the core does. */
export function refuse(text: string): () => never {
  return () => {
    throw text;
  };
}
