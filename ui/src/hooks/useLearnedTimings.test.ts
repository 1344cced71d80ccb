import { act, renderHook } from "@testing-library/react";
import { useMemo } from "react";
import { beforeEach, describe, expect, it } from "vitest";
import { recordGenerationTiming, timingKey } from "../lib/speech/generationTiming";
import { useLearnedTimings } from "./useLearnedTimings";

const key = timingKey("kokoro", "kokoro::", "speech", "en");

beforeEach(() => localStorage.clear());

describe("learned timings as a page sees them", () => {
  it("an estimate kept in a memo follows a newly recorded time and stays put otherwise", () => {
    let computed = 0;
    const { result, rerender } = renderHook(() => {
      const timings = useLearnedTimings();
      return useMemo(() => {
        computed += 1;
        return timings.estimate(key, 100);
      }, [timings]);
    });
    expect(result.current).toBeNull();
    rerender();
    expect(computed).toBe(1);

    act(() => recordGenerationTiming(key, 100, 20));
    expect(result.current).toBe(20);
    expect(computed).toBe(2);

    // A sample that is not kept changes nothing on the page.
    act(() => recordGenerationTiming(key, 0, 20));
    expect(computed).toBe(2);
  });
});
