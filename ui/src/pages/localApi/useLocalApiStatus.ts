// The Local API page's view of the engine: its health (checked on opening,
// on a new base URL and on demand) and the request log, polled every 2 s.
import { useCallback, useEffect, useRef, useState } from "react";
import { errorMessage } from "../../engine/errors";
import { checkEngineHealth, fetchApiRequests, type ApiRequestRecord } from "../../engine/localApiStatus";

export type ServerStatus = "loading" | "ok" | "error";
export const REQUEST_POLL_MS = 2000;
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

  useEffect(() => {
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const controller = new AbortController();
    const poll = async () => {
      const list = await fetchApiRequests(baseUrl, controller.signal);
      if (stopped) return;
      setRequests(list);
      timer = setTimeout(() => void poll(), REQUEST_POLL_MS);
    };
    void poll();
    return () => {
      stopped = true;
      controller.abort();
      if (timer) clearTimeout(timer);
    };
  }, [baseUrl]);

  return { status, statusText, requests, checkHealth };
}
