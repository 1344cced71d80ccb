import { useState } from "react";
import { GlassButton } from "../../controls/GlassButton";
import { errorMessage } from "../../engine/errors";
import { localBackend } from "../../engine/localBackend";
import { Modal } from "../../frame/Modal";
import { characterNameError, MAX_CHARACTER_NAME } from "../../lib/voiceLibrary/managerList";

export interface NewCharacterDialogProps {
  existing: readonly string[];
  onCreated: (names: string[], created: string) => void;
  onClose: () => void;
}

/** Names a new character; the engine answers the whole new list. */
export function NewCharacterDialog({ existing, onCreated, onClose }: NewCharacterDialogProps) {
  const [name, setName] = useState("");
  const [error, setError] = useState("");
  const [creating, setCreating] = useState(false);

  const create = async () => {
    const problem = characterNameError(name, existing);
    if (problem) {
      setError(problem);
      return;
    }
    setCreating(true);
    setError("");
    try {
      const answer = await localBackend.createVoiceCharacter(name.trim());
      const names = Array.isArray(answer) ? answer.filter((item): item is string => typeof item === "string") : [];
      onCreated(names, name.trim());
    } catch (failure) {
      setError(errorMessage(failure));
    } finally {
      setCreating(false);
    }
  };

  return (
    <Modal
      title="New Character"
      subtitle="Group voices for the same character and organize their delivery styles."
      className="vm-new-character-dialog"
      onClose={creating ? undefined : onClose}
      footer={
        <>
          <GlassButton disabled={creating} onClick={onClose}>
            Cancel
          </GlassButton>
          <GlassButton variant="glassPrimary" disabled={creating || !name.trim()} onClick={() => void create()}>
            {creating ? "Creating…" : "Create Character"}
          </GlassButton>
        </>
      }
    >
      <label className="vm-field">
        <span>Character name</span>
        <input
          autoFocus
          value={name}
          maxLength={MAX_CHARACTER_NAME}
          placeholder="e.g. Narrator"
          onChange={(event) => setName(event.target.value)}
          onKeyDown={(event) => event.key === "Enter" && void create()}
        />
      </label>
      {error ? <p className="vm-dialog-error" role="alert">{error}</p> : null}
    </Modal>
  );
}
