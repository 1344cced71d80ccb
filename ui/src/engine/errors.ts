// Error texts of engine requests: dropped connections become one sentence the
// retry logic recognises again, aborts stay aborts.

export const CONNECTION_DROPPED_MESSAGE =
  "Local runtime connection dropped before a response was returned. This usually means the backend crashed, restarted, or is still starting.";

// What web views say when a loopback request never got an answer: Chromium
// "Failed to fetch", Firefox "NetworkError when attempting to fetch resource.",
// WebKit "Load failed", and older WebKitGTK "Could not connect to server" or
// "Could not connect: Connection refused".
const FETCH_FAILURE = /failed to fetch|networkerror|load failed|fetch.*failed|could not connect|connection refused/i;
const CONNECTION_FAILURE = new RegExp(
  `${FETCH_FAILURE.source}|connection dropped before a response was returned|backend crashed|not reachable`,
  "i",
);

export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (error && typeof error === "object" && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return String(error ?? "");
}

/** The error's message, with a web view's connection failure replaced by the dropped-connection sentence. */
export function describeNetworkError(error: unknown): string {
  const message = errorMessage(error);
  return FETCH_FAILURE.test(message) ? CONNECTION_DROPPED_MESSAGE : message;
}

/** True for a failure to reach the engine, in its raw or its rewritten form. */
export function isConnectionError(error: unknown): boolean {
  return CONNECTION_FAILURE.test(errorMessage(error));
}

export function isAbortError(error: unknown): boolean {
  return (
    (typeof DOMException !== "undefined" && error instanceof DOMException && error.name === "AbortError") ||
    (error instanceof Error && error.name === "AbortError")
  );
}

export function abortError(message: string): DOMException {
  return new DOMException(message, "AbortError");
}
