import { useState } from "react";
import { Check, ChevronRight, Copy, FileCode2 } from "lucide-react";
import { GlassButton } from "../../controls/GlassButton";
import { agentPrompt, endpointReference } from "../../lib/localApi/localApiReference";
import { LocalApiDialog } from "./LocalApiDialog";

export interface ApiDocumentationDialogProps {
  baseUrl: string;
  copiedKey: string | null;
  onCopy: (key: string, text: string) => void;
  onClose: () => void;
}

const AGENT_PROMPT_KEY = "agent-prompt";

export function ApiDocumentationDialog({ baseUrl, copiedKey, onCopy, onClose }: ApiDocumentationDialogProps) {
  const [tab, setTab] = useState<"reference" | "agent">("reference");
  const prompt = agentPrompt(baseUrl);
  const copyButton = (key: string, text: string) => (
    <GlassButton className="local-api-copy" onClick={() => onCopy(key, text)}>
      {copiedKey === key ? <Check size={14} aria-hidden="true" /> : <Copy size={14} aria-hidden="true" />}
      <span>{copiedKey === key ? "Copied" : "Copy"}</span>
    </GlassButton>
  );

  return (
    <LocalApiDialog title="API Documentation" icon={<FileCode2 size={18} />} className="local-api-docs" onClose={onClose}>
      <div className="local-api-doc-tabs" role="tablist">
        {(
          [
            ["reference", "Endpoint Reference"],
            ["agent", "Instructions for AI Agent"],
          ] as const
        ).map(([id, label]) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={tab === id}
            className={tab === id ? "active" : ""}
            onClick={() => setTab(id)}
          >
            {label}
          </button>
        ))}
      </div>
      {tab === "reference" ? (
        <div className="local-api-doc-section">
          <h3>Endpoint Reference</h3>
          <p className="local-api-muted">Expand only the endpoints you need, similar to Swagger-style API docs.</p>
          {endpointReference(baseUrl).map((entry) => (
            <details key={entry.path} className="local-api-endpoint">
              <summary>
                <ChevronRight className="local-api-endpoint-chevron" size={15} aria-hidden="true" />
                <span className="local-api-endpoint-summary">
                  <strong>{entry.title}</strong>
                  <small>{entry.description}</small>
                </span>
              </summary>
              <div className="local-api-endpoint-body">
                <p>
                  <span className={`local-api-method is-${entry.method.toLowerCase()}`}>{entry.method}</span>
                  <code>{entry.path}</code>
                </p>
                <p className="local-api-muted">{entry.description}</p>
                <div className="local-api-snippet">
                  <div className="local-api-snippet-head">
                    <span>Example</span>
                    {copyButton(entry.path, entry.example)}
                  </div>
                  <pre className="local-api-code">{entry.example}</pre>
                </div>
              </div>
            </details>
          ))}
        </div>
      ) : (
        <div className="local-api-doc-section">
          <h3>Instructions for AI Agent</h3>
          <p className="local-api-muted">
            Use the following prompt as a starting system or tool instruction when you want an AI agent to speak through
            Quenari Local API.
          </p>
          <div className="local-api-snippet">
            <div className="local-api-snippet-head">
              <span>AI Agent Prompt</span>
              {copyButton(AGENT_PROMPT_KEY, prompt)}
            </div>
            <pre className="local-api-code local-api-prompt">{prompt}</pre>
          </div>
        </div>
      )}
    </LocalApiDialog>
  );
}
