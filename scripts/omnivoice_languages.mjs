#!/usr/bin/env node
// OmniVoice's languages that espeak-ng speaks on this machine, matched by code.
//
//   node scripts/omnivoice_languages.mjs
//
// writes resources/backend/quenari_backend/speech/omnivoice_languages.py (committed;
// the build does not run this) from the interface's OmniVoice language table and
// `espeak-ng --voices`. Run it again when either changes.
//
// A table row is spoken when one of its codes is a language espeak-ng lists:
// its OmniVoice id, its ISO 639-3 code, or the standard (CLDR) replacement of
// either as Intl canonicalises it (arb -> ar, npi -> ne, cmn -> zh), each also
// as its bare language subtag. For a code, the voice that lists it as its own
// language comes first, then one that lists it among its other languages; among
// several, the lower priority number espeak-ng gives wins, then listing order.
// Names are never compared.
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const TABLE = resolve(ROOT, "ui/src/lib/omniVoiceLanguages.csv");
const OUTPUT = resolve(ROOT, "resources/backend/quenari_backend/speech/omnivoice_languages.py");

/** espeak-ng's voices from its `--voices` listing, in listing order. */
export function parseEspeakVoices(listing) {
  return listing
    .split(/\r?\n/)
    .slice(1)
    .map((line) => line.trim())
    .filter(Boolean)
    .map((line) => {
      const [priority, language] = line.split(/\s+/);
      const others = [...line.matchAll(/\(([^\s()]+) (\d+)\)/g)].map((match) => ({
        language: match[1].toLowerCase(),
        priority: Number(match[2]),
      }));
      return { language: language.toLowerCase(), priority: Number(priority), others };
    });
}

export function listEspeakVoices(program = "espeak-ng") {
  return parseEspeakVoices(execFileSync(program, ["--voices"], { encoding: "utf8" }));
}

/** The codes a language goes by: the given ones, then their canonical forms, each followed by its bare subtag. */
export function languageCodes(...codes) {
  const found = [];
  const add = (code) => {
    if (!code) return;
    found.push(code, code.split("-")[0]);
  };
  const given = codes.map((code) => String(code ?? "").trim().toLowerCase()).filter(Boolean);
  given.forEach(add);
  for (const code of given) {
    try {
      add(Intl.getCanonicalLocales(code)[0].toLowerCase());
    } catch {
      // Not a well-formed language tag: it has no canonical form.
    }
  }
  return [...new Set(found)];
}

/** The espeak-ng voice (its language code) that speaks one of the codes, or undefined. */
export function espeakVoiceFor(codes, voices) {
  // Stable sorts keep listing order among equal priorities.
  const best = (found) => found.sort((a, b) => a.priority - b.priority)[0]?.voice;
  for (const code of codes) {
    const own = best(voices.filter((voice) => voice.language === code).map((voice) => ({ ...voice, voice: voice.language })));
    const other = best(
      voices.flatMap((voice) =>
        voice.others.filter((entry) => entry.language === code).map((entry) => ({ ...entry, voice: voice.language })),
      ),
    );
    if (own ?? other) return own ?? other;
  }
  return undefined;
}

/** (OmniVoice id, name, espeak-ng voice) for each table row espeak-ng speaks, in rank order. */
export function spokenTableLanguages(tableText, voices) {
  const rows = tableText
    .split(/\r?\n/)
    .map((line) => line.split(",").map((field) => field.trim()))
    .filter(([rank, name, code]) => /^\d+$/.test(rank ?? "") && name && code)
    .sort((a, b) => Number(a[0]) - Number(b[0]));
  return rows.flatMap(([, name, code, iso]) => {
    const voice = espeakVoiceFor(languageCodes(code, iso), voices);
    return voice ? [[code.toLowerCase(), name, voice]] : [];
  });
}

function pythonString(text) {
  return JSON.stringify(text);
}

function pythonModule(rows) {
  const lines = rows.map(([code, name, voice]) => `    (${[code, name, voice].map(pythonString).join(", ")}),`);
  return [
    '"""OmniVoice\'s languages that espeak-ng speaks: (OmniVoice language id, name, espeak-ng voice), in rank order.',
    "",
    "Made by scripts/omnivoice_languages.mjs from ui/src/lib/omniVoiceLanguages.csv and `espeak-ng --voices`;",
    "run it again when either changes rather than editing this file.",
    '"""',
    "",
    "SPOKEN_LANGUAGES: tuple[tuple[str, str, str], ...] = (",
    ...lines,
    ")",
    "",
  ].join("\n");
}

if (process.argv[1] && import.meta.url === pathToFileURL(resolve(process.argv[1])).href) {
  const rows = spokenTableLanguages(readFileSync(TABLE, "utf8"), listEspeakVoices());
  writeFileSync(OUTPUT, pythonModule(rows));
  console.log(`${rows.length} languages written to ${OUTPUT}`);
}
