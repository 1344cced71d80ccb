import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost } from "../test-support/fakeHost";
import { AppErrorBoundary } from "./AppErrorBoundary";
import { isNotchWindow } from "./interfaceRoot";

// React reports a render error to the window as well; the boundary's own handling is what is tested.
const quiet = (event: ErrorEvent) => event.preventDefault();

function Thrower({ error }: { error: unknown }): never {
  throw error;
}

afterEach(() => {
  window.removeEventListener("error", quiet);
  cleanup();
  delete window.__QUENARI_INTERNALS__;
  localStorage.clear();
  vi.restoreAllMocks();
});

describe("interface root", () => {
  it.each([
    ["a plain browser", null, false],
    ["window main", "main", false],
    ["the overlay window", "select-read-notch", true],
  ])("in %s shows the overlay view: %s", (_name, label, notch) => {
    if (label) installFakeHost({}, label);
    expect(isNotchWindow()).toBe(notch);
  });
});

describe("AppErrorBoundary", () => {
  let reload: ReturnType<typeof vi.fn>;
  beforeEach(() => {
    window.addEventListener("error", quiet);
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    reload = vi.fn();
    vi.spyOn(window, "location", "get").mockReturnValue({ ...window.location, reload } as Location);
  });

  it.each([
    [new Error(""), "An unexpected rendering error occurred.", "The interface encountered an unexpected state"],
    [new Error("QuotaExceededError: the quota has been exceeded"), "QuotaExceededError", "Local storage capacity was exceeded"],
    [new Error("could not write local Storage"), "could not write local Storage", "Local storage capacity was exceeded"],
    ["a thrown text", "a thrown text", "The interface encountered an unexpected state"],
  ])("shows the recovery panel for %s", (error, message, explanation) => {
    render(
      <AppErrorBoundary>
        <Thrower error={error} />
      </AppErrorBoundary>,
    );
    expect(screen.getByText("Something went wrong")).toBeTruthy();
    expect(document.querySelector(".error-boundary-message")?.textContent).toContain(message);
    expect(screen.getByText(new RegExp(explanation))).toBeTruthy();
    expect(console.error).toHaveBeenCalledWith(
      "[Quenari ErrorBoundary caught an unhandled error]:",
      error,
      expect.anything(),
    );
  });

  it("Clear Draft & Reload removes only the two drafts", () => {
    for (const key of ["quenari.speech.draft", "quenari.voiceDesign.draft", "quenari.appSettings", "quenari.history"]) {
      localStorage.setItem(key, "x");
    }
    render(
      <AppErrorBoundary>
        <Thrower error={new Error("boom")} />
      </AppErrorBoundary>,
    );
    fireEvent.click(screen.getByText("Clear Draft & Reload"));
    expect(Object.keys(localStorage).sort()).toEqual(["quenari.appSettings", "quenari.history"]);
    expect(reload).toHaveBeenCalledTimes(1);
  });
});
