// A fake of the desktop host's internals object: it records every command and
// answers from a table, and keeps the event handlers pages register, so the
// bridge can be driven without the host.
import { vi } from "vitest";
import type { HostEvent, QuenariInternals } from "../host/internals";

/** A command's answer: a value, or a function of the arguments that may throw (a host refusal). */
export type FakeHostAnswers = Record<string, unknown>;

export interface FakeHost {
  internals: QuenariInternals;
  calls: Array<[string, Record<string, unknown> | undefined]>;
  handlers: Map<number, (event: HostEvent) => void>;
  /** Sends a host event to the handlers registered for its name. */
  emit: (event: string, payload: unknown) => void;
}

/** Puts a fake host on the window; commands missing from `answers` answer null. */
export function installFakeHost(answers: FakeHostAnswers = {}, label = "main"): FakeHost {
  const calls: FakeHost["calls"] = [];
  const handlers: FakeHost["handlers"] = new Map();
  const names = new Map<number, string>();
  let nextId = 1;
  const internals: QuenariInternals = {
    invoke: vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
      calls.push([cmd, args]);
      const answer = answers[cmd];
      return typeof answer === "function" ? answer(args) : (answer ?? null);
    }),
    listen: vi.fn(async (event: string, handler: (event: HostEvent) => void) => {
      const id = nextId++;
      handlers.set(id, handler);
      names.set(id, event);
      return id;
    }),
    unlisten: vi.fn(async (_event: string, id: number) => {
      handlers.delete(id);
    }),
    metadata: { currentWindow: { label } },
  };
  window.__QUENARI_INTERNALS__ = internals;
  const emit = (event: string, payload: unknown) => {
    for (const [id, handler] of [...handlers]) if (names.get(id) === event) handler({ event, id, payload });
  };
  return { internals, calls, handlers, emit };
}
