// Which start-up failures are worth another attempt: a connection that was
// lost or not there yet, never a missing or unstartable Python runtime.

const RETRYABLE = /failed to fetch|load failed|networkerror|connection dropped before a response was returned|backend crashed|not reachable/i;
const NEVER_RETRIED = /no usable quenari python runtime|run install runtime|failed to start python backend/i;

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (error && typeof error === "object" && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return String(error ?? "");
}

export function isRetryableStartupError(error: unknown): boolean {
  const message = messageOf(error);
  return RETRYABLE.test(message) && !NEVER_RETRIED.test(message);
}
