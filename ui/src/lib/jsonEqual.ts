// Equality of plain data (what JSON holds): answers read again from the engine
// keep the objects already shown when nothing in them changed.

/** Whether two plain values (objects, arrays, texts, numbers, booleans, null) hold the same data. */
export function jsonEqual(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    const other = b as unknown[];
    return a.length === other.length && a.every((value, index) => jsonEqual(value, other[index]));
  }
  const left = a as Record<string, unknown>;
  const right = b as Record<string, unknown>;
  const keys = Object.keys(left).filter((key) => left[key] !== undefined);
  const otherKeys = Object.keys(right).filter((key) => right[key] !== undefined);
  return keys.length === otherKeys.length && keys.every((key) => Object.hasOwn(right, key) && jsonEqual(left[key], right[key]));
}

/** `next`, or `previous` when it holds the same data (so what shows it need not be drawn again). */
export function keepIfEqual<T>(previous: T, next: T): T {
  return jsonEqual(previous, next) ? previous : next;
}
