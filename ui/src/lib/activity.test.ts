import { afterEach, describe, expect, it, vi } from "vitest";
import { createActivityWatch } from "./activity";

function setUp(isUserInput?: (event: Event) => boolean) {
  let clock = 0;
  const page = { visibilityState: "visible" as DocumentVisibilityState };
  const doc = Object.assign(new EventTarget(), page);
  Object.defineProperty(doc, "visibilityState", { get: () => page.visibilityState });
  const watch = createActivityWatch({
    target: window,
    document: doc as unknown as Document,
    restAfterMs: 30_000,
    now: () => clock,
    ...(isUserInput ? { isUserInput } : {}),
  });
  const stopListening = watch.listen();
  const returns = vi.fn();
  watch.onReturn(returns);
  return {
    watch,
    returns,
    stopListening,
    at: (ms: number) => (clock = ms),
    hide: (hidden: boolean) => {
      page.visibilityState = hidden ? "hidden" : "visible";
      doc.dispatchEvent(new Event("visibilitychange"));
    },
  };
}

const press = () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "a" }));

describe("createActivityWatch", () => {
  let stop = () => undefined as unknown;
  afterEach(() => stop());

  it("rests after a spell without input and tells of the return once", () => {
    const user = setUp(() => true);
    stop = user.stopListening;
    user.at(29_999);
    expect(user.watch.resting()).toBe(false);
    press();
    user.at(59_998);
    expect(user.watch.resting()).toBe(false);
    expect(user.returns).not.toHaveBeenCalled();

    user.at(60_000);
    expect(user.watch.resting()).toBe(true);
    window.dispatchEvent(new PointerEvent("pointermove"));
    window.dispatchEvent(new PointerEvent("pointermove"));
    expect(user.watch.resting()).toBe(false);
    expect(user.returns).toHaveBeenCalledTimes(1);
  });

  it("rests while the window is hidden, and its showing again is a return", () => {
    const user = setUp(() => true);
    stop = user.stopListening;
    user.hide(true);
    expect(user.watch.resting()).toBe(true);
    press(); // input cannot reach a hidden window; the event changes nothing
    expect(user.watch.resting()).toBe(true);
    user.hide(false);
    expect(user.watch.resting()).toBe(false);
    expect(user.returns).toHaveBeenCalledTimes(1);
  });

  it("counts no event the page's own script dispatched, and nothing once it stopped listening", () => {
    const user = setUp();
    user.at(40_000);
    press();
    expect(user.watch.resting()).toBe(true);
    expect(user.returns).not.toHaveBeenCalled();

    const trusting = setUp(() => true);
    trusting.stopListening();
    trusting.at(40_000);
    press();
    expect(trusting.watch.resting()).toBe(true);
    stop = user.stopListening;
  });
});
