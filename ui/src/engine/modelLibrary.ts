// The studio's model state and actions: the model folder, the download records,
// storage usage and the move of existing models, with the actions the Model
// Manager, the settings dialog and the pages call. Every action reports on the
// studio's status line and never throws. Every record update merges over the
// latest records, so answers arriving in any order leave a consistent list.
//
// `ModelLibrary` is an external store: the studio subscribes to it and reads
// `getState()`; the library writes the folder choice and the records to web
// storage whenever they change.
import { EngineRequestError, errorMessage } from "./errors";
import type { ActivityWatch } from "../lib/activity";
import { startBackoffPoll, type BackoffPoll } from "../lib/polling";
import { retryAsync, sleep } from "../lib/retry";
import { safeStorage } from "../lib/safeStorage";
import { storageKeys } from "../lib/storageKeys";
import type { LocalBackendClient } from "./localBackend";
import {
  catalogByKey,
  defaultModelStorageRoot,
  isDefaultModelFolder,
  isPackagedAppModelFolder,
  type ModelCatalogEntry,
} from "./modelCatalog";
import {
  allDownloadRequests,
  buildDownloadRequest,
  clearedRecord,
  describeDownloadError,
  downloadsNatively,
  hasRunningDownload,
  mergeDownloadStatuses,
  readDownloadedModels,
  readModelStorageChoice,
  usesNativeRuntime,
  usesNativeTranscription,
  writeDownloadedModels,
  writeModelStorageChoice,
  type DownloadedModelRecord,
  type ModelStorageChoice,
  type NativeRuntimeFlags,
} from "./modelDownloads";
import type { ModelDownloadStatus, ModelStorageInfo, ModelStorageMoveStatus, StorageUsage } from "./types";

export const STATUS_POLL_MS = 1000;
/** The longest wait of the status poll while no record changes and nothing downloads. */
export const STATUS_POLL_SLOW_MS = 10_000;
/** The wait of the status poll while the user rests and nothing downloads. */
export const STATUS_POLL_RESTING_MS = 60_000;
export const MOVE_POLL_MS = 500;
const STORAGE_TRIES = 3;
const STORAGE_USAGE_UNAVAILABLE = "Storage usage is temporarily unavailable.";
const NATIVE_FORMAT = "native_gguf";

export type ModelClient = Pick<
  LocalBackendClient,
  | "modelStorage"
  | "updateModelStorage"
  | "storageUsage"
  | "modelDownloadStatuses"
  | "startModelDownload"
  | "cancelModelDownload"
  | "deleteModelCache"
  | "startMoveDefaultModelCache"
  | "modelStorageMoveStatus"
>;

export interface ModelLibraryState {
  choice: ModelStorageChoice;
  defaultRoot: string;
  records: DownloadedModelRecord[];
  storageUsage: StorageUsage | null;
  storageUsageLoading: boolean;
  storageUsageError: string | null;
  moveStatus: ModelStorageMoveStatus | null;
  /** Keys whose running native download is to replace the older files once it is done. */
  replaceOlderAfterDownload: ReadonlySet<string>;
}

export interface ModelLibraryOptions {
  client: ModelClient;
  /** The host's runtime status record as the studio holds it now (none before it is known). */
  runtimeStatus: () => NativeRuntimeFlags | null | undefined;
  onStatus: (text: string) => void;
  retry?: <T>(operation: () => Promise<T>, tries?: number) => Promise<T>;
}

type Listener = () => void;

/** The engine's download states and the number of the status request they answer. */
interface StatusAnswer {
  request: number;
  statuses: ModelDownloadStatus[];
}

export class ModelLibrary {
  private state: ModelLibraryState;
  private readonly listeners = new Set<Listener>();
  private readonly removalsInProgress = new Set<string>();
  /** Status requests sent so far: an answer is as new as the request it answers. */
  private statusRequests = 0;
  /**
   * Downloads started here whose end the status line tells, by the engine's
   * download key: the model they belong to, and the first status request whose
   * answer counts (an older one may still say what held before the start).
   */
  private readonly watchedDownloads = new Map<string, { entry: ModelCatalogEntry; from: number }>();
  private readonly client: ModelClient;
  private readonly runtimeStatus: ModelLibraryOptions["runtimeStatus"];
  private readonly onStatus: ModelLibraryOptions["onStatus"];
  private readonly retry: NonNullable<ModelLibraryOptions["retry"]>;
  private moveGeneration = 0;
  private statusPoll: BackoffPoll | null = null;

  constructor(options: ModelLibraryOptions) {
    this.client = options.client;
    this.runtimeStatus = options.runtimeStatus;
    this.onStatus = options.onStatus;
    this.retry = options.retry ?? retryAsync;
    this.state = {
      choice: readModelStorageChoice(),
      defaultRoot: defaultModelStorageRoot(),
      records: readDownloadedModels(),
      storageUsage: null,
      storageUsageLoading: true,
      storageUsageError: null,
      moveStatus: null,
      replaceOlderAfterDownload: new Set(),
    };
  }

  // ------------------------------------------------------------------ store

  getState = (): ModelLibraryState => this.state;

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** Stops the move poll; pending answers change nothing afterwards. */
  dispose(): void {
    this.moveGeneration += 1;
    this.listeners.clear();
  }

  private set(change: Partial<ModelLibraryState>): void {
    const previous = this.state;
    this.state = { ...previous, ...change };
    if (change.choice && change.choice !== previous.choice) {
      writeModelStorageChoice(this.state.choice.root, this.state.choice.isCustom);
    }
    if (change.records && change.records !== previous.records) writeDownloadedModels(this.state.records);
    for (const listener of [...this.listeners]) listener();
    const move = change.moveStatus;
    if (
      change.moveStatus !== undefined &&
      (move?.id !== previous.moveStatus?.id || move?.state !== previous.moveStatus?.state)
    ) {
      this.restartMovePoll();
    }
    if (change.records || change.replaceOlderAfterDownload) this.replaceOlderFiles();
    // A download under way is followed every second, however quiet the poll had become.
    if (change.records && hasRunningDownload(change.records)) this.statusPoll?.wake();
  }

  private nativeFlags(): [boolean, boolean] {
    const status = this.runtimeStatus();
    return [usesNativeRuntime(status), usesNativeTranscription(status)];
  }

  private nativelyDownloaded(entry: ModelCatalogEntry): boolean {
    return downloadsNatively(entry, ...this.nativeFlags());
  }

  /**
   * Lays the engine's statuses over the latest records; `request` is the
   * number of the status request they answer (none: they are current).
   */
  mergeStatuses(statuses: readonly ModelDownloadStatus[], request = Number.POSITIVE_INFINITY): boolean {
    const records = mergeDownloadStatuses(statuses, this.state.records);
    // An answer that changes nothing (most polls) answers the same list, and leaves the state alone.
    const changed = records !== this.state.records;
    if (changed) this.set({ records });
    this.tellEndedDownloads(statuses, request);
    return changed;
  }

  /** A watched download that has ended, ready, failed or stopped, is told on the status line. */
  private tellEndedDownloads(statuses: readonly ModelDownloadStatus[], request: number): void {
    for (const status of statuses) {
      const watched = this.watchedDownloads.get(status.model_key);
      if (!watched || request < watched.from || status.state === "downloading") continue;
      this.watchedDownloads.delete(status.model_key);
      const name = watched.entry.displayName;
      if (status.state === "downloaded") this.onStatus(`${name} is downloaded and ready.`);
      else if (status.state === "failed") this.onStatus(`${name} could not be downloaded. ${describeDownloadError(status.error ?? "")}`);
      else this.onStatus(`${name} download stopped.`);
    }
  }

  /** The model cache was emptied: every record is back to not downloaded. */
  markAllNotDownloaded(): void {
    this.set({ records: this.state.records.map(clearedRecord) });
  }

  private async fetchAllStatuses(): Promise<StatusAnswer> {
    const request = ++this.statusRequests;
    return { request, statuses: await this.client.modelDownloadStatuses(allDownloadRequests(...this.nativeFlags())) };
  }

  private async mergeAllStatuses(): Promise<void> {
    const answer = await this.fetchAllStatuses();
    this.mergeStatuses(answer.statuses, answer.request);
  }

  private markRecord(key: string, change: Partial<DownloadedModelRecord>): void {
    const records = mergeDownloadStatuses([], this.state.records).map((record) =>
      record.modelKey === key ? { ...record, ...change } : record,
    );
    this.set({ records });
  }

  private setReplaceOlder(key: string, wanted: boolean): void {
    const keys = new Set(this.state.replaceOlderAfterDownload);
    if (wanted === keys.has(key)) return;
    if (wanted) keys.add(key);
    else keys.delete(key);
    this.set({ replaceOlderAfterDownload: keys });
  }

  private applyStorageAnswer(answer: ModelStorageInfo): void {
    const defaultRoot = answer.default_root || defaultModelStorageRoot();
    this.set({ defaultRoot, choice: { root: answer.root, isCustom: answer.root !== defaultRoot } });
  }

  // ---------------------------------------------------------- model folder

  /** Makes the engine use the chosen model folder (or its default); answers the engine's folders. */
  applyModelStorage(): Promise<ModelStorageInfo> {
    return this.retry(async () => {
      const info = await this.client.modelStorage();
      const defaultRoot = info.default_root || defaultModelStorageRoot();
      if (defaultRoot) safeStorage.setItem(storageKeys.defaultModelStorageRoot, defaultRoot);
      const { root, isCustom } = this.state.choice;
      const keepCustom =
        isCustom &&
        root !== "" &&
        root !== defaultRoot &&
        !isPackagedAppModelFolder(defaultRoot) &&
        !isDefaultModelFolder(root);
      let answer: ModelStorageInfo;
      if (keepCustom) {
        answer = info.root !== root ? await this.useChosenFolder(root, info, defaultRoot) : { root: info.root, default_root: defaultRoot };
      } else {
        answer =
          info.root !== defaultRoot
            ? await this.client.updateModelStorage(defaultRoot)
            : { root: defaultRoot, default_root: defaultRoot };
      }
      this.applyStorageAnswer(answer);
      return answer;
    }, STORAGE_TRIES);
  }

  /**
   * Puts the chosen folder to the engine. A folder the engine refuses (since it
   * was chosen it was removed, or its rights changed) is not tried again: the
   * engine keeps the folder it uses, which the choice then shows, and the status
   * line says why.
   */
  private async useChosenFolder(root: string, info: ModelStorageInfo, defaultRoot: string): Promise<ModelStorageInfo> {
    try {
      return await this.client.updateModelStorage(root);
    } catch (error) {
      if (!(error instanceof EngineRequestError)) throw error;
      this.onStatus(error.message || `The model folder ${root} could not be used.`);
      return { root: info.root, default_root: defaultRoot };
    }
  }

  /** The folder, the storage usage and every download state, each as far as the engine answers. */
  async refreshModelStorage(): Promise<void> {
    let answer: ModelStorageInfo;
    try {
      answer = await this.applyModelStorage();
    } catch {
      answer = { root: this.state.choice.root, default_root: defaultModelStorageRoot() };
    }
    const usage = await this.retry(() => this.client.storageUsage(), STORAGE_TRIES).catch(() => null);
    const statuses = await this.retry(() => this.fetchAllStatuses(), STORAGE_TRIES).catch(() => null);
    this.applyStorageAnswer(answer);
    this.set({
      storageUsage: usage,
      storageUsageLoading: false,
      storageUsageError: usage ? null : STORAGE_USAGE_UNAVAILABLE,
    });
    if (statuses) this.mergeStatuses(statuses.statuses, statuses.request);
  }

  /** Start-up failed: the storage figures cannot come. */
  markStorageUsageUnavailable(): void {
    this.set({ storageUsageLoading: false, storageUsageError: STORAGE_USAGE_UNAVAILABLE });
  }

  /** The settings dialog's storage figures: loading while asked, the error's message on failure. */
  async refreshStorageUsage(): Promise<void> {
    this.set({ storageUsageLoading: true, storageUsageError: null });
    try {
      this.set({ storageUsage: await this.client.storageUsage() });
    } catch (error) {
      this.set({ storageUsageError: errorMessage(error) });
    } finally {
      this.set({ storageUsageLoading: false });
    }
  }

  /**
   * Asks the engine to use another model folder. The folder shown and stored is
   * the one the engine answers it uses; a refusal leaves both as they were and
   * answers the engine's reason (also shown on the status line); null on success.
   */
  async changeModelStorage(path: string): Promise<string | null> {
    const previousDefault = this.state.defaultRoot;
    const packaged = isPackagedAppModelFolder(previousDefault);
    const requested = packaged ? previousDefault : path;
    let answer: ModelStorageInfo;
    try {
      answer = await this.client.updateModelStorage(requested);
    } catch (error) {
      const message = errorMessage(error) || "The model folder could not be changed.";
      this.onStatus(message);
      return message;
    }
    this.applyStorageAnswer({ root: answer.root, default_root: answer.default_root || previousDefault });
    try {
      await this.mergeAllStatuses();
      await this.refreshStorageUsage();
      this.onStatus(
        packaged ? "Model storage is managed by Windows for the installed app." : `Model storage set to ${answer.root}`,
      );
    } catch (error) {
      this.onStatus(errorMessage(error));
    }
    return null;
  }

  // ------------------------------------------------------ moving the models

  async moveDefaultModelsAction(): Promise<void> {
    try {
      const id = await this.client.startMoveDefaultModelCache();
      await this.handleMoveStatus(await this.client.modelStorageMoveStatus(id));
    } catch (error) {
      this.onStatus(errorMessage(error));
    }
  }

  private async handleMoveStatus(status: ModelStorageMoveStatus): Promise<void> {
    this.set({ moveStatus: status });
    if (status.state === "failed") {
      this.onStatus(status.error || status.message || "");
    } else if (status.state === "completed") {
      try {
        await this.mergeAllStatuses();
        await this.refreshStorageUsage();
        this.onStatus(status.message || "");
      } catch (error) {
        this.onStatus(errorMessage(error));
      }
    } else {
      this.onStatus(status.message || "Moving existing model files...");
    }
  }

  private restartMovePoll(): void {
    const generation = ++this.moveGeneration;
    const status = this.state.moveStatus;
    if (status && (status.state === "queued" || status.state === "running")) {
      void this.pollMove(generation, status.id);
    }
  }

  private async pollMove(generation: number, id: string): Promise<void> {
    while (generation === this.moveGeneration) {
      let status: ModelStorageMoveStatus;
      try {
        status = await this.client.modelStorageMoveStatus(id);
      } catch (error) {
        if (generation === this.moveGeneration) this.onStatus(errorMessage(error));
        return;
      }
      if (generation !== this.moveGeneration) return;
      await this.handleMoveStatus(status);
      if (status.state === "completed" || status.state === "failed") return;
      await sleep(MOVE_POLL_MS);
    }
  }

  // ------------------------------------------------------------- downloads

  async startModelDownloadAction(key: string, replaceOlder = false, variantId?: string): Promise<void> {
    const entry = catalogByKey[key];
    if (!entry) return;
    this.setReplaceOlder(key, replaceOlder);
    this.onStatus(`Downloading ${entry.displayName}...`);
    this.markRecord(key, { status: "downloading", downloadProgress: 0, bytesDownloaded: 0, error: null });
    try {
      await this.applyModelStorage();
      const request = buildDownloadRequest(entry, this.nativelyDownloaded(entry), variantId);
      const answer = await this.client.startModelDownload(request);
      const from = ++this.statusRequests;
      this.watchedDownloads.set(request.model_key, { entry, from });
      this.mergeStatuses([answer], from);
    } catch (error) {
      const message = errorMessage(error);
      this.markRecord(key, { status: "failed", downloadProgress: 0, error: message });
      this.onStatus(message);
    }
  }

  async cancelModelDownloadAction(key: string, variantId?: string): Promise<void> {
    this.setReplaceOlder(key, false);
    this.onStatus("Cancelling download...");
    try {
      const entry = catalogByKey[key];
      let downloadKey = key;
      if (entry) {
        const status = this.runtimeStatus();
        const native =
          !!entry.nativeModel &&
          status?.hasNativeRuntime === true &&
          (entry.nativeModel.family !== "whisper_cpp" || status.hasNativeTranscription === true);
        downloadKey = buildDownloadRequest(entry, native, variantId).model_key;
      }
      this.watchedDownloads.delete(downloadKey);
      this.mergeStatuses([await this.client.cancelModelDownload(downloadKey)]);
      this.onStatus("Download cancelled.");
    } catch (error) {
      this.onStatus(errorMessage(error));
    }
  }

  async deleteModelAction(key: string, variantId?: string): Promise<void> {
    const entry = catalogByKey[key];
    if (!entry) return;
    this.onStatus(`Deleting ${entry.displayName}...`);
    try {
      const record = this.state.records.find((candidate) => candidate.modelKey === key);
      const native = this.nativelyDownloaded(entry) && record?.runtimeFormat !== "legacy";
      const request = buildDownloadRequest(entry, native, variantId);
      const answer = await this.client.deleteModelCache(request.model_key, request.model_id, {
        baseModelKey: request.base_model_key,
        quantization: request.quantization,
      });
      const fetched = await this.fetchAllStatuses().catch(() => null);
      if (fetched) this.mergeStatuses(fetched.statuses, fetched.request);
      else this.mergeStatuses([answer]);
      await this.refreshStorageUsage();
      this.onStatus(`Deleted ${entry.displayName}.`);
    } catch (error) {
      this.onStatus(errorMessage(error));
    }
  }

  async removeOlderModelAction(key: string): Promise<void> {
    const entry = catalogByKey[key];
    if (!entry) return;
    this.onStatus(`Removing older ${entry.displayName} model files...`);
    try {
      await this.client.deleteModelCache(entry.modelKey, entry.modelId);
      await this.mergeAllStatuses();
      await this.refreshStorageUsage();
      this.onStatus(`Removed the older ${entry.displayName} model files.`);
    } catch (error) {
      this.onStatus(errorMessage(error));
    }
  }

  /** Removes the older files of each key waiting for it once its native files and fallback are present. */
  private replaceOlderFiles(): void {
    for (const key of this.state.replaceOlderAfterDownload) {
      const record = this.state.records.find((candidate) => candidate.modelKey === key);
      const entry = catalogByKey[key];
      if (!entry || this.removalsInProgress.has(key)) continue;
      if (record?.status !== "downloaded" || record.runtimeFormat !== NATIVE_FORMAT || !record.fallbackAvailable) {
        continue;
      }
      this.removalsInProgress.add(key);
      void this.removeOlderAfterDownload(entry);
    }
  }

  private async removeOlderAfterDownload(entry: ModelCatalogEntry): Promise<void> {
    try {
      await this.client.deleteModelCache(entry.modelKey, entry.modelId);
      await this.mergeAllStatuses();
      await this.refreshStorageUsage();
      this.onStatus(`Installed the faster ${entry.displayName} model and removed the older model files.`);
    } catch (error) {
      this.onStatus(`The faster model is ready, but the older files could not be removed: ${errorMessage(error)}`);
    } finally {
      this.removalsInProgress.delete(entry.modelKey);
      this.setReplaceOlder(entry.modelKey, false);
    }
  }

  // ---------------------------------------------------------------- polling

  /**
   * Asks the engine for every download state at once and then every second,
   * merging each answer; failures are ignored. While no record changes and
   * nothing downloads, the wait doubles up to STATUS_POLL_SLOW_MS; a download
   * that starts brings it back to every second. With `activity`, while the
   * user rests and nothing downloads it asks once a minute, and at once when
   * the user comes back. Answers a stop function after which late answers are
   * dropped. The studio restarts it when the engine address or the runtime's
   * native switches change.
   */
  startDownloadStatusPoll(activity?: Pick<ActivityWatch, "resting" | "onReturn">): () => void {
    let active = true;
    const poll = startBackoffPoll({
      fastMs: STATUS_POLL_MS,
      slowMs: STATUS_POLL_SLOW_MS,
      rest: activity && {
        ms: STATUS_POLL_RESTING_MS,
        resting: () => activity.resting() && !hasRunningDownload(this.state.records),
      },
      tick: async () => {
        const { statuses, request } = await this.fetchAllStatuses();
        if (!active) return "same";
        const changed = this.mergeStatuses(statuses, request);
        return changed || hasRunningDownload(this.state.records) ? "changed" : "same";
      },
    });
    this.statusPoll = poll;
    const stopWatching = activity?.onReturn(poll.lookNow);
    return () => {
      active = false;
      stopWatching?.();
      poll.stop();
      if (this.statusPoll === poll) this.statusPoll = null;
    };
  }
}
