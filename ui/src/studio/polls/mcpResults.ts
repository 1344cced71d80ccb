// Results that tools produced through the engine's MCP endpoint: the engine
// lists them by sequence number, and the studio plays each one once.
import type { AudioItem } from "../../engine/types";

export interface McpEventsAnswer {
  latest?: number;
  data?: { sequence: number; result: AudioItem }[];
}

export interface McpStep {
  cursor: number;
  play: { item: AudioItem; sequence: number }[];
}

/** The cursor after an answer and the results to play; an engine that started over resets the cursor. */
export function readMcpAnswer(cursor: number, answer: McpEventsAnswer): McpStep {
  const latest = typeof answer.latest === "number" ? answer.latest : 0;
  if (latest < cursor) return { cursor: 0, play: [] };
  let next = cursor;
  const play: McpStep["play"] = [];
  for (const event of answer.data ?? []) {
    next = Math.max(next, event.sequence);
    play.push({ item: event.result, sequence: event.sequence });
  }
  return { cursor: next, play };
}
