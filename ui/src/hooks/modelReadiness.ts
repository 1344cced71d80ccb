// The hooks every page uses to know whether its model can be used: the chosen
// size's label, the downloaded state, and the engine's readiness verdict,
// checked once per cache key and retried while the engine cannot be reached.
import { useCallback, useEffect, useState } from "react";
import { abortableSleep } from "../engine/backendFetch";
import { errorMessage, isAbortError, isConnectionError } from "../engine/errors";
import { localBackend } from "../engine/localBackend";
import {
  NATIVE_VARIANT_CHANGE_EVENT,
  selectedNativeVariant,
  type ModelCatalogEntry,
} from "../engine/modelCatalog";
import { isModelDownloaded, type DownloadedModelRecord } from "../engine/modelDownloads";
import { readinessCacheKey, readinessRetryDelay } from "../engine/readiness";
import { modelSizeText, useModelEdition } from "./modelEdition";
import type { ReadinessAnswer } from "../engine/types";

export interface VariantChange {
  modelKey: string;
  variantId: string;
}

/** Calls `onChange` for every variant change of the model with this key. */
export function useVariantChange(modelKey: string | undefined, onChange: (variantId: string) => void): void {
  useEffect(() => {
    if (!modelKey) return;
    const listener = (event: Event) => {
      const detail = (event as CustomEvent<VariantChange>).detail;
      if (detail?.modelKey === modelKey && detail.variantId) onChange(detail.variantId);
    };
    window.addEventListener(NATIVE_VARIANT_CHANGE_EVENT, listener);
    return () => window.removeEventListener(NATIVE_VARIANT_CHANGE_EVENT, listener);
  }, [modelKey, onChange]);
}

/** The catalogue size of the entry in its chosen size, as this runtime downloads it. */
export function useModelSizeLabel(entry: ModelCatalogEntry | undefined): string {
  const edition = useModelEdition();
  const [variantId, setVariantId] = useState<string | undefined>(() => (entry ? selectedNativeVariant(entry)?.id : undefined));
  useEffect(() => setVariantId(entry ? selectedNativeVariant(entry)?.id : undefined), [entry]);
  useVariantChange(entry?.modelKey, setVariantId);
  if (!entry) return "Size unknown";
  return modelSizeText(entry, edition, entry.nativeModel?.variants?.find((candidate) => candidate.id === variantId));
}

export function useModelDownloaded(
  entry: ModelCatalogEntry | undefined,
  record: DownloadedModelRecord | undefined,
  fallback = false,
): boolean {
  const [, setTick] = useState(0);
  const refresh = useCallback(() => setTick((tick) => tick + 1), []);
  useVariantChange(entry?.modelKey, refresh);
  return entry ? isModelDownloaded(entry, record) : fallback;
}

export interface ReadinessResult {
  ready: boolean;
  pending: boolean;
  downloaded: boolean;
  reason: string | null;
}

export interface ReadinessOptions {
  fallbackDownloaded?: boolean;
  mode?: string;
  enabled?: boolean;
  nativeQuantization?: string;
}

export function useModelReadiness(
  entry: ModelCatalogEntry | undefined,
  record: DownloadedModelRecord | undefined,
  engine: string,
  modelVariant: string | undefined,
  language: string,
  { fallbackDownloaded = false, mode = "speech", enabled = true, nativeQuantization }: ReadinessOptions = {},
): ReadinessResult {
  const downloaded = useModelDownloaded(entry, record, fallbackDownloaded);
  const [answers, setAnswers] = useState<Record<string, ReadinessAnswer>>({});
  const key = readinessCacheKey({ entry, record, engine, modelVariant, nativeQuantization, language, mode });
  const answer = Object.hasOwn(answers, key) ? answers[key] : undefined;
  const wanted = enabled && downloaded && answer === undefined;

  useEffect(() => {
    if (!wanted) return;
    const controller = new AbortController();
    const { signal } = controller;
    const store = (value: ReadinessAnswer) => setAnswers((current) => ({ ...current, [key]: value }));
    void (async () => {
      for (let attempt = 0; !signal.aborted; attempt += 1) {
        if (attempt > 0) await abortableSleep(readinessRetryDelay(attempt), signal, "Readiness check stopped");
        try {
          const reply = await localBackend.modelReadiness(engine, modelVariant, language, { mode, nativeQuantization, signal });
          if (!signal.aborted) store({ ready: reply.ready === true, reason: reply.reason ?? null });
          return;
        } catch (error) {
          if (signal.aborted || isAbortError(error)) return;
          if (!isConnectionError(error)) {
            store({ ready: false, reason: `Could not verify this model with the local runtime: ${errorMessage(error)}` });
            return;
          }
        }
      }
    })().catch(() => undefined);
    return () => controller.abort();
  }, [wanted, key, engine, modelVariant, language, mode, nativeQuantization]);

  return {
    ready: enabled && downloaded && answer?.ready === true,
    pending: wanted,
    downloaded,
    reason: answer?.reason ?? null,
  };
}
