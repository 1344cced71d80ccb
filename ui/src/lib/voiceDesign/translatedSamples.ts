// The voice templates' sample scripts rendered in other languages, by
// language code, in template order (English uses the templates' own samples).
// A language without a list here falls back to its single default sample.
import { asiaSamples } from "./samples/asia";
import { europeSamples } from "./samples/europe";
import { middleEastAfricaSamples } from "./samples/middleEastAfrica";

export const translatedDesignSamples: Readonly<Record<string, readonly string[]>> = {
  ...europeSamples,
  ...asiaSamples,
  ...middleEastAfricaSamples,
};
