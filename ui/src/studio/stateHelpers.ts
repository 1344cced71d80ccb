// Small state helpers of the studio's hooks: a flag that tells whether the
// studio is still mounted, state whose setter does nothing once it is not,
// and a reference that always holds the latest value.
import { useCallback, useEffect, useRef, useState, type Dispatch, type MutableRefObject, type SetStateAction } from "react";

export function useMountedRef(): MutableRefObject<boolean> {
  const mounted = useRef(false);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}

/** State whose setter is ignored after the studio unmounted (late answers change nothing). */
export function useGuardedState<T>(
  initial: T | (() => T),
  mounted: MutableRefObject<boolean>,
): [T, Dispatch<SetStateAction<T>>] {
  const [value, setValue] = useState(initial);
  const guarded = useCallback(
    (next: SetStateAction<T>) => {
      if (mounted.current) setValue(next);
    },
    [mounted],
  );
  return [value, guarded];
}

export function useLatest<T>(value: T): MutableRefObject<T> {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}
