import { useState } from "react";
import { GlassButton } from "../../controls/GlassButton";
import { LanguageSelect } from "../../controls/LanguageSelect";
import { errorMessage } from "../../engine/errors";
import type { VoiceInfo } from "../../engine/types";
import { Modal } from "../../frame/Modal";
import type { LanguageOption } from "../../lib/languages";

export function ConfirmDialog(props: {
  title: string;
  text: string;
  cancel: string;
  confirm: string;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  return (
    <Modal
      title={props.title}
      onClose={props.onCancel}
      footer={
        <>
          <GlassButton onClick={props.onCancel}>{props.cancel}</GlassButton>
          <GlassButton variant="glassPrimary" onClick={props.onConfirm}>
            {props.confirm}
          </GlassButton>
        </>
      }
    >
      <p className="clone-dialog-text">{props.text}</p>
    </Modal>
  );
}

const NO_CLONING_MODEL = "Please download a model that supports voice cloning in this language.";

/** A new clone or design is ready: use it on the speech page at once, or later. */
export function CloneCreatedDialog(props: {
  title: string;
  voice: VoiceInfo;
  onUse: (voice: VoiceInfo) => Promise<boolean>;
  onOpenModels: () => void;
  onClose: () => void;
}) {
  const [opening, setOpening] = useState(false);
  const [error, setError] = useState("");
  const name = String(props.voice.name ?? props.voice.id);
  const use = async () => {
    setOpening(true);
    setError("");
    try {
      if (await props.onUse(props.voice)) props.onClose();
      else setError(NO_CLONING_MODEL);
    } catch (failure) {
      setError(errorMessage(failure) || "Could not open this voice in AI Speech.");
    } finally {
      setOpening(false);
    }
  };
  return (
    <Modal
      title={props.title}
      onClose={props.onClose}
      footer={
        <>
          <GlassButton onClick={props.onClose}>Done</GlassButton>
          {error ? (
            <GlassButton
              onClick={() => {
                props.onClose();
                props.onOpenModels();
              }}
            >
              Manage Models
            </GlassButton>
          ) : null}
          <GlassButton variant="glassPrimary" disabled={opening} onClick={() => void use()}>
            {opening ? "Opening..." : "Use now"}
          </GlassButton>
        </>
      }
    >
      <p className="clone-dialog-text">{`${name} has been added to Your Voices.`}</p>
      {error ? <p className="clone-dialog-error" role="alert">{error}</p> : null}
    </Modal>
  );
}

export function TranscriptionDownloadDialog(props: { label: string; downloading: boolean; onDownload: () => void; onClose: () => void }) {
  return (
    <Modal
      title={`Download ${props.label}?`}
      onClose={props.onClose}
      footer={
        <>
          <GlassButton onClick={props.onClose}>Not Now</GlassButton>
          <GlassButton variant="glassPrimary" disabled={props.downloading} onClick={props.onDownload}>
            {props.downloading ? "Downloading" : "Download Whisper"}
          </GlassButton>
        </>
      }
    >
      <p className="clone-dialog-text">Auto Transcribe uses this local model to convert reference audio into text.</p>
    </Modal>
  );
}

export function EditCloneDialog(props: {
  voice: VoiceInfo;
  languageOptions: readonly LanguageOption[];
  onSave: (fields: { name: string; language: string; gender: string }) => Promise<void>;
  onClose: () => void;
}) {
  const [name, setName] = useState(String(props.voice.name ?? ""));
  const [language, setLanguage] = useState(typeof props.voice.language === "string" && props.voice.language ? props.voice.language : "en");
  const [gender, setGender] = useState(typeof props.voice.gender === "string" && props.voice.gender ? props.voice.gender.toLowerCase() : "male");
  return (
    <Modal
      title="Edit Voice Clone"
      subtitle="Update the saved voice details used in your local voice library."
      onClose={props.onClose}
      footer={
        <>
          <GlassButton onClick={props.onClose}>Cancel</GlassButton>
          <GlassButton variant="glassPrimary" disabled={!name.trim()} onClick={() => void props.onSave({ name: name.trim(), language, gender })}>
            Save
          </GlassButton>
        </>
      }
    >
      <div className="clone-edit">
        <label className="clone-field">
          <span>Voice Name</span>
          <input value={name} onChange={(event) => setName(event.target.value)} />
        </label>
        <label className="clone-field">
          <span>Language</span>
          <LanguageSelect value={language} options={props.languageOptions} omniVoiceBrowser onChange={setLanguage} />
        </label>
        <label className="clone-field">
          <span>Gender</span>
          <select value={gender} onChange={(event) => setGender(event.target.value)}>
            <option value="male">Male</option>
            <option value="female">Female</option>
          </select>
        </label>
      </div>
    </Modal>
  );
}
