import { withViewTransition } from "../frame/viewTransition";
import { appUpdateDialogProps, nativeRuntimeDialogProps } from "../studio/runtime/runtimeProps";
import type { RuntimeState } from "../studio/runtime/useRuntimeState";
import { AppUpdateDialog } from "./AppUpdateDialog";
import { NativeRuntimeDialog } from "./NativeRuntimeDialog";

/**
 * The studio's runtime and update dialogs, each while the studio asks for it;
 * one at a time: an update found while the native-runtime dialog is open
 * shows once that dialog closes.
 */
export function RuntimeDialogs({ runtime }: { runtime: RuntimeState }) {
  const native = nativeRuntimeDialogProps(runtime);
  const update = appUpdateDialogProps(runtime);
  return (
    <>
      {native ? <NativeRuntimeDialog {...native} onDismiss={() => withViewTransition(native.onDismiss)} /> : null}
      {update && !native ? <AppUpdateDialog {...update} onLater={() => withViewTransition(update.onLater)} /> : null}
    </>
  );
}
