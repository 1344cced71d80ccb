// The voice picker's filtering figure: milliseconds per keystroke over 5,000 voices, as the
// dialog computes its list (merged voices, memoised sorted orders, one filter pass per key).
import { performance } from "node:perf_hooks";
import { it } from "vitest";
import type { VoiceInfo } from "../src/engine/types";
import { createPickerIndex, defaultPickerFilters, filterPickerIndex, pickerVoices } from "../src/lib/voiceLibrary/pickerList";

const VOICES = 5000;
const LANGUAGES = ["English", "American English", "British English", "French", "German", "Spanish", "Japanese"];
const TAGS = [["Warm", "Narrator"], ["Deep", "HD"], ["Bright"], ["Calm", "Audiobook"], ["Custom"], ["Fish Audio"]];

function voices(): VoiceInfo[] {
  return Array.from({ length: VOICES }, (_, n) => ({
    id: `voice_${n}`,
    engine: n % 4 ? "kokoro" : "chatterbox",
    name: `Voice ${(n * 7919) % VOICES}`,
    language: LANGUAGES[n % LANGUAGES.length],
    gender: n % 2 ? "Male" : "Female",
    tags: TAGS[n % TAGS.length],
    library_key: `lib_${n}`,
    character: n % 9 === 0 ? "Narrator" : undefined,
    rating: n % 6,
  }));
}

it("prints the picker's milliseconds per keystroke over 5,000 voices", () => {
  const list = pickerVoices(voices(), "kokoro");
  const favourites = ["kokoro:voice_1", "chatterbox:voice_8"];
  const index = createPickerIndex(list, favourites);
  const context = { selectedModel: "kokoro", favourites: new Set(favourites), contextLanguage: "English" };
  const typed = "voice 12 narrator";
  const times: number[] = [];
  for (let round = 0; round < 5; round += 1) {
    for (let length = 0; length <= typed.length; length += 1) {
      const started = performance.now();
      filterPickerIndex(index, { ...defaultPickerFilters, search: typed.slice(0, length) }, context);
      times.push(performance.now() - started);
    }
  }
  const first = times[0];
  const rest = times.slice(1).sort((a, b) => a - b);
  const median = rest[Math.floor(rest.length / 2)];
  const worst = rest[rest.length - 1];
  console.log(
    `Voice picker, ${VOICES} voices: first list (sorting) ${first.toFixed(1)} ms; ` +
      `per keystroke median ${median.toFixed(2)} ms, worst ${worst.toFixed(2)} ms (aim <= 16 ms)`,
  );
});
