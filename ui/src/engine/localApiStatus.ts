// What the Local API page reads of the engine at a given base URL: its health,
// the log of other programs' requests and the models it serves.
import { backendFetch, ensureOk } from "./backendFetch";
import type { ServedModel } from "../lib/localApi/localApiReference";

export interface ApiRequestRecord {
  id: string | number;
  method: string;
  path: string;
  status: number;
  duration_ms: number;
}

/** Resolves when GET /health answers with a success status; fails with the answer's text otherwise. */
export async function checkEngineHealth(baseUrl: string, signal?: AbortSignal): Promise<void> {
  const response = await backendFetch(`${baseUrl}/health`, { signal });
  if (!response.ok) {
    const body = await response.text().catch(() => "");
    throw new Error(body.trim() || `Request failed (${response.status})`);
  }
}

async function dataList<T>(url: string, signal?: AbortSignal): Promise<T[] | null> {
  const response = await ensureOk(await backendFetch(url, { signal }));
  const answer = (await response.json()) as { data?: unknown };
  return Array.isArray(answer?.data) ? (answer.data as T[]) : null;
}

/** The engine's request log, newest first; an empty list when it cannot be read. */
export async function fetchApiRequests(baseUrl: string, signal?: AbortSignal): Promise<ApiRequestRecord[]> {
  try {
    return (await dataList<ApiRequestRecord>(`${baseUrl}/v1/api-requests`, signal)) ?? [];
  } catch {
    return [];
  }
}

/** The models the engine serves, or null when the list cannot be had. */
export async function fetchServedModels(baseUrl: string, signal?: AbortSignal): Promise<ServedModel[] | null> {
  try {
    return await dataList<ServedModel>(`${baseUrl}/v1/models`, signal);
  } catch {
    return null;
  }
}
