// Names in the Voice Design library: a design is never saved under a name the
// library already holds; the name is numbered on instead.

const NUMBERED = /^(.*\S)\s+(\d{1,9})$/;

const nameKey = (name: string) => name.trim().toLowerCase();

/**
 * `name` (trimmed) when no name in `taken` matches it, ignoring case and
 * surrounding spaces; else the name numbered on: "Cinematic Storyteller 1"
 * becomes the first free of "Cinematic Storyteller 2", "… 3", …, and a name
 * without a number gets " 2", " 3", … .
 */
export function freeDesignName(name: string, taken: Iterable<string>): string {
  const wanted = name.trim();
  const used = new Set(Array.from(taken, nameKey));
  if (!used.has(nameKey(wanted))) return wanted;
  const numbered = NUMBERED.exec(wanted);
  const base = numbered ? numbered[1] : wanted;
  for (let n = numbered ? Number(numbered[2]) + 1 : 2; ; n += 1) {
    const candidate = `${base} ${n}`;
    if (!used.has(nameKey(candidate))) return candidate;
  }
}
