// The frame's window-wide input: keyboard shortcuts, and the text context
// menu in place of the web view's own.
import { useEffect } from "react";
import { shortcutAction } from "../lib/shortcuts";
import type { PlayerCommandType } from "../studio/player/usePlayer";
import type { TextContextMenuState } from "../studio/navigation/useNavigation";
import { contextMenuField, fieldSelection, isEditableField } from "./textContextMenu";

export interface FrameInputTargets {
  setActivePage: (page: string) => void;
  openModelManager: () => void;
  openShortcuts: () => void;
  playerCommand: (type: PlayerCommandType) => void;
  setContextMenu: (menu: TextContextMenuState | null) => void;
}

export function useFrameInput(targets: FrameInputTargets) {
  const { setActivePage, openModelManager, openShortcuts, playerCommand, setContextMenu } = targets;

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const action = shortcutAction(event);
      if (!action) return;
      event.preventDefault();
      if (action.type === "page") setActivePage(action.page);
      else if (action.type === "models") openModelManager();
      else if (action.type === "shortcuts") openShortcuts();
      else playerCommand(action.command);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [setActivePage, openModelManager, openShortcuts, playerCommand]);

  useEffect(() => {
    const onContextMenu = (event: MouseEvent) => {
      event.preventDefault();
      const field = contextMenuField(event.target);
      if (!field || !isEditableField(field)) {
        setContextMenu(null);
        return;
      }
      field.focus();
      const { start, end } = fieldSelection(field);
      setContextMenu({ x: event.clientX, y: event.clientY, element: field, start, end });
    };
    window.addEventListener("contextmenu", onContextMenu);
    return () => window.removeEventListener("contextmenu", onContextMenu);
  }, [setContextMenu]);
}
