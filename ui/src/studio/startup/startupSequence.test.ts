import { describe, expect, it } from "vitest";
import { CONNECTION_DROPPED_MESSAGE, EngineRequestError, EngineUnreachableError } from "../../engine/errors";
import type { EngineInfo, VoiceInfo } from "../../engine/types";
import type { RuntimeSetupStatus } from "../../runtime/runtimeSetup";
import { chooseEngine, chooseVoice, runStartupSequence, type StartupDeps } from "./startupSequence";

const installed: RuntimeSetupStatus = {
  installed: true,
  recommended: "cpu",
  hasNativeRuntime: true,
  hasNativeTranscription: true,
};

const engines: EngineInfo[] = [
  { id: "kokoro", available: true },
  { id: "pocket_tts", available: true },
];
const voices: VoiceInfo[] = [
  { id: "af", engine: "kokoro" },
  { id: "alba", engine: "pocket_tts" },
];

interface Script {
  status?: () => Promise<RuntimeSetupStatus>;
  start?: (attempt: number) => Promise<string>;
  readiness?: () => Promise<{ ready: boolean }>;
  alive?: () => boolean;
  libraryNotice?: string;
}

function run(script: Script = {}) {
  const events: string[] = [];
  let starts = 0;
  const deps: StartupDeps = {
    runtimeStatus: script.status ?? (async () => installed),
    client: {
      start: async () => {
        starts += 1;
        return script.start ? script.start(starts) : "http://127.0.0.1:18800";
      },
      models: async () => engines,
      voiceList: async () => ({ voices, libraryNotice: script.libraryNotice ?? null }),
      modelReadiness: script.readiness ?? (async () => ({ ready: true })),
    },
    port: () => 18800,
    applyModelStorage: async () => events.push("apply storage"),
    refreshModelStorage: async () => {
      events.push("refresh storage");
    },
    selections: () => ({
      selectedModel: "pocket_tts",
      selectedVoiceId: "",
      selectAndReadModel: "supertonic",
      selectAndReadModelVariant: "supertonic",
      selectAndReadLanguage: "English",
    }),
    report: {
      runtimeStatus: () => events.push("runtime status"),
      setupRequired: (selection) => events.push(`setup required ${selection}`),
      nativeUpgradeOffered: (selection) => events.push(`native upgrade ${selection}`),
      runtimeError: (message) => events.push(`error ${message}`),
      status: (text) => events.push(`status ${text}`),
      splash: (text) => events.push(`splash ${text}`),
      baseUrl: (url) => events.push(`base ${url}`),
      lists: (e, v) => events.push(`lists ${e.length} ${v.voices.length}`),
      selectedModel: (id) => events.push(`model ${id}`),
      selectedVoice: (id) => events.push(`voice ${id}`),
      storageUnavailable: (message) => events.push(`storage ${message}`),
      complete: () => events.push("complete"),
    },
    alive: script.alive ?? (() => true),
    retry: async (operation) => operation(),
    pause: async (ms) => {
      events.push(`pause ${ms}`);
    },
  };
  return { events, outcome: runStartupSequence(deps), starts: () => starts };
}

describe("start-up sequence", () => {
  it("reaches Ready through every phase, in order", async () => {
    const { events, outcome } = run();
    expect(await outcome).toBe("ready");
    expect(events).toEqual([
      "runtime status",
      "error null",
      "status Starting local runtime...",
      "splash Launching local runtime",
      "base http://127.0.0.1:18800",
      "splash Applying model storage",
      "apply storage",
      "splash Loading engines and voices",
      "lists 2 2",
      "model pocket_tts",
      "voice alba",
      "status Checking model storage...",
      "splash Checking model storage",
      "refresh storage",
      "splash Checking model readiness",
      "status Ready",
      "complete",
      "splash Preparing workspace",
    ]);
  });

  it("tells of an unreadable voice library as it opens, in place of Ready", async () => {
    const notice = "The voice library could not be read, so its characters, ratings, tags and thumbnails start empty. The unreadable file was kept as /data/voices/library/library.json.damaged-20260101-120000.";
    const { events, outcome } = run({ libraryNotice: notice });
    expect(await outcome).toBe("ready");
    expect(events.filter((event) => event.startsWith("status ")).at(-1)).toBe(`status ${notice}`);
    expect(events).not.toContain("status Ready");
  });

  it("offers the native upgrade and still starts", async () => {
    const { events, outcome } = run({ status: async () => ({ ...installed, hasNativeRuntime: false, recommended: "cpu" }) });
    expect(await outcome).toBe("ready");
    expect(events).toContain("native upgrade native-cpu");
  });

  it("without a runtime asks for set-up and starts nothing", async () => {
    const { events, outcome, starts } = run({ status: async () => ({ installed: false, recommended: "cuda" }) });
    expect(await outcome).toBe("setup-required");
    expect(events).toEqual(["runtime status", "setup required cuda", "status Runtime setup required", "complete"]);
    expect(starts()).toBe(0);
  });

  it("an unreadable runtime status makes the runtime unavailable", async () => {
    const { events, outcome } = run({
      status: async () => {
        throw new Error("The desktop bridge is unavailable in a browser preview.");
      },
    });
    expect(await outcome).toBe("unavailable");
    expect(events).toEqual([
      "error The desktop bridge is unavailable in a browser preview.",
      "status Runtime unavailable",
      "complete",
    ]);
  });

  it.each([
    ["two dropped connections, then success", 2, "ready", 3],
    ["three dropped connections", 3, "unavailable", 3],
  ])("%s", async (_name, failures, expected, attempts) => {
    const { events, outcome, starts } = run({
      start: async (attempt) => {
        if (attempt <= failures) throw new EngineUnreachableError(`${CONNECTION_DROPPED_MESSAGE} (${attempt})`);
        return "http://127.0.0.1:18800";
      },
    });
    expect(await outcome).toBe(expected);
    expect(starts()).toBe(attempts);
    expect(events.filter((event) => event === "pause 1000")).toHaveLength(2);
    if (expected === "unavailable") {
      expect(events.slice(-4)).toEqual([
        "storage Storage usage is temporarily unavailable.",
        `error ${CONNECTION_DROPPED_MESSAGE} (3)`,
        "status Runtime unavailable",
        "complete",
      ]);
    }
  });

  it("never retries a missing Python runtime", async () => {
    const message = "No usable Quenari Python runtime was found under /data/py. Failed to fetch";
    const { events, outcome, starts } = run({
      start: async () => {
        throw new Error(message);
      },
    });
    expect(await outcome).toBe("unavailable");
    expect(starts()).toBe(1);
    expect(events).toContain(`error ${message}`);
  });

  it("ignores a readiness refusal but not a lost connection", async () => {
    const refused = run({
      readiness: async () => {
        throw new EngineRequestError(404, "Unknown engine.");
      },
    });
    expect(await refused.outcome).toBe("ready");
    const lost = run({
      readiness: async () => {
        throw new EngineUnreachableError();
      },
    });
    expect(await lost.outcome).toBe("unavailable");
    expect(lost.starts()).toBe(3);
  });

  it("reports nothing more once the studio is gone", async () => {
    let alive = true;
    const { events, outcome } = run({
      start: async () => {
        alive = false;
        return "http://127.0.0.1:18800";
      },
      alive: () => alive,
    });
    expect(await outcome).toBe("abandoned");
    expect(events.at(-1)).toBe("splash Launching local runtime");
  });
});

describe("start-up choices", () => {
  it.each([
    ["the stored engine when available", [{ id: "a", available: true }, { id: "b", available: true }], "b", "b"],
    ["the first available when the stored one is not", [{ id: "a", available: false }, { id: "b", available: true }], "a", "b"],
    ["nothing when none is available", [{ id: "a", available: false }], "a", undefined],
  ])("engine: %s", (_name, list, selected, chosen) => {
    expect(chooseEngine(list as EngineInfo[], selected)).toBe(chosen);
  });

  it.each([
    ["the selected voice", "af", "pocket_tts", "af"],
    ["the chosen engine's first voice", "gone", "pocket_tts", "alba"],
    ["Pocket TTS's first voice without an engine", "", undefined, "alba"],
    ["the first voice when the engine has none", "", "omnivoice", "af"],
  ])("voice: %s", (_name, selected, engine, chosen) => {
    expect(chooseVoice(voices, selected, engine)).toBe(chosen);
  });
});
