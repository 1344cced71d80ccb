// The error notice of a page: a failure shows its message in the notice and
// in the status line at once.
import { useCallback, useState } from "react";

export function usePageError(onStatus: (message: string) => void) {
  const [error, setError] = useState<string | null>(null);
  const fail = useCallback(
    (message: string) => {
      setError(message);
      onStatus(message);
    },
    [onStatus],
  );
  return { error, setError, fail };
}
