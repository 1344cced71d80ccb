// State and refs kept in the studio's job store instead of the component, so
// the same values come back when the page mounts again.
//
// `useJobState` is for what a running job writes: the store is the state
// itself, and a job still running after the page has gone keeps writing where
// the page reads. `useKeptState` is for what only the page sets (the inputs
// the job belongs to, the user's choices): ordinary React state, so it takes
// part in transitions, with its newest value remembered for the next visit.
import { useCallback, useEffect, useRef, useState, useSyncExternalStore, type Dispatch, type SetStateAction } from "react";
import type { JobStore } from "../lib/jobs/jobStore";

type Initial<T> = T | (() => T);

const initialValue = <T,>(initial: Initial<T>) => (typeof initial === "function" ? (initial as () => T)() : initial);

/** Like `useState`, held under `key` of the store; the setter works also after the page has gone. */
export function useJobState<T>(store: JobStore, key: string, initial: Initial<T>): [T, Dispatch<SetStateAction<T>>] {
  // The initial value only matters the first time the key is read: the newest one given is used then, and a new
  // initial value does not make a new reader (nor a new setter).
  const initialRef = useRef(initial);
  initialRef.current = initial;
  const read = useCallback(() => store.get<T>(key, () => initialValue(initialRef.current)), [store, key]);
  const subscribe = useCallback((listener: () => void) => store.subscribe(key, listener), [store, key]);
  const value = useSyncExternalStore(subscribe, read);
  const set = useCallback(
    (next: SetStateAction<T>) => store.set(key, typeof next === "function" ? (next as (current: T) => T)(read()) : next),
    [store, key, read],
  );
  return [value, set];
}

/** Like `useState`, starting from the value the page had under `key` when it was last shown. */
export function useKeptState<T>(store: JobStore, key: string, initial: Initial<T>): [T, Dispatch<SetStateAction<T>>] {
  const [value, setValue] = useState(() => store.get<T>(key, () => initialValue(initial)));
  useEffect(() => store.set(key, value), [store, key, value]);
  return [value, setValue];
}

/** Like `useRef`, held under `key` of the store: one holder for as long as the studio runs. */
export function useJobRef<T>(store: JobStore, key: string, initial: () => T): { current: T } {
  return store.get(key, () => ({ current: initial() }));
}
