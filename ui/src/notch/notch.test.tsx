import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, type FakeHost } from "../test-support/fakeHost";
import { createNotchMoveQueue, notchBarLit, notchDragTargetX, notchProgress, NOTCH_BARS } from "./notchMotion";
import { SelectReadNotchView } from "./SelectReadNotchView";

describe("overlay arithmetic", () => {
  it.each([
    [0, 0, 1],
    [0.005, 1, 1],
    [0.5, 50, 12],
    [1, 100, 24],
    [1.7, 100, 24],
  ])("progress %s shows %s percent with %s bars lit", (progress, percent, lit) => {
    const shown = notchProgress(progress);
    expect(shown.percent).toBe(percent);
    expect(Array.from({ length: NOTCH_BARS }, (_, i) => notchBarLit(i, shown.clamped)).filter(Boolean)).toHaveLength(lit);
  });

  it("turns pointer movement into physical pixels from the window's start", () => {
    expect(notchDragTargetX(600, 100, 200, 1.5)).toBe(750);
    expect(notchDragTargetX(600, 100, 99, 1.5)).toBe(599); // -1.5 rounds towards positive infinity
  });

  it("keeps one move call outstanding and sends only the latest position after it", async () => {
    const sent: unknown[] = [];
    let answer!: () => void;
    const send = vi.fn((move: unknown) => {
      sent.push(move);
      return new Promise<void>((resolve) => (answer = resolve));
    });
    const queue = createNotchMoveQueue(async () => send);
    void queue({ x: 1, persist: false });
    await Promise.resolve();
    await Promise.resolve();
    for (let x = 2; x <= 21; x += 1) void queue({ x, persist: false });
    answer();
    await vi.waitFor(() => expect(sent).toHaveLength(2));
    answer();
    expect(sent).toEqual([{ x: 1, persist: false }, { x: 21, persist: false }]);
  });
});

describe("SelectReadNotchView", () => {
  let host: FakeHost;
  let status: Record<string, unknown>;

  beforeEach(() => {
    vi.useFakeTimers();
    status = { phase: "hidden", label: "", progress: 0, queueCount: 0 };
    host = installFakeHost(
      {
        get_select_read_notch: () => ({ ...status }),
        cancel_select_read_notch: () => new Promise(() => undefined),
        "plugin:window|outer_position": { x: 600, y: 0 },
        "plugin:window|scale_factor": 1.5,
        move_select_read_notch: (args: { x: number }) => args.x,
      },
      "select-read-notch",
    );
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    delete window.__QUENARI_INTERNALS__;
  });

  const send = (next: Record<string, unknown>) => act(() => host.emit("quenari://select-read-notch", next));
  const show = async (next: Record<string, unknown>) => {
    await act(() => vi.advanceTimersByTimeAsync(0));
    await send({ phase: "playing", label: "", progress: 0, queueCount: 0, ...next });
  };
  const shell = () => document.querySelector(".select-read-notch-shell");

  it.each([
    [{ phase: "loading", label: "" }, "Loading Model", false],
    [{ phase: "loading", label: "Kokoro" }, "Loading Model · Kokoro", false],
    [{ phase: "error", label: "", queueCount: 2 }, "Model Not Downloaded", false],
    [{ phase: "playing", progress: 0.5, queueCount: 3 }, "50%3 queued", true],
    [{ phase: "something-new", progress: 0 }, "0%", true],
  ])("renders %j", async (next, text, bars) => {
    render(<SelectReadNotchView />);
    await show(next);
    expect(shell()?.textContent).toBe(text);
    expect(!!document.querySelector(".select-read-notch-bars")).toBe(bars);
    expect(screen.getByRole("button", { name: "Stop Select & Read" })).toBeTruthy();
  });

  it("shows the status stored before it listened, then each status the host sends, with no timer while it waits", async () => {
    status = { phase: "playing", label: "", progress: 0.25, queueCount: 0 };
    render(<SelectReadNotchView />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(shell()?.textContent).toBe("25%");
    expect(host.calls.filter(([name]) => name === "get_select_read_notch")).toHaveLength(1);

    await send({ phase: "loading", label: "Kokoro", progress: 0, queueCount: 0 });
    expect(shell()?.className).toBe("select-read-notch-shell phase-loading");
    await send({ phase: "hidden", label: "", progress: 0, queueCount: 0 });
    expect(shell()).toBeNull();
    // A hidden overlay waits for the host without polling.
    expect(vi.getTimerCount()).toBe(0);
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(host.calls.filter(([name]) => name === "get_select_read_notch")).toHaveLength(1);
  });

  it("keeps a sent status over a late answer to its first look, and what it shows when that look fails", async () => {
    let answer!: (value: unknown) => void;
    host.internals.invoke = vi.fn(async () => new Promise((resolve) => (answer = resolve)));
    render(<SelectReadNotchView />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    await send({ phase: "playing", label: "", progress: 0.5, queueCount: 0 });
    await act(async () => answer({ phase: "hidden", label: "", progress: 0, queueCount: 0 }));
    expect(shell()?.textContent).toBe("50%");

    cleanup();
    host.internals.invoke = vi.fn(async () => {
      throw new Error("gone");
    });
    render(<SelectReadNotchView />);
    await show({ progress: 0.3 });
    expect(shell()?.textContent).toBe("30%");
  });

  it("the stop button hides the notch at once and asks the host to cancel, without starting a drag", async () => {
    render(<SelectReadNotchView />);
    await show({ progress: 0.4 });
    fireEvent.pointerDown(screen.getByRole("button", { name: "Stop Select & Read" }), { button: 0, pointerId: 1 });
    expect(shell()).toBeNull();
    expect(host.calls.map(([name]) => name)).toContain("cancel_select_read_notch");
    expect(host.calls.map(([name]) => name)).not.toContain("plugin:window|outer_position");
  });

  it("drags sideways: moves while dragging, saves where it was let go, and nothing for a drag released at its start", async () => {
    render(<SelectReadNotchView />);
    await show({});
    fireEvent.pointerDown(shell()!, { button: 2, pointerId: 1, screenX: 100 });
    expect(host.calls.map(([name]) => name)).not.toContain("plugin:window|outer_position");

    fireEvent.pointerDown(shell()!, { button: 0, pointerId: 1, screenX: 100 });
    await act(() => vi.advanceTimersByTimeAsync(0));
    fireEvent.pointerMove(shell()!, { pointerId: 1, screenX: 140 });
    await act(() => vi.advanceTimersByTimeAsync(0));
    fireEvent.pointerUp(shell()!, { pointerId: 1, screenX: 200 });
    await act(() => vi.advanceTimersByTimeAsync(0));
    const moves = () => host.calls.filter(([name]) => name === "move_select_read_notch").map(([, args]) => args);
    expect(moves()).toEqual([{ x: 660, persist: false }, { x: 750, persist: true }]);

    fireEvent.pointerDown(shell()!, { button: 0, pointerId: 2, screenX: 300 });
    await act(() => vi.advanceTimersByTimeAsync(0));
    fireEvent.pointerUp(shell()!, { pointerId: 2, screenX: 300 });
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(moves()).toHaveLength(2);
  });
});
