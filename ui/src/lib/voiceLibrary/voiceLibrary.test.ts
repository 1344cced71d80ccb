import { describe, expect, it } from "vitest";
import type { VoiceInfo } from "../../engine/types";
import { characterNameError, cloningModelsOf, libraryVoices, managerList, nextRating, parseCustomTags, type ManagerFilters } from "./managerList";
import {
  createPickerIndex,
  defaultPickerFilters,
  filterPickerIndex,
  languageFilterOptions,
  pickerFilterKey,
  pickerList,
  pickerVoices,
  shownCount,
  showMore,
  type PickerFilters,
} from "./pickerList";
import { groupVoiceTags, tagTriggerLabel } from "./tagGroups";
import { tagMenuPlacement } from "./tagMenuPosition";

const voice = (id: string, fields: Partial<VoiceInfo> = {}): VoiceInfo => ({
  id,
  engine: "kokoro",
  name: id,
  language: "en",
  tags: [],
  ...fields,
});

describe("tag grouping", () => {
  it("groups by category, then custom and other tags, dropping language, gender and hidden tags", () => {
    const voices = [
      voice("a", { tags: ["Warm", "HD", "en", "fr", "English", "Female", "Library", "f3", "M12", "Narrator", "zany"] }),
      voice("b", { language: "French", tags: ["warm", "Deep", "French", "Hero"], custom_tags: ["Hero"] }),
    ];
    expect(groupVoiceTags(voices)).toEqual([
      { label: "Narration", tags: ["Narrator"] },
      { label: "Mood & personality", tags: ["Warm"] },
      { label: "Voice texture", tags: ["Deep"] },
      { label: "Quality", tags: ["HD"] },
      { label: "Custom tags", tags: ["Hero"] },
      { label: "Other tags", tags: ["zany"] },
    ]);
  });

  it.each([
    ["All", "All tags"],
    ["warm", "Mood & personality: warm"],
    ["unknown", "unknown"],
  ])("trigger for %j reads %j", (value, label) => {
    expect(tagTriggerLabel(groupVoiceTags([voice("a", { tags: ["Warm"] })]), value, "All tags")).toBe(label);
  });
});

describe("picker list", () => {
  const context = (fields: Partial<{ selectedModel: string; favourites: string[]; contextLanguage: string }> = {}) => {
    const favourites = fields.favourites ?? [];
    return {
      selectedModel: fields.selectedModel ?? "all",
      favourites: new Set(favourites),
      favouriteList: favourites,
      contextLanguage: fields.contextLanguage ?? "",
    };
  };
  const voices = [
    voice("ava", { gender: "Female", tags: ["Warm", "HD"], character: "Hero", style: "Calm", rating: 4 }),
    voice("bo", { gender: "Male", language: "fr", tags: ["Deep"], rating: 2 }),
    voice("cy", { gender: "male", engine: "chatterbox", tags: ["Custom"], custom_tags: ["Villain"], rating: 4 }),
    voice("di", { gender: "Female", engine: "chatterbox", language: "de", tags: ["Bright"] }),
  ];
  const run = (filters: Partial<PickerFilters>, ctx = context()) =>
    pickerList(voices, { ...defaultPickerFilters, ...filters }, ctx).map((v) => v.id);

  it.each<[string, Partial<PickerFilters>, ReturnType<typeof context>, string[]]>([
    ["everything", {}, context(), ["cy", "ava", "bo", "di"]],
    ["engine keeps custom voices of other engines", {}, context({ selectedModel: "kokoro" }), ["cy", "ava", "bo"]],
    ["language by code or name", { language: "French" }, context(), ["bo"]],
    ["gender ignoring case", { gender: "Male" }, context(), ["cy", "bo"]],
    ["tag ignoring case, custom tags too", { tag: "villain" }, context(), ["cy"]],
    ["character and its placeholder", { character: "Unassigned" }, context(), ["cy", "bo", "di"]],
    ["style", { style: "Calm" }, context(), ["ava"]],
    ["rating exactly", { rating: 4 }, context(), ["cy", "ava"]],
    ["favourites only", { favouritesOnly: true }, context({ favourites: ["kokoro:bo"] }), ["bo"]],
    ["search over tags and style", { search: "  CALM " }, context(), ["ava"]],
    ["sort by name", { sort: "name" }, context(), ["ava", "bo", "cy", "di"]],
    ["sort by rating then name", { sort: "rating" }, context(), ["ava", "cy", "bo", "di"]],
  ])("%s", (_, filters, ctx, expected) => {
    expect(run(filters, ctx)).toEqual(expected);
  });

  it("keeps one voice per library key, the selected engine's copy", () => {
    const shared = [
      voice("x", { engine: "chatterbox", library_key: "lib" }),
      voice("x", { engine: "kokoro", library_key: "lib" }),
      voice("y", { engine: "kokoro", library_key: "lib" }),
    ];
    expect(pickerVoices(shared, "kokoro").map((v) => `${v.engine}:${v.id}`)).toEqual(["kokoro:x"]);
    expect(pickerVoices(shared, "chatterbox").map((v) => `${v.engine}:${v.id}`)).toEqual(["chatterbox:x"]);
  });

  it("offers each display language once, sorted by label", () => {
    const options = languageFilterOptions([voice("a", { language: "fr" }), voice("b", { language: "French" }), voice("c", { language: "en" })]);
    expect(options).toEqual([
      { value: "All", label: "All" },
      { value: "en", label: "English" },
      { value: "fr", label: "French" },
    ]);
  });

  it("shows 48 more per step up to the list, and starts again at 48 when a filter changes", () => {
    const key = pickerFilterKey(defaultPickerFilters, "kokoro");
    let shown = showMore({ key: "", count: 48 }, key, 120);
    expect(shownCount(shown, key)).toBe(96);
    shown = showMore(shown, key, 120);
    expect(shownCount(shown, key)).toBe(120);
    const changed = pickerFilterKey({ ...defaultPickerFilters, search: "a" }, "kokoro");
    expect(shownCount(shown, changed)).toBe(48);
    expect(pickerFilterKey(defaultPickerFilters, "chatterbox")).not.toBe(key);
  });
});

describe("Voice Manager list", () => {
  const filters = (fields: Partial<ManagerFilters> = {}): ManagerFilters => ({
    character: "All voices",
    search: "",
    language: "All",
    gender: "All",
    tag: "All",
    style: "All",
    rating: 0,
    sort: "name",
    ...fields,
  });
  const voices = [
    voice("kokoro-builtin"),
    voice("kokoro-mine", { tags: ["Custom"], name: "Zed" }),
    voice("ref-a", { engine: "chatterbox", library_key: "ref", name: "Amy", rating: 3, character: "Narrator" }),
    voice("ref-a", { engine: "pocket_tts", library_key: "ref", name: "Amy" }),
    voice("bob", { engine: "chatterbox", name: "Bob", rating: 5, style: "Whisper" }),
  ];

  it("leaves out built-in Kokoro voices and library copies; custom voices lead every order", () => {
    const library = libraryVoices(voices);
    expect(library.map((v) => v.name)).toEqual(["Zed", "Amy", "Bob"]);
    expect(managerList(library, filters()).map((v) => v.name)).toEqual(["Zed", "Amy", "Bob"]);
    expect(managerList(library, filters({ sort: "name-desc" })).map((v) => v.name)).toEqual(["Zed", "Bob", "Amy"]);
    expect(managerList(library, filters({ sort: "rating" })).map((v) => v.name)).toEqual(["Zed", "Bob", "Amy"]);
  });

  it.each<[Partial<ManagerFilters>, string[]]>([
    [{ character: "Narrator" }, ["Amy"]],
    [{ character: "Unassigned" }, ["Zed", "Bob"]],
    [{ style: "Normal" }, ["Zed", "Amy"]],
    [{ rating: 5 }, ["Bob"]],
    [{ search: "pocket" }, []],
    [{ search: "chatter" }, ["Amy", "Bob"]],
  ])("filters %j", (change, expected) => {
    expect(managerList(libraryVoices(voices), filters(change)).map((v) => v.name)).toEqual(expected);
  });

  it("names the cloning engines of every copy that speaks its language", () => {
    const models = cloningModelsOf(voices[2], voices);
    expect(models.length).toBeGreaterThan(0);
    expect(cloningModelsOf(voice("k", { engine: "kokoro" }), voices)).toEqual([]);
  });

  it("keeps the first five non-blank custom tags; a second click on a star clears it; character names are checked", () => {
    expect(parseCustomTags("a, b,, c ,d,e,f,g")).toEqual(["a", "b", "c", "d", "e"]);
    expect([nextRating(3, 3), nextRating(3, 4), nextRating(0, 1)]).toEqual([0, 4, 1]);
    expect(characterNameError("  ", ["Hero"])).toBe("Enter a character name.");
    expect(characterNameError("hero", ["Hero"])).toBe("A character with this name already exists.");
    expect(characterNameError("Villain", ["Hero"])).toBeNull();
  });
});

describe("tag menu placement", () => {
  it.each([
    ["below with room", { top: 100, bottom: 130, right: 500 }, 1200, 800, { upward: false, top: 138, maxHeight: 400, left: 180 }],
    ["above near the bottom", { top: 700, bottom: 730, right: 500 }, 1200, 800, { upward: true, top: 292, maxHeight: 400 }],
    ["kept inside a narrow window", { top: 100, bottom: 130, right: 40 }, 300, 800, { width: 276, left: 12 }],
  ])("%s", (_, trigger, width, height, expected) => {
    expect(tagMenuPlacement(trigger, width, height)).toMatchObject(expected);
  });
});

describe("picker index", () => {
  it("filters out of its sorted orders to the same list as filtering then sorting", () => {
    const languages = ["English", "American English", "British English", "French", "de"];
    const tags = [["Fish Audio"], ["Custom"], ["Library"], ["Warm", "HD"], ["Audiobook", "Fish Audio"], []];
    const voices = Array.from({ length: 300 }, (_, n) =>
      voice(`v${n}`, {
        name: `Voice ${(n * 7919) % 300}`,
        engine: n % 3 ? "kokoro" : "chatterbox",
        language: languages[n % languages.length],
        gender: n % 2 ? "Male" : "Female",
        tags: tags[n % tags.length],
        rating: n % 6,
      }),
    );
    const favourites = ["kokoro:v4", "chatterbox:v9", "kokoro:v100"];
    const index = createPickerIndex(voices, favourites);
    const cases: Partial<PickerFilters>[] = [
      {},
      { language: "English" },
      { language: "French", sort: "name" },
      { gender: "Male", sort: "rating" },
      { search: "voice 1" },
      { tag: "hd", rating: 3 },
    ];
    for (const contextLanguage of ["", "English", "fr"]) {
      for (const change of cases) {
        const filters = { ...defaultPickerFilters, ...change };
        const ctx = { selectedModel: "kokoro", favourites: new Set(favourites), favouriteList: favourites, contextLanguage };
        expect(filterPickerIndex(index, filters, ctx).map((v) => v.id)).toEqual(pickerList(voices, filters, ctx).map((v) => v.id));
      }
    }
  });
});
