// The text context menu's logic: which element it serves, and the edits it
// makes through the field's own value setter so the page's state follows.
export type TextField = HTMLInputElement | HTMLTextAreaElement;

const TEXT_INPUT_TYPES = new Set(["text", "search", "url", "tel", "email", "password", "number", ""]);

/** The text field the menu is for: the nearest input or text area around the target, when it takes text. */
export function contextMenuField(target: EventTarget | null): TextField | null {
  if (!(target instanceof Element)) return null;
  const field = target.closest("input, textarea");
  if (field instanceof HTMLTextAreaElement) return field;
  if (field instanceof HTMLInputElement && TEXT_INPUT_TYPES.has((field.getAttribute("type") ?? "").toLowerCase())) {
    return field;
  }
  return null;
}

export function isEditableField(field: TextField): boolean {
  return !field.disabled && !field.readOnly;
}

/** The field's selection; inputs without one (numbers) count as a caret at the end. */
export function fieldSelection(field: TextField): { start: number; end: number } {
  let start: number | null = null;
  let end: number | null = null;
  try {
    start = field.selectionStart;
    end = field.selectionEnd;
  } catch {
    // this input type has no selection
  }
  const at = start ?? field.value.length;
  return { start: at, end: end ?? at };
}

export function replaceRange(value: string, start: number, end: number, insert: string) {
  return { value: value.slice(0, start) + insert + value.slice(end), caret: start + insert.length };
}

/** Replaces the range through the native setter and an input event, then puts the caret after the insert. */
export function writeIntoField(field: TextField, start: number, end: number, insert: string): void {
  const next = replaceRange(field.value, start, end, insert);
  const prototype = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(prototype, "value")?.set?.call(field, next.value);
  field.dispatchEvent(new Event("input", { bubbles: true }));
  requestAnimationFrame(() => {
    field.focus();
    try {
      field.setSelectionRange(next.caret, next.caret);
    } catch {
      // no caret in this input type
    }
  });
}
