import { describe, expect, it } from "vitest";
import { jsonEqual, keepIfEqual } from "./jsonEqual";

describe("jsonEqual", () => {
  it.each([
    ["nested objects in another key order", { a: 1, b: { c: [1, { d: "x" }] } }, { b: { c: [1, { d: "x" }] }, a: 1 }, true],
    ["a key left undefined is no key", { a: 1, b: undefined }, { a: 1 }, true],
    ["a changed number deep inside", { a: [1, 2, { c: 3 }] }, { a: [1, 2, { c: 4 }] }, false],
    ["arrays of other lengths", [1, 2], [1, 2, 3], false],
    ["an array and an object with its indexes", [1], { 0: 1 }, false],
    ["null and an empty object", null, {}, false],
    ["a key null and a key missing", { a: null }, {}, false],
  ])("%s", (_name, a, b, equal) => {
    expect(jsonEqual(a, b)).toBe(equal);
    expect(jsonEqual(b, a)).toBe(equal);
  });

  it("keeps the shown value when the new one holds the same data", () => {
    const shown = { cpu_percent: 3, gpus: [{ name: "x" }] };
    expect(keepIfEqual(shown, { cpu_percent: 3, gpus: [{ name: "x" }] })).toBe(shown);
    const next = { cpu_percent: 4, gpus: [{ name: "x" }] };
    expect(keepIfEqual(shown, next)).toBe(next);
  });
});
