// pdf.js reads text content with `for await` over a ReadableStream. WebKit's
// streams cannot be iterated that way, so the iteration is added where it is
// missing (the standard `values()` and `Symbol.asyncIterator` over a reader).

interface IterableStreamPrototype {
  getReader(): ReadableStreamDefaultReader<unknown>;
  values?: (options?: { preventCancel?: boolean }) => AsyncIterableIterator<unknown>;
  [Symbol.asyncIterator]?: (options?: { preventCancel?: boolean }) => AsyncIterableIterator<unknown>;
}

function streamValues(this: IterableStreamPrototype, options: { preventCancel?: boolean } = {}) {
  const reader = this.getReader();
  const iterator: AsyncIterableIterator<unknown> = {
    async next() {
      try {
        const result = await reader.read();
        if (result.done) reader.releaseLock();
        return result.done ? { done: true, value: undefined } : { done: false, value: result.value };
      } catch (error) {
        reader.releaseLock();
        throw error;
      }
    },
    async return(value?: unknown) {
      if (options.preventCancel) {
        reader.releaseLock();
      } else {
        const cancelled = reader.cancel(value);
        reader.releaseLock();
        await cancelled;
      }
      return { done: true, value };
    },
    [Symbol.asyncIterator]() {
      return iterator;
    },
  };
  return iterator;
}

/** Makes ReadableStream async-iterable when the platform's is not; answers whether it had to. */
export function ensureReadableStreamIteration(): boolean {
  if (typeof ReadableStream === "undefined") return false;
  const prototype = ReadableStream.prototype as unknown as IterableStreamPrototype;
  if (typeof prototype[Symbol.asyncIterator] === "function") return false;
  Object.defineProperty(prototype, "values", { value: streamValues, writable: true, configurable: true });
  Object.defineProperty(prototype, Symbol.asyncIterator, { value: streamValues, writable: true, configurable: true });
  return true;
}
