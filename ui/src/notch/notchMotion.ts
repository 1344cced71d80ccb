// The overlay's arithmetic and its window moves: the percent and lit bars of a
// progress, where a drag puts the window, and one move call at a time with
// only the latest position sent next.

export const NOTCH_BARS = 24;

export function notchProgress(progress: number): { clamped: number; percent: number } {
  const clamped = Number.isFinite(progress) ? Math.min(1, Math.max(0, progress)) : 0;
  return { clamped, percent: Math.floor(clamped * 100 + 0.5) };
}

export const notchBarLit = (index: number, clamped: number) => index / (NOTCH_BARS - 1) <= clamped;
export const notchBarHeight = (index: number) => 8 + (Math.sin(0.67 * index) + 1) * 4;

/** Pointer movement in interface pixels, turned into physical pixels and added to the window's start position. */
export function notchDragTargetX(startWindowX: number, startScreenX: number, screenX: number, scale: number): number {
  return Math.floor(startWindowX + (screenX - startScreenX) * scale + 0.5);
}

export interface NotchMove {
  x: number;
  persist: boolean;
}

/** Sends moves one call at a time; a move queued meanwhile replaces any other waiting one. */
export function createNotchMoveQueue(loadSend: () => Promise<(move: NotchMove) => Promise<unknown>>) {
  let pending: NotchMove | null = null;
  let inFlight = false;
  return async function queueNotchMove(move: NotchMove): Promise<void> {
    pending = move;
    if (inFlight) return;
    inFlight = true;
    let send: (move: NotchMove) => Promise<unknown>;
    try {
      send = await loadSend();
    } catch (error) {
      pending = null;
      inFlight = false;
      console.error("Could not prepare the Select & Read overlay drag", error);
      return;
    }
    while (pending) {
      const next: NotchMove = pending;
      pending = null;
      try {
        await send(next);
      } catch (error) {
        console.error("Could not move the Select & Read overlay", error);
      }
    }
    inFlight = false;
  };
}
