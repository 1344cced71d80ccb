import { useEffect, useState } from "react";
import { Boxes } from "lucide-react";
import type { EngineInfo, VoiceInfo } from "../../engine/types";
import { fetchServedModels } from "../../engine/localApiStatus";
import { ShimmerView } from "../../frame/ShimmerView";
import { fallbackServedModels, servedModelLine, type ServedModel } from "../../lib/localApi/localApiReference";
import { LocalApiDialog } from "./LocalApiDialog";

export interface ServedModelsDialogProps {
  baseUrl: string;
  models: readonly EngineInfo[];
  voices: readonly VoiceInfo[];
  onClose: () => void;
}

/** The engine's served models; the studio's engine list when the engine's cannot be had. */
export function ServedModelsDialog({ baseUrl, models, voices, onClose }: ServedModelsDialogProps) {
  const [list, setList] = useState<ServedModel[] | null>(null);
  useEffect(() => {
    const controller = new AbortController();
    void fetchServedModels(baseUrl, controller.signal).then((served) => {
      if (!controller.signal.aborted) setList(served ?? fallbackServedModels(models, voices));
    });
    return () => controller.abort();
  }, [baseUrl, models, voices]);

  return (
    <LocalApiDialog title="Served Models" icon={<Boxes size={18} />} onClose={onClose}>
      <p className="local-api-muted">
        Use these model IDs in API and MCP requests. Large and Medium entries represent separate installed model files.
      </p>
      {list === null ? (
        <ShimmerView lines={4} />
      ) : (
        <ul className="served-models">
          {list.map((model) => (
            <li key={model.id} className="served-model">
              <div className="served-model-head">
                <strong>{model.display_name}</strong>
                <span className={`local-api-badge${model.available ? " is-ok" : ""}`}>
                  {model.available ? "Ready" : "Missing"}
                </span>
              </div>
              <code>{servedModelLine(model)}</code>
              {model.detail ? <p className="local-api-muted">{model.detail}</p> : null}
            </li>
          ))}
        </ul>
      )}
    </LocalApiDialog>
  );
}
