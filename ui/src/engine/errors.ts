// Errors of engine requests: an engine that cannot be reached and a request the
// engine refused are typed errors of their own; the web views' many texts for a
// refused connection become one sentence; aborts stay aborts.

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

/** The engine could not be reached: the request never got an answer. */
export class EngineUnreachableError extends Error {
  constructor(message: string = CONNECTION_DROPPED_MESSAGE, options?: ErrorOptions) {
    super(message, options);
    this.name = "EngineUnreachableError";
  }
}

/** The engine answered a request with a failure: its HTTP status and the detail it gave (the message). */
export class EngineRequestError extends Error {
  constructor(
    readonly status: number,
    readonly detail: string,
  ) {
    super(detail);
    this.name = "EngineRequestError";
  }
}

/**
 * The engine refused model work because a model it needs is not on disk, or
 * its files must be downloaded again: it answers 409 Conflict, naming the model.
 */
export function isMissingModelError(error: unknown): boolean {
  return error instanceof EngineRequestError && error.status === 409;
}

export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (error && typeof error === "object" && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return String(error ?? "");
}

/** True when a web view's fetch failed because nothing answered. */
export function isFetchFailure(error: unknown): boolean {
  return FETCH_FAILURE.test(errorMessage(error));
}

/** The error's message, with a web view's connection failure replaced by the dropped-connection sentence. */
export function describeNetworkError(error: unknown): string {
  return isFetchFailure(error) ? CONNECTION_DROPPED_MESSAGE : errorMessage(error);
}

/**
 * True for an engine that could not be reached: our own typed error, or a
 * message (a web view's or the host's) that says the connection failed.
 */
export function isConnectionError(error: unknown): boolean {
  return error instanceof EngineUnreachableError || CONNECTION_FAILURE.test(errorMessage(error));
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
