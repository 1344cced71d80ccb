// Counts as the interface writes them: the noun in the singular for exactly one.

/** The noun for a count: the singular for exactly one, else the plural. */
export function nounFor(count: number, singular: string, plural = `${singular}s`): string {
  return count === 1 ? singular : plural;
}

/** "1 chapter", "3 chapters", "0 chapters". */
export function countOf(count: number, singular: string, plural = `${singular}s`): string {
  return `${count} ${nounFor(count, singular, plural)}`;
}
