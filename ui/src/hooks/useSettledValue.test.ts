import { act, renderHook } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import { useSettledValue } from "./useSettledValue";

afterEach(() => vi.useRealTimers());

it("follows a value only once it has stood still for the delay", () => {
  vi.useFakeTimers();
  const { result, rerender } = renderHook(({ value }) => useSettledValue(value, 200), { initialProps: { value: "a" } });
  expect(result.current).toBe("a");
  rerender({ value: "ab" });
  act(() => vi.advanceTimersByTime(150));
  rerender({ value: "abc" });
  act(() => vi.advanceTimersByTime(150));
  expect(result.current).toBe("a");
  act(() => vi.advanceTimersByTime(50));
  expect(result.current).toBe("abc");
});
