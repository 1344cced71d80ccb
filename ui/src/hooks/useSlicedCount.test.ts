import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { useSlicedCount } from "./useSlicedCount";

const slices = { first: 10, next: 5 };

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

/** Lets one frame be painted and the slice after it be drawn. */
const nextFrame = () => act(() => vi.advanceTimersByTime(20));

function sliced(total: number, key = "book-a") {
  return renderHook(({ total, key }) => useSlicedCount(total, key, slices), { initialProps: { total, key } });
}

it("draws the first slice at once, then one more slice per frame until every row is drawn", () => {
  const { result } = sliced(23);
  expect(result.current).toBe(10);
  const seen = [];
  for (let frame = 0; frame < 4; frame += 1) {
    nextFrame();
    seen.push(result.current);
  }
  expect(seen).toEqual([15, 20, 23, 23]);
});

it("draws a short list whole, and a complete list shows rows added later at once", () => {
  const { result, rerender } = sliced(8);
  expect(result.current).toBe(8);
  rerender({ total: 30, key: "book-a" });
  expect(result.current).toBe(30);
});

it("starts again from the first slice for another list", () => {
  const { result, rerender } = sliced(40);
  nextFrame();
  expect(result.current).toBe(15);
  rerender({ total: 40, key: "book-b" });
  expect(result.current).toBe(10);
  nextFrame();
  expect(result.current).toBe(15);
  // Back to a list that was complete: it starts again too (its rows are drawn anew).
  rerender({ total: 3, key: "book-a" });
  expect(result.current).toBe(3);
});

it("a list that lost rows while growing is complete, and shows rows added after that at once", () => {
  const { result, rerender } = sliced(40);
  nextFrame();
  rerender({ total: 12, key: "book-a" });
  expect(result.current).toBe(12);
  nextFrame();
  rerender({ total: 30, key: "book-a" });
  expect(result.current).toBe(30);
});
