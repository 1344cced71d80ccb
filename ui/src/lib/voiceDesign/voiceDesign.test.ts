import { describe, expect, it } from "vitest";
import { defaultDesignSamples, designLanguageCode, designModels, featuredTemplates, MAX_DESIGN_SCRIPT, readDesignModel, templateScript, voiceTemplates } from "./designCatalog";
import { translatedDesignSamples } from "./translatedSamples";
import { designStatusLabel, jobFractionOf, nextPlan, type PlanInput } from "./designProgress";

describe("voice design plans", () => {
  it("plans 25 s for chunk 2 of 5 after 10 s", () => {
    expect(nextPlan({ plan: null, planMinimum: 0, elapsed: 10, fraction: 0.4, index: 0, count: 1, message: "Generating chunk 2/5" })).toBe(25);
    expect(nextPlan({ plan: null, planMinimum: 40, elapsed: 10, fraction: 0.4, index: 0, count: 1, message: "chunk 2/5" })).toBe(40);
  });

  it.each([
    ["no progress after a second calculates again", { plan: 12, elapsed: 2, fraction: 0.01 }, null],
    ["a first fraction estimates from it", { plan: null, elapsed: 5, fraction: 0.5 }, 10],
    ["a later fraction is smoothed", { plan: 20, elapsed: 5, fraction: 0.5 }, 18],
    ["a batch plans from its overall share", { plan: null, elapsed: 10, fraction: 0, index: 1, count: 4 }, 40],
  ])("%s", (_, change, expected) => {
    const base: PlanInput = { plan: null, planMinimum: 0, elapsed: 0, fraction: 0, index: 0, count: 1 };
    expect(nextPlan({ ...base, ...change })).toBe(expected);
  });

  it("reads the job's fraction from its progress, else its chunk count", () => {
    expect(jobFractionOf({ progress: 0, current: 3, total: 4 })).toBe(0.75);
    expect(jobFractionOf({ progress: 1.4, current: 0, total: 0 })).toBe(1);
  });

  it.each([
    ["Loading Model", "Loading Model"],
    ["Generated with VoxCPM2", "Generated with VoxCPM2"],
    ["Rendering chunk 1/3", "Designing voice..."],
    ["", ""],
  ])("shows %j as %j", (message, shown) => {
    expect(designStatusLabel(message)).toBe(shown);
  });
});

describe("voice design catalogue", () => {
  it("keeps templates, samples and stored models consistent", () => {
    expect(voiceTemplates).toHaveLength(20);
    for (const template of voiceTemplates) expect(template.prompt.startsWith(`Use a distinctly ${template.gender} voice throughout. `)).toBe(true);
    expect(templateScript(voiceTemplates[3], "English")).toBe(voiceTemplates[3].sample);
    expect(templateScript(voiceTemplates[0], "Swahili")).not.toBe(voiceTemplates[0].sample);
    expect(designLanguageCode("Klingon")).toBe("en");
    expect(featuredTemplates(voiceTemplates[0]).map((t) => t.id)).toEqual(["cinematic-storyteller", "premium-assistant"]);
    localStorage.setItem("quenari.voiceDesign.model", "something-else");
    expect(readDesignModel()).toBe("voxcpm2");
    localStorage.setItem("quenari.voiceDesign.model", "ming3_tts");
    expect(readDesignModel()).toBe("ming3_tts");
    localStorage.clear();
  });
});

describe("template scripts per language", () => {
  it.each([
    ["English uses the template's own sample", 3, "English", voiceTemplates[3].sample],
    ["a translated language takes the template's own rendering", 3, "German", translatedDesignSamples.de[3]],
    ["the last template finds its rendering too", 19, "Japanese", translatedDesignSamples.ja[19]],
    ["a language only the 30-language model offers takes its own rendering", 3, "Swahili", translatedDesignSamples.sw[3]],
    ["an unknown language takes the English default", 3, "Klingon", defaultDesignSamples.en],
  ])("%s", (_, index, language, expected) => {
    expect(templateScript(voiceTemplates[index], language)).toBe(expected);
  });

  it("keeps one rendering per template, within the script limit, for every language of the list", () => {
    const codes = designModels[1].languages.map(([, code]) => code);
    expect(Object.keys(translatedDesignSamples).sort()).toEqual(codes.filter((code) => code !== "en").sort());
    for (const [code, samples] of Object.entries(translatedDesignSamples)) {
      expect(samples, code).toHaveLength(voiceTemplates.length);
      expect(new Set(samples).size, `${code} repeats a rendering`).toBe(samples.length);
      samples.forEach((sample, index) => {
        expect(sample.trim(), `${code}[${index}]`).not.toBe("");
        expect(sample.length, `${code}[${index}]`).toBeLessThanOrEqual(MAX_DESIGN_SCRIPT);
        expect(sample, `${code}[${index}] is left in English`).not.toBe(voiceTemplates[index].sample);
      });
    }
  });

  it.each([
    ["ar", "Arabic"],
    ["el", "Greek"],
    ["he", "Hebrew"],
    ["hi", "Devanagari"],
    ["ja", "Han|Hiragana|Katakana"],
    ["km", "Khmer"],
    ["ko", "Hangul"],
    ["lo", "Lao"],
    ["my", "Myanmar"],
    ["ru", "Cyrillic"],
    ["th", "Thai"],
    ["zh", "Han"],
  ])("writes the %s renderings in %s, with Latin only for loanwords", (code, scripts) => {
    const own = new RegExp(scripts.split("|").map((script) => `\\p{Script=${script}}`).join("|"), "u");
    const allowed = new RegExp(`${own.source}|\\p{Script=Latin}|\\p{Script=Common}|\\p{Script=Inherited}`, "u");
    for (const sample of translatedDesignSamples[code]) {
      expect(sample).toMatch(own);
      const strays = [...sample].filter((char) => /[\p{L}\p{M}]/u.test(char) && !allowed.test(char));
      expect(strays, sample).toEqual([]);
    }
  });
});
