// Keeping what the studio hands down the same object while its content is the
// same: a page whose properties did not change is not rendered again when the
// studio renders for something else (a poll, a status line, another page's
// state).
import { useRef, type ReactElement, type ReactNode } from "react";

/** Whether two objects hold the same keys with values that are the same (by `same`, at first `Object.is`). */
export function shallowEqual(
  a: object | null | undefined,
  b: object | null | undefined,
  same: (left: unknown, right: unknown) => boolean = Object.is,
): boolean {
  if (Object.is(a, b)) return true;
  if (!a || !b) return false;
  const left = a as Record<string, unknown>;
  const right = b as Record<string, unknown>;
  const keys = Object.keys(left);
  if (keys.length !== Object.keys(right).length) return false;
  return keys.every((key) => Object.hasOwn(right, key) && same(left[key], right[key]));
}

/** `value`, or the object answered last time when that one is shallowly equal to it. */
export function useShallowStable<T extends object>(value: T): T {
  const kept = useRef(value);
  if (!shallowEqual(kept.current, value)) kept.current = value;
  return kept.current;
}

function isElement(node: unknown): node is ReactElement {
  return typeof node === "object" && node !== null && "type" in node && "props" in node;
}

/**
 * The element answered last time when the new one is of the same component
 * with shallowly equal properties: React then skips it (and everything under
 * it) unless its own state changed.
 */
export function useStableElement(node: ReactNode): ReactNode {
  const kept = useRef(node);
  if (!sameElement(node, kept.current)) kept.current = node;
  return kept.current;
}

/**
 * Whether two elements draw the same: same component and key, and properties
 * that are equal, where a property that is itself an element (a page inside
 * its loading boundary, the boundary's fallback) is compared the same way.
 */
function sameElement(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (!isElement(a) || !isElement(b)) return false;
  return a.type === b.type && a.key === b.key && shallowEqual(a.props as object, b.props as object, sameElement);
}
