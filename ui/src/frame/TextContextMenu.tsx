import { useEffect, useRef } from "react";
import type { TextContextMenuState } from "../studio/navigation/useNavigation";
import { writeClipboardText } from "./clipboard";
import { writeIntoField } from "./textContextMenu";

export const PASTE_BLOCKED = "Paste is blocked by the WebView. Use Ctrl+V in the field.";

export interface TextContextMenuProps {
  menu: TextContextMenuState;
  onClose: () => void;
  onStatus: (text: string) => void;
}

export function TextContextMenu({ menu, onClose, onStatus }: TextContextMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  const { element: field, start, end } = menu;

  useEffect(() => {
    const onPress = (event: PointerEvent) => {
      if (!ref.current?.contains(event.target as Node)) onClose();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") onClose();
    };
    window.addEventListener("pointerdown", onPress, true);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("pointerdown", onPress, true);
      window.removeEventListener("keydown", onKey);
    };
  }, [onClose]);

  const selected = field.value.slice(start, end);
  const copy = async () => {
    await writeClipboardText(selected || field.value);
  };
  const actions = {
    async cut() {
      await copy();
      if (selected) writeIntoField(field, start, end, "");
      onClose();
    },
    async copy() {
      await copy();
      onClose();
    },
    async paste() {
      try {
        const text = await navigator.clipboard.readText();
        writeIntoField(field, start, end, text);
      } catch {
        onStatus(PASTE_BLOCKED);
      }
      onClose();
    },
    selectAll() {
      field.focus();
      field.select();
      onClose();
    },
  };

  const position = {
    left: Math.min(menu.x, window.innerWidth - 180),
    top: Math.min(menu.y, window.innerHeight - 170),
  };
  return (
    <div
      ref={ref}
      className="app-text-context-menu"
      role="menu"
      style={position}
      onMouseDown={(event) => event.preventDefault()}
    >
      <button type="button" role="menuitem" onClick={() => void actions.cut()}>
        Cut
      </button>
      <button type="button" role="menuitem" onClick={() => void actions.copy()}>
        Copy
      </button>
      <button type="button" role="menuitem" onClick={() => void actions.paste()}>
        Paste
      </button>
      <div className="app-text-context-menu-separator" />
      <button type="button" role="menuitem" onClick={actions.selectAll}>
        Select All
      </button>
    </div>
  );
}
