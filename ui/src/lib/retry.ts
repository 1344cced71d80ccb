// Retrying an operation a fixed number of times with a fixed pause, as the
// studio does for engine calls right after the engine started.

export const RETRY_PAUSE_MS = 650;
export const DEFAULT_RETRY_TRIES = 8;

export function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** Answers the first result of up to `tries` calls, 650 ms apart; after the last failure throws its error. */
export async function retryAsync<T>(operation: () => Promise<T>, tries = DEFAULT_RETRY_TRIES): Promise<T> {
  for (let attempt = 1; ; attempt += 1) {
    try {
      return await operation();
    } catch (error) {
      if (attempt >= tries) throw error;
      await sleep(RETRY_PAUSE_MS);
    }
  }
}
