// Work that outlives the page that started it. A page keeps a long job's
// state (its progress, its handles, what it produced) and the inputs that
// state belongs to under keys of its own in this store, which the studio
// holds for the whole session: leaving the page leaves the job running, and
// the page shows where it stands when it is opened again.

type Listener = () => void;

export interface JobStore {
  /** The value under `key`, made by `initial` the first time it is asked for. */
  get<T>(key: string, initial: () => T): T;
  /** Replaces the value under `key` and tells its subscribers. */
  set<T>(key: string, value: T): void;
  subscribe(key: string, listener: Listener): () => void;
}

export function createJobStore(): JobStore {
  const values = new Map<string, unknown>();
  const listeners = new Map<string, Set<Listener>>();
  return {
    get<T>(key: string, initial: () => T): T {
      if (!values.has(key)) values.set(key, initial());
      return values.get(key) as T;
    },
    set<T>(key: string, value: T): void {
      if (values.has(key) && Object.is(values.get(key), value)) return;
      values.set(key, value);
      for (const listener of [...(listeners.get(key) ?? [])]) listener();
    },
    subscribe(key: string, listener: Listener): () => void {
      let set = listeners.get(key);
      if (!set) listeners.set(key, (set = new Set()));
      set.add(listener);
      return () => set.delete(listener);
    },
  };
}
