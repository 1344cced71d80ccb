import { describe, expect, it } from "vitest";
import type { VoiceInfo } from "../engine/types";
import { AvatarQueue } from "./avatarQueue";
import { acceptsFileName } from "../hooks/FileDropZone";
import { catalogByKey } from "../engine/modelCatalog";
import {
  displayVoiceTags,
  entryBadges,
  isCustomVoice,
  sortVoices,
  voiceDisplayName,
  voiceListNames,
  voicesForEngine,
  voiceTone,
} from "./voices";

const voice = (id: string, fields: Partial<VoiceInfo> = {}): VoiceInfo => ({ id, engine: "kokoro", name: id, ...fields });

describe("voice classes and tags", () => {
  it.each([
    [["Library", "Custom"], "female", false, "female"],
    [["custom"], "male", true, "custom"],
    [["Voice Clone"], "", true, "custom"],
    [[], "Male", false, "male"],
    [[], "", false, "neutral"],
  ])("tags %j, gender %j: custom %j, tone %j", (tags, gender, custom, tone) => {
    const v = voice("a", { tags, gender });
    expect(isCustomVoice(v)).toBe(custom);
    expect(voiceTone(v)).toBe(tone);
  });

  it("shows only tags that add something, HD first", () => {
    const v = voice("a", { language: "American English", gender: "female", tags: ["American", "Female", "Warm", "HD", "warm", "Library", ""] });
    expect(displayVoiceTags(v)).toEqual(["HD", "Warm"]);
    expect(displayVoiceTags(voice("b", { language: "fr", tags: ["French", "Calm"] }))).toEqual(["Calm"]);
  });

  it("offers custom voices of other engines to a cloning engine, keeping the wanted engine's copy", () => {
    const voices = [
      voice("clone", { engine: "chatterbox", tags: ["Custom"], library_key: "lib-1" }),
      voice("clone", { engine: "pocket_tts", tags: ["Custom"], library_key: "lib-1" }),
      voice("other", { engine: "chatterbox", tags: ["Custom"] }),
      voice("built-in", { engine: "chatterbox" }),
    ];
    expect(voicesForEngine(voices, "pocket_tts").map((v) => `${v.engine}:${v.id}`)).toEqual([
      "pocket_tts:clone",
      "chatterbox:other",
    ]);
  });

  it("orders custom voices first, then featured and American voices in English context", () => {
    const voices = [
      voice("zed", { language: "British English" }),
      voice("amy", { language: "American English" }),
      voice("fish", { language: "British English", tags: ["Fish Audio"] }),
      voice("mine", { tags: ["custom"] }),
    ];
    expect(sortVoices(voices, [], undefined, true).map((v) => v.id)).toEqual(["mine", "fish", "amy", "zed"]);
  });
});

describe("the name a voice is known by", () => {
  const list = [
    { id: "pocket_ava", engine: "kokoro", name: "Ava (Kokoro)" },
    { id: "pocket_ava", engine: "pocket_tts", name: "Ava" },
    { id: "voice_3f2a", engine: "chatterbox", name: " Tour Narrator " },
    { id: "unnamed", engine: "pocket_tts", name: "" },
  ] as VoiceInfo[];
  it.each([
    ["the engine's own voice of that id", "pocket_ava", "pocket_tts", undefined, "Ava"],
    ["a saved voice used by another engine", "voice_3f2a", "pocket_tts", undefined, "Tour Narrator"],
    ["a voice gone from the list: the name it was made with", "gone_voice", "pocket_tts", "Old Friend", "Old Friend"],
    ["a voice without any name: its id", "unnamed", "pocket_tts", " ", "unnamed"],
  ])("%s", (_case, id, engine, madeWith, name) => {
    expect(voiceDisplayName(list, id, engine, madeWith)).toBe(name);
  });
});

describe("the names a list of voices shows", () => {
  // [case, voices as [id, name, language], the names shown in order]
  const cases: [string, [string, string, string][], string[]][] = [
    ["unique names stay as they are", [["af_heart", "Heart", "American English"], ["ff_siwis", "Siwis", "French"]], ["Heart", "Siwis"]],
    [
      "an engine's copies of a voice for other languages carry the language, by the app's names for it",
      [["qwen3_vivian", "Vivian", "English"], ["qwen3_ryan", "Ryan", "English"], ["qwen3_vivian_zh", "Vivian", "Mandarin Chinese"], ["qwen3_vivian_ja", "Vivian", "ja"]],
      ["Vivian · English", "Ryan", "Vivian · Mandarin Chinese", "Vivian · Japanese"],
    ],
    ["names alike but for case and spaces are one name", [["a", "Dora", "Spanish"], ["b", " dora", "Portuguese"]], ["Dora · Spanish", " dora · Portuguese"]],
    ["the same name in one language: the language tells nothing apart", [["qwen3_vivian", "Vivian", "English"], ["clone", "Vivian", "English"]], ["Vivian", "Vivian"]],
    ["a voice without a language counts as English, as its card says", [["a", "Ava", ""], ["b", "Ava", "English"], ["c", "Ava", "de"]], ["Ava · English", "Ava · English", "Ava · German"]],
    ["a voice without a name goes by its id", [["voice_1", "", "English"], ["voice_2", "", "French"]], ["voice_1", "voice_2"]],
  ];
  it.each(cases)("%s", (_case, rows, shown) => {
    const list = rows.map(([id, name, language]) => voice(id, { name, language }));
    expect(list.map(voiceListNames(list))).toEqual(shown);
  });
});

describe("avatar queue", () => {
  it("starts two loads and one more for each that ends; a request ended before it started is skipped", () => {
    const queue = new AvatarQueue();
    const started: number[] = [];
    const tickets = Array.from({ length: 10 }, (_, index) => queue.request(() => started.push(index)));
    expect(started).toEqual([0, 1]);
    tickets[3].release(); // cancelled while waiting
    tickets[0].release();
    expect(started).toEqual([0, 1, 2]);
    tickets[1].release();
    tickets[1].release(); // a second end frees nothing more
    expect(started).toEqual([0, 1, 2, 4]);
  });
});

describe("drop targets", () => {
  it.each([
    ["clip.MP3", [".mp3"], true],
    ["clip.mp3.txt", [".mp3"], false],
    ["notes", ["txt"], false],
    ["anything.bin", [], true],
    ["Script.PDF", ["txt", "pdf"], true],
  ])("%j with %j: %j", (name, extensions, accepted) => {
    expect(acceptsFileName(name, extensions)).toBe(accepted);
  });
});

describe("card badges", () => {
  const supertonic = catalogByKey.supertonic;

  it("the preset-voice badge counts the built-in voices the engine serves", () => {
    const voices = [
      voice("supertonic_f1", { engine: "supertonic" }),
      voice("supertonic_f1_es", { engine: "supertonic" }),
      voice("voice_saved", { engine: "supertonic", tags: ["Voice Clone"] }),
      voice("af_bella"),
    ];
    expect(entryBadges(supertonic, voices)).toEqual(["FAST ON CPU", "31 Languages", "2 Preset Voices"]);
    expect(entryBadges(supertonic, [])).toEqual(["FAST ON CPU", "31 Languages", "Preset Voices"]);
    expect(entryBadges(catalogByKey.kokoro, voices)).toEqual(catalogByKey.kokoro.special);
  });
});
