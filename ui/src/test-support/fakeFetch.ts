// A fake of the platform fetch that records every request and answers from a
// script, so the engine client can be driven without an engine.
import { vi } from "vitest";

export interface SentRequest {
  url: string;
  path: string;
  method: string;
  headers: Record<string, string>;
  body: unknown;
}

/** An answer: a Response, a value sent as JSON with status 200, or an error the fetch rejects with. */
export type FakeAnswer = Response | Error | DOMException | { json: unknown; status?: number };

export type FakeHandler = (request: SentRequest, index: number) => FakeAnswer | Promise<FakeAnswer>;

export function jsonAnswer(value: unknown, status = 200): Response {
  return new Response(JSON.stringify(value), { status, headers: { "content-type": "application/json" } });
}

export const refused = (message = "Failed to fetch") => new TypeError(message);

/** Installs a fake fetch; answers the list of requests it saw (filled as they come). */
export function installFakeFetch(handler: FakeHandler): SentRequest[] {
  const sent: SentRequest[] = [];
  const fake = vi.fn(async (input: RequestInfo | URL, init: RequestInit = {}) => {
    const url = String(input);
    const headers: Record<string, string> = {};
    new Headers(init.headers).forEach((value, name) => (headers[name] = value));
    const text = typeof init.body === "string" ? init.body : undefined;
    const request: SentRequest = {
      url,
      path: url.replace(/^https?:\/\/[^/]+/, ""),
      method: init.method ?? "GET",
      headers,
      body: text === undefined ? undefined : JSON.parse(text),
    };
    sent.push(request);
    if (init.signal?.aborted) throw new DOMException("The operation was aborted.", "AbortError");
    const answer = await handler(request, sent.length - 1);
    if (answer instanceof Response) return answer;
    if (answer instanceof Error || answer instanceof DOMException) throw answer;
    return jsonAnswer(answer.json, answer.status ?? 200);
  });
  vi.stubGlobal("fetch", fake);
  return sent;
}
