import { renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ModelLibrary } from "../../engine/modelLibrary";
import type { ResourceReading } from "../../engine/types";
import type { ActivityWatch } from "../../lib/activity";
import { installFakeFetch, type FakeAnswer, type SentRequest } from "../../test-support/fakeFetch";
import { usePolls, type PollInputs } from "./usePolls";

const ENGINE = "http://127.0.0.1:18800";
const idle = { cpu_percent: 0.2, memory_total_bytes: 8 * 1024 ** 3, process_memory_bytes: 200 * 1024 ** 2, active_model: null };

/** Someone at the window, or not, as the test says. */
function fakeActivity() {
  const returns = new Set<() => void>();
  const activity = {
    isResting: false,
    resting: () => activity.isResting,
    onReturn: (listener: () => void) => {
      returns.add(listener);
      return () => returns.delete(listener);
    },
    listen: () => () => undefined,
    comeBack: () => {
      activity.isResting = false;
      for (const listener of returns) listener();
    },
  };
  return activity satisfies ActivityWatch;
}

function inputs(overrides: Partial<PollInputs> = {}): PollInputs {
  return {
    baseUrl: ENGINE,
    resourcesWanted: true,
    resourcesFast: false,
    activity: fakeActivity(),
    selectedModel: "kokoro",
    runtimeStatus: null,
    library: { startDownloadStatusPoll: () => () => undefined } as unknown as ModelLibrary,
    setResources: vi.fn(),
    play: vi.fn(),
    ...overrides,
  };
}

let requests: SentRequest[];
let reading: Partial<ResourceReading>;
let heldMcp: ((answer: FakeAnswer) => void)[];

beforeEach(() => {
  vi.useFakeTimers();
  reading = idle;
  heldMcp = [];
  requests = installFakeFetch((request) => {
    if (request.path.startsWith("/v1/resources")) return { json: reading };
    if (request.path.startsWith("/v1/mcp-events")) return new Promise<FakeAnswer>((resolve) => heldMcp.push(resolve));
    return { json: {} };
  });
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const asked = (path: string) => requests.filter((request) => request.path.startsWith(path)).length;

describe("usePolls", () => {
  it("shows a resource reading only when it looks different, and asks less often while it does not", async () => {
    const polls = inputs();
    const { unmount } = renderHook(() => usePolls(polls));
    // A quiet engine (its CPU moves by less than the three points that count): asked at 0, 2, 6, 14 and 22 s
    // (the 2 s pace stretched up to 8 s), shown once.
    reading = { ...idle, cpu_percent: 2.4 };
    await vi.advanceTimersByTimeAsync(29_000);
    expect(asked("/v1/resources")).toBe(5);
    expect(polls.setResources).toHaveBeenCalledTimes(1);

    // A visible change is shown at the next look (30 s), and the pace is back to every 2 s.
    reading = { ...idle, cpu_percent: 55 };
    await vi.advanceTimersByTimeAsync(1000);
    expect(polls.setResources).toHaveBeenLastCalledWith(expect.objectContaining({ cpu_percent: 55 }));
    reading = { ...idle, cpu_percent: 70 };
    await vi.advanceTimersByTimeAsync(2000);
    expect(asked("/v1/resources")).toBe(7);
    expect(polls.setResources).toHaveBeenLastCalledWith(expect.objectContaining({ cpu_percent: 70 }));
    unmount();
  });

  it("reads at the rest pace while the user rests, at once on the return, and at full pace in the resource dialog", async () => {
    const activity = fakeActivity();
    const polls = inputs({ activity });
    const { rerender, unmount } = renderHook((props: PollInputs) => usePolls(props), { initialProps: polls });
    // A busy machine: its load moves by 3 points every second.
    let cpu = 0;
    const busyMachine = () => (reading = { ...idle, cpu_percent: (cpu += 3) % 97 });
    busyMachine();
    await vi.advanceTimersByTimeAsync(100);
    activity.isResting = true;
    // Each reading differs, yet while the user rests one is read per minute: at 2 s, then 62 s and 122 s.
    for (let second = 0; second < 130; second += 1) {
      busyMachine();
      await vi.advanceTimersByTimeAsync(1000);
    }
    expect(asked("/v1/resources")).toBe(4);
    expect(polls.setResources).toHaveBeenCalledTimes(4);

    activity.comeBack();
    await vi.advanceTimersByTimeAsync(10);
    expect(asked("/v1/resources")).toBe(5);
    await vi.advanceTimersByTimeAsync(2000);
    expect(asked("/v1/resources")).toBe(6);

    activity.isResting = true;
    rerender({ ...polls, resourcesPrecise: true, resourcesFast: true });
    const before = asked("/v1/resources");
    for (let second = 0; second < 10; second += 1) {
      busyMachine();
      await vi.advanceTimersByTimeAsync(1000);
    }
    expect(asked("/v1/resources") - before).toBeGreaterThanOrEqual(9);
    unmount();
  });

  it("lets the engine hold the MCP question until a result comes, plays it, and drops the question on leaving", async () => {
    const polls = inputs({ resourcesWanted: false });
    const { unmount } = renderHook(() => usePolls(polls));
    await vi.advanceTimersByTimeAsync(60_000);
    const mcp = () => requests.filter((request) => request.path.startsWith("/v1/mcp-events")).map((request) => request.path);
    expect(mcp()).toEqual(["/v1/mcp-events?after=0&wait=30"]);

    const item = { id: "a1" };
    heldMcp[0]({ json: { latest: 1, data: [{ sequence: 1, result: item }] } });
    await vi.advanceTimersByTimeAsync(1000);
    expect(polls.play).toHaveBeenCalledWith(item, expect.any(Number));
    expect(mcp().at(-1)).toBe("/v1/mcp-events?after=1&wait=30");

    unmount();
    heldMcp[1]({ json: { latest: 2, data: [{ sequence: 2, result: { id: "late" } }] } });
    await vi.advanceTimersByTimeAsync(5000);
    expect(polls.play).toHaveBeenCalledTimes(1);
    expect(asked("/v1/mcp-events")).toBe(2);
  });
});
