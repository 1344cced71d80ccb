import { describe, expect, it } from "vitest";
import type { AudioItem } from "../../engine/types";
import { readMcpAnswer } from "./mcpResults";

const result = (id: string) => ({ id }) as AudioItem;

describe("MCP results", () => {
  it("plays each new result once and moves the cursor to the highest sequence", () => {
    const step = readMcpAnswer(3, { latest: 5, data: [{ sequence: 5, result: result("b") }, { sequence: 4, result: result("a") }] });
    expect(step).toEqual({ cursor: 5, play: [{ item: result("b"), sequence: 5 }, { item: result("a"), sequence: 4 }] });
  });

  it("resets the cursor without playing when the engine started over; the next poll plays from the start", () => {
    expect(readMcpAnswer(7, { latest: 2, data: [{ sequence: 2, result: result("x") }] })).toEqual({ cursor: 0, play: [] });
    expect(readMcpAnswer(0, { latest: 2, data: [{ sequence: 1, result: result("w") }, { sequence: 2, result: result("x") }] }).cursor).toBe(2);
    expect(readMcpAnswer(4, {})).toEqual({ cursor: 0, play: [] });
  });
});
