import { act, renderHook } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { createJobStore } from "../lib/jobs/jobStore";
import { useOperationProgress } from "./useOperationProgress";

const mountOperation = (store = createJobStore()) => renderHook(() => useOperationProgress(store, "page.operation"));

describe("useOperationProgress.run", () => {
  const outcomes = [
    {
      name: "a completed job ends the operation and tells nothing more",
      work: async () => undefined,
      status: [],
      error: [],
    },
    {
      name: "a failure goes to the error, with its message",
      work: async () => {
        throw new Error("Model file missing.");
      },
      status: [],
      error: ["Model file missing."],
    },
    {
      name: "an abort is a cancel, not an error",
      work: async () => {
        throw new DOMException("The operation was aborted.", "AbortError");
      },
      status: ["Transcription cancelled."],
      error: [],
    },
  ];

  it.each(outcomes)("$name", async ({ work, status, error }) => {
    const { result } = mountOperation();
    const onStatus = vi.fn();
    const onError = vi.fn();
    let release = () => {};
    const released = new Promise<void>((resolve) => (release = resolve));
    let running: Promise<void> = Promise.resolve();
    act(() => {
      running = result.current.run(
        "Starting transcription...",
        async () => {
          await released;
          await work();
        },
        { cancelled: "Transcription cancelled.", onStatus, onError },
      );
    });
    expect(result.current.active).toBe(true);
    expect(result.current.message).toBe("Starting transcription...");
    await act(async () => {
      release();
      await running;
    });
    expect(result.current.active).toBe(false);
    expect(onStatus.mock.calls.map(([message]) => message)).toEqual(status);
    expect(onError.mock.calls.map(([message]) => message)).toEqual(error);
  });

  it("a cancel during the job is told as cancelled whatever the job then throws", async () => {
    const { result } = mountOperation();
    const onStatus = vi.fn();
    const onError = vi.fn();
    await act(() =>
      result.current.run(
        "Starting translation...",
        async (signal) => {
          result.current.cancel();
          expect(signal.aborted).toBe(true);
          throw new Error("Connection reset.");
        },
        { cancelled: "Translation cancelled.", onStatus, onError },
      ),
    );
    expect(onStatus).toHaveBeenCalledWith("Translation cancelled.");
    expect(onError).not.toHaveBeenCalled();
    expect(result.current.active).toBe(false);
  });

  it("goes on when its page goes away, and the page shows it again on return", async () => {
    const store = createJobStore();
    const first = mountOperation(store);
    const onStatus = vi.fn();
    const onError = vi.fn();
    let release = () => {};
    const released = new Promise<void>((resolve) => (release = resolve));
    let signal: AbortSignal | null = null;
    let running: Promise<void> = Promise.resolve();
    act(() => {
      running = first.result.current.run(
        "Starting transcription...",
        async (given) => {
          signal = given;
          await released;
        },
        { cancelled: "Transcription cancelled.", onStatus, onError },
      );
    });
    act(() => first.result.current.report("Transcribing 40%", 0.4));
    first.unmount();
    expect(signal!.aborted).toBe(false);

    const second = mountOperation(store);
    expect(second.result.current.active).toBe(true);
    expect(second.result.current.message).toBe("Transcribing 40%");
    expect(second.result.current.fraction).toBe(0.4);
    await act(async () => {
      release();
      await running;
    });
    expect(second.result.current.active).toBe(false);
    expect(onStatus).not.toHaveBeenCalled();
    expect(onError).not.toHaveBeenCalled();
  });
});
