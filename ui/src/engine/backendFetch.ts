// One request to the engine: the client header on every request, readable
// errors for failed answers, and the connection retry of job-creating POSTs.
import {
  abortError,
  EngineRequestError,
  EngineUnreachableError,
  describeNetworkError,
  isAbortError,
  isConnectionError,
  isFetchFailure,
} from "./errors";

export const CLIENT_HEADER = "x-quenari-client";
export const CLIENT_NAME = "quenari-windows";
export const REQUEST_ID_HEADER = "x-quenari-request-id";

/** Headers of every engine request, also for the callers that fetch without the client. */
export const backendRequestHeaders: Readonly<Record<string, string>> = { [CLIENT_HEADER]: CLIENT_NAME };

const CONNECTION_RETRY_DELAYS_MS = [250, 500];

export function newRequestId(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  return `quenari-${Date.now()}-${Math.random().toString(16).slice(2)}`;
}

function headerEntries(headers: HeadersInit | undefined): [string, string][] {
  if (!headers) return [];
  if (typeof Headers !== "undefined" && headers instanceof Headers) return [...headers.entries()];
  if (Array.isArray(headers)) return headers.map(([name, value]) => [name, value]);
  return Object.entries(headers);
}

/**
 * The platform fetch with the client header. Aborts pass unchanged; a request
 * nothing answered fails with `EngineUnreachableError`.
 */
export async function backendFetch(url: string, init: RequestInit = {}): Promise<Response> {
  const headers: Record<string, string> = { ...backendRequestHeaders };
  for (const [name, value] of headerEntries(init.headers)) headers[name] = value;
  try {
    return await fetch(url, { ...init, headers });
  } catch (error) {
    if (isAbortError(error)) throw error;
    const message = describeNetworkError(error);
    throw isFetchFailure(error) ? new EngineUnreachableError(message, { cause: error }) : new Error(message);
  }
}

/** The text shown for a failed answer: the engine's detail, message or error, else the body, else the status. */
export async function readErrorText(response: Response): Promise<string> {
  const body = await response.text().catch(() => "");
  if (!body.trim()) return `Request failed (${response.status})`;
  try {
    const parsed: unknown = JSON.parse(body);
    if (parsed && typeof parsed === "object") {
      for (const key of ["detail", "message", "error"]) {
        const value = (parsed as Record<string, unknown>)[key];
        if (typeof value === "string") return value;
      }
    }
  } catch {
    // not JSON: the whole body is the message
  }
  return body;
}

/** The response itself when it succeeded, else an `EngineRequestError` with its status and text. */
export async function ensureOk(response: Response): Promise<Response> {
  if (response.ok) return response;
  throw new EngineRequestError(response.status, await readErrorText(response));
}

/** Resolves after `ms`, or fails with AbortError `message` as soon as the signal fires. */
export function abortableSleep(ms: number, signal: AbortSignal | undefined, message: string): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) {
      reject(abortError(message));
      return;
    }
    const onAbort = () => {
      clearTimeout(timer);
      reject(abortError(message));
    };
    const timer = setTimeout(() => {
      signal?.removeEventListener("abort", onAbort);
      resolve();
    }, ms);
    signal?.addEventListener("abort", onAbort, { once: true });
  });
}

/** Runs `action` up to three times while it fails to connect, 250 ms and then 500 ms apart. */
export async function withConnectionRetry<T>(action: () => Promise<T>, signal?: AbortSignal): Promise<T> {
  for (let attempt = 0; ; attempt += 1) {
    try {
      return await action();
    } catch (error) {
      const delay = CONNECTION_RETRY_DELAYS_MS[attempt];
      if (isAbortError(error) || !isConnectionError(error) || delay === undefined) throw error;
      await abortableSleep(delay, signal, "Request aborted");
    }
  }
}
