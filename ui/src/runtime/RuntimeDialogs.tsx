import { useLayoutEffect, useState } from "react";
import { withViewTransition } from "../frame/viewTransition";
import { appUpdateDialogProps, nativeRuntimeDialogProps } from "../studio/runtime/runtimeProps";
import type { RuntimeState } from "../studio/runtime/useRuntimeState";
import { AppUpdateDialog } from "./AppUpdateDialog";
import { NativeRuntimeDialog } from "./NativeRuntimeDialog";

function otherDialogOpen(): boolean {
  return Array.from(document.querySelectorAll('[aria-modal="true"]')).some((dialog) => !dialog.closest("[data-runtime-dialogs]"));
}

/** Whether a dialog other than these is open, followed while `watching`. */
function useOtherDialogOpen(watching: boolean): boolean {
  const [open, setOpen] = useState(() => watching && otherDialogOpen());
  useLayoutEffect(() => {
    if (!watching) return;
    const check = () => setOpen(otherDialogOpen());
    check();
    const observer = new MutationObserver(check);
    observer.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["aria-modal"] });
    return () => observer.disconnect();
  }, [watching]);
  return watching && open;
}

/**
 * The studio's runtime and update dialogs, each while the studio asks for it;
 * one at a time: an update found while the native-runtime dialog is open
 * shows once that dialog closes. An offer the studio makes on its own (after
 * start-up) waits until a dialog the user has open is closed; one the user
 * asked for shows at once, over the dialog it was asked from.
 */
export function RuntimeDialogs({ runtime }: { runtime: RuntimeState }) {
  const native = nativeRuntimeDialogProps(runtime);
  const update = native ? null : appUpdateDialogProps(runtime);
  const waits = (native !== null && runtime.nativeOfferWaits) || (update !== null && runtime.updateOfferWaits);
  const held = useOtherDialogOpen(waits);
  if (held) return null;
  return (
    <div data-runtime-dialogs="" style={{ display: "contents" }}>
      {native ? <NativeRuntimeDialog {...native} onDismiss={() => withViewTransition(native.onDismiss)} /> : null}
      {update ? <AppUpdateDialog {...update} onLater={() => withViewTransition(update.onLater)} /> : null}
    </div>
  );
}
