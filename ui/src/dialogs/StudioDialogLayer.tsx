// The studio's dialogs that show its lists and records: the resource monitor,
// the Model Manager, the voice picker, the runtime and update offers, and the
// guidance and settings layers. Closed, each draws nothing.
import { ModelManagerDialog } from "../frame/ModelManagerDialog";
import { ResourceMonitorDialog } from "../frame/ResourceMonitorDialog";
import { withViewTransition } from "../frame/viewTransition";
import { RuntimeDialogs } from "../runtime/RuntimeDialogs";
import { modelManagerDialogProps, resourceMonitorDialogProps, voicePickerDialogProps } from "../studio/pageProps";
import type { Studio } from "../studio/useStudio";
import { StudioDialogs } from "./StudioDialogs";
import { VoicePickerDialog } from "./voices/VoicePickerDialog";

export function StudioDialogLayer({ studio }: { studio: Studio }) {
  const { navigation: nav } = studio;
  const inTransition = (change: () => void) => () => withViewTransition(change);
  return (
    <>
      {nav.resourceDialogOpen ? (
        <ResourceMonitorDialog
          {...resourceMonitorDialogProps(studio)}
          onClose={inTransition(() => nav.setResourceDialogOpen(false))}
        />
      ) : null}
      {nav.modelManager.open ? (
        <ModelManagerDialog {...modelManagerDialogProps(studio)} onClose={inTransition(nav.closeModelManager)} />
      ) : null}
      {nav.voicePicker.open ? (
        <VoicePickerDialog {...voicePickerDialogProps(studio)} onClose={inTransition(studio.actions.onClosePicker)} />
      ) : null}
      {/* The runtime offers wait for the first-start guidance to end: one dialog at a time. */}
      {nav.welcomeOpen || nav.tourActive ? null : <RuntimeDialogs runtime={studio.runtime} />}
      <StudioDialogs studio={studio} />
    </>
  );
}
