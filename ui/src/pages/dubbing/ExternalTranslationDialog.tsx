import { useEffect, useState } from "react";
import { createPortal } from "react-dom";
import { Check, ClipboardCopy, FileUp } from "lucide-react";
import { GlassButton } from "../../controls/GlassButton";
import { errorMessage } from "../../engine/errors";
import { writeClipboardText } from "../../frame/clipboard";
import { Modal } from "../../frame/Modal";
import { chooseSrtFile, readTextFile } from "../../host/bridge";
import { externalTranslationPrompt, mergeTranslatedSrt, type TranscriptSegment } from "../../lib/transcript/srt";

export interface ExternalTranslationDialogProps {
  segments: readonly TranscriptSegment[];
  languageName: string;
  onApply: (segments: TranscriptSegment[]) => void;
  onStatus: (text: string) => void;
  onClose: () => void;
}

/** A prompt to copy into an outside chat AI, and the checked way back for its SRT answer. */
export function ExternalTranslationDialog({ segments, languageName, onApply, onStatus, onClose }: ExternalTranslationDialogProps) {
  const [pasted, setPasted] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const prompt = externalTranslationPrompt(segments, languageName);

  useEffect(() => {
    if (!copied) return;
    const timer = window.setTimeout(() => setCopied(false), 2000);
    return () => window.clearTimeout(timer);
  }, [copied]);

  const copy = async () => {
    if (await writeClipboardText(prompt)) {
      setCopied(true);
      onStatus("External AI translation prompt copied.");
    }
  };

  const importFile = async () => {
    try {
      const path = await chooseSrtFile();
      if (path) {
        setPasted(await readTextFile(path));
        setError(null);
      }
    } catch (failure) {
      setError(errorMessage(failure));
    }
  };

  const apply = () => {
    try {
      onApply(mergeTranslatedSrt(segments, pasted));
    } catch (failure) {
      setError(errorMessage(failure));
    }
  };

  return createPortal(
    <Modal
      title="Translate using External AI"
      subtitle="Use ChatGPT, Claude, Gemini, DeepSeek, or another chat AI while preserving Quenari timing."
      className="external-translation-dialog"
      onClose={onClose}
      footer={
        <>
          <GlassButton onClick={onClose}>Cancel</GlassButton>
          <GlassButton variant="glassPrimary" disabled={!pasted.trim()} onClick={apply}>
            <Check size={14} /> Validate & Apply Translation
          </GlassButton>
        </>
      }
    >
      <section className="external-steps">
        <strong>How it works</strong>
        <ol>
          <li>Copy the prepared prompt and paste it into your preferred chat AI.</li>
          <li>Ask the AI to translate it. Its response must contain only SRT text with unchanged numbering and timestamps.</li>
          <li>Paste the translated SRT below, or import the downloaded .srt file, then validate and apply it.</li>
        </ol>
      </section>
      <section className="external-block">
        <header>
          <strong>Prompt for the AI</strong>
          <GlassButton onClick={() => void copy()}>
            {copied ? <Check size={14} /> : <ClipboardCopy size={14} />} {copied ? "Copied" : "Copy Prompt"}
          </GlassButton>
        </header>
        <textarea className="mac-text-editor external-prompt" readOnly value={prompt} aria-label="Prompt for the AI" />
      </section>
      <section className="external-block">
        <header>
          <strong>Translated SRT</strong>
          <GlassButton onClick={() => void importFile()}>
            <FileUp size={14} /> Import .srt
          </GlassButton>
        </header>
        <textarea
          className="mac-text-editor external-paste"
          value={pasted}
          aria-label="Translated SRT"
          placeholder="Paste only the AI's SRT response here..."
          onChange={(event) => {
            setPasted(event.target.value);
            setError(null);
          }}
        />
        <small>Quenari will reject missing blocks or modified timestamps.</small>
        {error ? (
          <p className="speaker-name-error" role="alert">
            {error}
          </p>
        ) : null}
      </section>
    </Modal>,
    document.body,
  );
}
