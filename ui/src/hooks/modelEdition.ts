// Which edition of a model this runtime downloads (native files or the
// model's own), as the studio knows it from the runtime status: the one input
// every screen needs to show the same catalogue size for a model and size.
import { createContext, useContext } from "react";
import { catalogSizeMB, formatModelSize, type ModelCatalogEntry, type NativeModelVariant } from "../engine/modelCatalog";
import { downloadsNatively, usesNativeRuntime, usesNativeTranscription, type NativeRuntimeFlags } from "../engine/modelDownloads";

export interface ModelEdition {
  nativeRuntime: boolean;
  nativeTranscription: boolean;
}

export function modelEditionOf(status: NativeRuntimeFlags | null | undefined): ModelEdition {
  return { nativeRuntime: usesNativeRuntime(status), nativeTranscription: usesNativeTranscription(status) };
}

/** Provided by the studio; without it (no runtime status yet) models count as downloaded in their own files. */
export const ModelEditionContext = createContext<ModelEdition>({ nativeRuntime: false, nativeTranscription: false });

/** The catalogue size text of an entry (in the given native size) as this runtime downloads it. */
export function modelSizeText(entry: ModelCatalogEntry, edition: ModelEdition, variant?: NativeModelVariant): string {
  return formatModelSize(catalogSizeMB(entry, downloadsNatively(entry, edition.nativeRuntime, edition.nativeTranscription), variant));
}

export function useModelEdition(): ModelEdition {
  return useContext(ModelEditionContext);
}
