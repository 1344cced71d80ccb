// Where the tag filter's menu opens: below its trigger, or above it when there
// is not enough room below and more above, always inside the window.

export interface MenuPlacement {
  left: number;
  top: number;
  width: number;
  maxHeight: number;
  upward: boolean;
}

export interface TriggerBox {
  top: number;
  bottom: number;
  right: number;
}

export function tagMenuPlacement(trigger: TriggerBox, windowWidth: number, windowHeight: number): MenuPlacement {
  const width = Math.min(320, windowWidth - 24);
  const below = windowHeight - trigger.bottom - 12;
  const above = trigger.top - 12;
  const upward = below < 260 && above > below;
  const maxHeight = Math.min(400, Math.max(120, upward ? above : below));
  const left = Math.max(12, Math.min(trigger.right - width, windowWidth - width - 12));
  const top = upward ? Math.max(8, trigger.top - maxHeight - 8) : Math.max(8, trigger.bottom + 8);
  return { left, top, width, maxHeight, upward };
}
