import { act, renderHook } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { useOperationProgress } from "./useOperationProgress";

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
    const { result } = renderHook(() => useOperationProgress());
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
    const { result } = renderHook(() => useOperationProgress());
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
});
