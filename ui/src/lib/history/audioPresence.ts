// Which history items' audio is gone. The History page asks about the rows it
// shows; each item is checked once per run (a few at a time), and the player
// reports a source it found gone. Clearing the generated audio forgets every
// answer, so the rows are checked again. An external store: the studio
// subscribes and reads `getMissing()`.
import type { AudioItem } from "../../engine/types";

/** Answers true or false when it knows, null when it cannot tell (the item is asked again later). */
export type AudioExistsCheck = (item: AudioItem) => Promise<boolean | null>;

export const PRESENCE_CHECKS_AT_ONCE = 4;

type Listener = () => void;

export class AudioPresence {
  private readonly known = new Map<string, boolean>();
  private readonly queued = new Map<string, AudioItem>();
  private readonly running = new Set<string>();
  /** Raised by `forget`: answers to checks started before it are dropped. */
  private generation = 0;
  private missing: ReadonlySet<string> = new Set();
  private readonly listeners = new Set<Listener>();

  constructor(private readonly exists: AudioExistsCheck) {}

  /** Ids of the items whose audio is known to be gone. */
  getMissing = (): ReadonlySet<string> => this.missing;

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** Checks the items not asked about yet. */
  check = (items: readonly AudioItem[]): void => {
    for (const item of items) {
      const { id } = item;
      if (!this.known.has(id) && !this.queued.has(id) && !this.running.has(id)) this.queued.set(id, item);
    }
    this.pump();
  };

  /** The player found this item's audio gone. */
  markMissing = (item: AudioItem): void => this.settle(item.id, false);

  /** Forgets every answer: the audio may have changed underneath (generated audio was cleared). */
  forget = (): void => {
    this.generation += 1;
    this.known.clear();
    this.queued.clear();
    this.running.clear();
    this.setMissing(new Set());
  };

  private pump(): void {
    while (this.running.size < PRESENCE_CHECKS_AT_ONCE && this.queued.size > 0) {
      const [id, item] = this.queued.entries().next().value as [string, AudioItem];
      this.queued.delete(id);
      this.running.add(id);
      const generation = this.generation;
      this.exists(item)
        .catch(() => null)
        .then((present) => {
          if (generation !== this.generation) return;
          this.running.delete(id);
          if (present !== null) this.settle(id, present);
          this.pump();
        });
    }
  }

  private settle(id: string, present: boolean): void {
    this.known.set(id, present);
    if (present === !this.missing.has(id)) return;
    const next = new Set(this.missing);
    if (present) next.delete(id);
    else next.add(id);
    this.setMissing(next);
  }

  private setMissing(next: ReadonlySet<string>): void {
    this.missing = next;
    for (const listener of [...this.listeners]) listener();
  }
}
