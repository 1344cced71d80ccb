// The error notice of a page: a failure shows its message in the notice and
// in the status line at once. With a job store the notice is kept there, so a
// job that fails while the user is on another page still shows it on return.
import { useCallback } from "react";
import type { JobStore } from "../lib/jobs/jobStore";
import { useJobState } from "./useJobState";

export function usePageError(onStatus: (message: string) => void, jobs: JobStore, key: string) {
  const [error, setError] = useJobState<string | null>(jobs, key, null);
  const fail = useCallback(
    (message: string) => {
      setError(message);
      onStatus(message);
    },
    [onStatus, setError],
  );
  return { error, setError, fail };
}
