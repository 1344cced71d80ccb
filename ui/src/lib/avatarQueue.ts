// Avatar images load through one shared first-in-first-out queue with at most
// two loads at a time, so a long voice list does not flood the engine.

export const AVATAR_LOADS_AT_ONCE = 2;

export interface AvatarTicket {
  /** Ends the request (loaded, failed, unmounted or changed voice); frees its slot or skips it. */
  release(): void;
}

interface Waiting {
  start: () => void;
  cancelled: boolean;
}

export class AvatarQueue {
  private active = 0;
  private readonly waiting: Waiting[] = [];

  constructor(private readonly limit = AVATAR_LOADS_AT_ONCE) {}

  /** Asks to load; `start` runs once a slot is free (perhaps at once). */
  request(start: () => void): AvatarTicket {
    const entry: Waiting = { start, cancelled: false };
    let started = false;
    let released = false;
    entry.start = () => {
      started = true;
      start();
    };
    this.waiting.push(entry);
    this.pump();
    return {
      release: () => {
        if (released) return;
        released = true;
        if (started) {
          this.active -= 1;
          this.pump();
        } else {
          entry.cancelled = true;
        }
      },
    };
  }

  private pump(): void {
    while (this.active < this.limit && this.waiting.length > 0) {
      const next = this.waiting.shift()!;
      if (next.cancelled) continue;
      this.active += 1;
      next.start();
    }
  }
}

/** The one queue every throttled avatar of every page shares. */
export const avatarQueue = new AvatarQueue();
