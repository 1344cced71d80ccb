import { act, renderHook } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import { createTextStore } from "../lib/text/textStore";
import { useSettledText } from "./useTextStore";

afterEach(() => vi.useRealTimers());

it("follows a store's text only once it has stood still for the delay", () => {
  vi.useFakeTimers();
  const store = createTextStore("a");
  const { result } = renderHook(() => useSettledText(store, 200));
  expect(result.current).toBe("a");
  act(() => store.set("ab"));
  act(() => vi.advanceTimersByTime(150));
  act(() => store.set("abc"));
  act(() => vi.advanceTimersByTime(150));
  expect(result.current).toBe("a");
  act(() => vi.advanceTimersByTime(50));
  expect(result.current).toBe("abc");
});
