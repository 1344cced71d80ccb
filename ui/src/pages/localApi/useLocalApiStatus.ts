// The Local API page's view of the engine: its health (checked on opening,
// on a new base URL and on demand) and the request log, read every 2 s while
// it changes. An unchanged log is read less and less often (up to every 10 s)
// and keeps the list as drawn; the window coming back to the front reads it
// at once, so requests sent from another program show when the user looks.
import { useCallback, useEffect, useRef, useState } from "react";
import { errorMessage } from "../../engine/errors";
import { checkEngineHealth, fetchApiRequests, type ApiRequestRecord } from "../../engine/localApiStatus";
import { keepIfEqual } from "../../lib/jsonEqual";
import { startBackoffPoll } from "../../lib/polling";

export type ServerStatus = "loading" | "ok" | "error";
export const REQUEST_POLL_MS = 2000;
export const REQUEST_POLL_SLOW_MS = 10_000;
const CHECKING = "Checking loopback runtime...";
const REACHABLE = "Loopback API is reachable on 127.0.0.1.";

export function useLocalApiStatus(baseUrl: string) {
  const [status, setStatus] = useState<ServerStatus>("loading");
  const [statusText, setStatusText] = useState(CHECKING);
  const [requests, setRequests] = useState<ApiRequestRecord[]>([]);
  const healthRun = useRef(0);

  const checkHealth = useCallback(async () => {
    const run = ++healthRun.current;
    setStatus("loading");
    setStatusText(CHECKING);
    try {
      await checkEngineHealth(baseUrl);
      if (run !== healthRun.current) return;
      setStatus("ok");
      setStatusText(REACHABLE);
    } catch (error) {
      if (run !== healthRun.current) return;
      setStatus("error");
      setStatusText(errorMessage(error));
    }
  }, [baseUrl]);

  useEffect(() => {
    void checkHealth();
    return () => {
      healthRun.current += 1;
    };
  }, [checkHealth]);

  // The log as last drawn: an answer holding the same requests changes nothing.
  const shown = useRef<ApiRequestRecord[]>([]);
  useEffect(() => {
    const controller = new AbortController();
    const poll = startBackoffPoll({
      fastMs: REQUEST_POLL_MS,
      slowMs: REQUEST_POLL_SLOW_MS,
      tick: async () => {
        const list = await fetchApiRequests(baseUrl, controller.signal);
        if (controller.signal.aborted) return "same";
        const next = keepIfEqual(shown.current, list);
        if (next === shown.current) return "same";
        shown.current = next;
        setRequests(next);
        return "changed";
      },
    });
    const lookAgain = () => {
      if (document.visibilityState === "visible") poll.lookNow();
    };
    window.addEventListener("focus", lookAgain);
    document.addEventListener("visibilitychange", lookAgain);
    return () => {
      controller.abort();
      poll.stop();
      window.removeEventListener("focus", lookAgain);
      document.removeEventListener("visibilitychange", lookAgain);
    };
  }, [baseUrl]);

  return { status, statusText, requests, checkHealth };
}
