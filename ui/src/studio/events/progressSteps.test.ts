import { describe, expect, it } from "vitest";
import type { AppUpdateProgress, InstallProgress } from "../../runtime/runtimeSetup";
import { installProgressStep, updateProgressStep } from "./useHostEvents";

const install = (phase: string, progress: number): InstallProgress => ({ phase, label: phase, progress, payload: "cpu" });
const update = (phase: string, progress: number, downloadedBytes = 0): AppUpdateProgress => ({
  phase,
  label: phase,
  progress,
  downloadedBytes,
  totalBytes: 100,
});

describe("progress events", () => {
  it.each([
    ["a progress replaces the stored one", install("downloading", 10), install("verifying", 60), install("verifying", 60)],
    ["cancelling keeps the progress reached", install("downloading", 42), install("cancelling", 0), { ...install("cancelling", 0), progress: 42 }],
    ["cancelling without a previous progress starts at 0", null, install("cancelling", 7), { ...install("cancelling", 7), progress: 0 }],
    ["cancelled clears it", install("downloading", 42), install("cancelled", 0), null],
    ["an event without payload changes nothing", install("downloading", 42), null, install("downloading", 42)],
    ["a download tick after cancelling keeps the cancelling label", install("cancelling", 42), install("downloading", 50), install("cancelling", 42)],
    ["a verifying tick after cancelling keeps it too", install("cancelling", 42), install("verifying", 71), install("cancelling", 42)],
    ["cancelled still clears a cancelling progress", install("cancelling", 42), install("cancelled", 0), null],
  ])("runtime install: %s", (_name, previous, payload, next) => {
    expect(installProgressStep(previous, payload as InstallProgress)).toEqual(next);
  });

  it("an update being cancelled keeps its progress and byte counts", () => {
    expect(updateProgressStep(update("downloading", 30, 3000), update("cancelling", 0))).toEqual({
      ...update("cancelling", 30, 3000),
      totalBytes: 100,
    });
    expect(updateProgressStep(null, update("cancelling", 5, 9))).toEqual({ ...update("cancelling", 0, 0), totalBytes: null });
  });

  it("a download tick after an update's cancel keeps the cancelling label", () => {
    const cancelling = updateProgressStep(update("downloading", 30, 3000), update("cancelling", 0));
    expect(updateProgressStep(cancelling, update("downloading", 40, 4000))).toBe(cancelling);
  });
});
