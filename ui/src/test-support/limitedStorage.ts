// A local storage with a size limit, installed in place of the window's own,
// so quota handling can be exercised deterministically.
import { afterEach, beforeEach, vi } from "vitest";

export class LimitedStorage implements Storage {
  private items = new Map<string, string>();
  /** Every key written, in order, including writes that were refused. */
  readonly writes: string[] = [];
  failReads = false;
  failWritesWith: unknown = null;

  constructor(public capacity = Number.POSITIVE_INFINITY) {}

  get length() {
    return this.items.size;
  }

  used(except?: string) {
    let total = 0;
    for (const [key, value] of this.items) if (key !== except) total += key.length + value.length;
    return total;
  }

  key(index: number) {
    return [...this.items.keys()][index] ?? null;
  }

  getItem(key: string) {
    if (this.failReads) throw new DOMException("The operation is insecure.", "SecurityError");
    return this.items.has(key) ? this.items.get(key)! : null;
  }

  setItem(key: string, value: string) {
    this.writes.push(key);
    if (this.failWritesWith) throw this.failWritesWith;
    if (this.used(key) + key.length + value.length > this.capacity) {
      throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
    }
    this.items.set(key, String(value));
  }

  removeItem(key: string) {
    this.items.delete(key);
  }

  clear() {
    this.items.clear();
  }
}

/** Puts `store` in place of window.localStorage; answers a function that restores the original. */
export function installStorage(store: Storage | undefined): () => void {
  const original = Object.getOwnPropertyDescriptor(window, "localStorage");
  Object.defineProperty(window, "localStorage", { configurable: true, get: () => store });
  return () => {
    if (original) Object.defineProperty(window, "localStorage", original);
  };
}

/**
 * Gives every test of the file a fresh limited storage in place of the
 * window's own, with storage warnings and errors kept out of the output.
 * `use` receives each test's store.
 */
export function withLimitedStorage(use: (store: LimitedStorage) => void): void {
  let restore: () => void = () => undefined;
  beforeEach(() => {
    const store = new LimitedStorage();
    restore = installStorage(store);
    use(store);
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    vi.spyOn(console, "error").mockImplementation(() => undefined);
  });
  afterEach(() => {
    restore();
    vi.restoreAllMocks();
  });
}
