import { useEffect, useState } from "react";
import { BookOpen, Boxes, Cable, Check, Copy, Play, RefreshCw, Server, Terminal, Wrench } from "lucide-react";
import { GlassButton } from "../../controls/GlassButton";
import { ShimmerView } from "../../frame/ShimmerView";
import {
  claudeCliSnippet,
  endpointList,
  isErrorStatus,
  mcpConfigurationSnippet,
  mcpTools,
  portFieldText,
  portOfBaseUrl,
  RECENT_REQUESTS_SHOWN,
} from "../../lib/localApi/localApiReference";
import type { LocalApiPageProps } from "../../studio/contract";
import { ApiDocumentationDialog } from "./ApiDocumentationDialog";
import { ServedModelsDialog } from "./ServedModelsDialog";
import { useCopyMark } from "./useCopyMark";
import { useLocalApiStatus, type ServerStatus } from "./useLocalApiStatus";
import "./localApi.css";

const statusWords: Record<ServerStatus, string> = { ok: "Running", error: "Stopped", loading: "Checking" };

function CopyButton({ label, copied, onCopy }: { label: string; copied: boolean; onCopy: () => void }) {
  return (
    <GlassButton className="local-api-copy" aria-label={label} title={label} onClick={onCopy}>
      {copied ? <Check size={14} aria-hidden="true" /> : <Copy size={14} aria-hidden="true" />}
      <span>{copied ? "Copied" : "Copy"}</span>
    </GlassButton>
  );
}

export function LocalApiPage({ baseUrl, models, voices, onApplyPort }: LocalApiPageProps) {
  const { status, statusText, requests, checkHealth } = useLocalApiStatus(baseUrl);
  const [port, setPort] = useState(() => portOfBaseUrl(baseUrl));
  const [tab, setTab] = useState<"api" | "mcp">("api");
  const [docsOpen, setDocsOpen] = useState(false);
  const [modelsOpen, setModelsOpen] = useState(false);
  const { copiedKey, copy } = useCopyMark();
  useEffect(() => setPort(portOfBaseUrl(baseUrl)), [baseUrl]);

  const word = statusWords[status];
  const configuration = mcpConfigurationSnippet(baseUrl);
  const cli = claudeCliSnippet(baseUrl);

  return (
    <section className="content-scroll local-api-page" data-tour="local-api">
      <div className="local-api-content">
        <header className="local-api-hero">
          <div className="local-api-hero-icon" aria-hidden="true">
            <Cable size={26} />
          </div>
          <div className="local-api-hero-text">
            <div className="local-api-title-row">
              <h2>Local API + MCP</h2>
              <span className={`local-api-status-pill is-${status}`} data-testid="local-api-status">
                <span className="local-api-status-dot" aria-hidden="true" />
                {word}
              </span>
            </div>
            <p>
              Connect AI agents, automations, and desktop tools to Quenari through its loopback-only OpenAI-compatible
              speech and transcription API or MCP server. Agents can discover models and voices, generate speech,
              transcribe media, and play results directly in Quenari.
            </p>
            <div className="local-api-hero-actions">
              <GlassButton variant="glassPrimary" onClick={() => void checkHealth()}>
                {status === "ok" ? <RefreshCw size={15} aria-hidden="true" /> : <Play size={15} aria-hidden="true" />}
                {status === "ok" ? "Refresh Status" : "Start Server"}
              </GlassButton>
              <GlassButton onClick={() => setDocsOpen(true)}>
                <BookOpen size={15} aria-hidden="true" />
                API Documentation
              </GlassButton>
              <GlassButton onClick={() => setModelsOpen(true)}>
                <Boxes size={15} aria-hidden="true" />
                Served Models
              </GlassButton>
            </div>
          </div>
        </header>

        <div className="local-api-card local-api-url-card">
          <div className="local-api-url">
            <span className="local-api-label">Base URL</span>
            <code data-testid="local-api-base-url">{baseUrl}/v1</code>
          </div>
          <form
            className="local-api-port"
            onSubmit={(event) => {
              event.preventDefault();
              onApplyPort(port);
            }}
          >
            <label>
              <span className="local-api-label">Port</span>
              <input
                type="text"
                inputMode="numeric"
                aria-label="Port"
                value={port}
                onChange={(event) => setPort(portFieldText(event.target.value))}
              />
            </label>
            <GlassButton type="submit">Apply</GlassButton>
          </form>
        </div>

        <div className="local-api-tabs" role="tablist" aria-label="Local connection type">
          {(
            [
              ["api", "Local API", "OpenAI-compatible speech endpoints", Server],
              ["mcp", "MCP Server", "Connect Claude Code, Cursor, and agents", Wrench],
            ] as const
          ).map(([id, title, note, Icon]) => (
            <button
              key={id}
              type="button"
              role="tab"
              aria-selected={tab === id}
              className={`local-api-tab${tab === id ? " active" : ""}`}
              onClick={() => setTab(id)}
            >
              <Icon size={18} aria-hidden="true" />
              <span className="local-api-tab-text">
                <strong>{title}</strong>
                <small>{note}</small>
              </span>
              {tab === id ? <Check className="local-api-tab-check" size={16} aria-hidden="true" /> : null}
            </button>
          ))}
        </div>

        {tab === "api" ? (
          <div className="local-api-grid">
            <div className="local-api-card">
              <h3>Runtime Status</h3>
              <p className={`local-api-runtime-word is-${status}`}>{word}</p>
              <p className="local-api-muted">
                {status === "error"
                  ? "Use the Start Server button to expose the loopback API at the base URL shown above."
                  : statusText}
              </p>
              {status === "error" ? <p className="local-api-error-text">{statusText}</p> : null}
              <h3>Endpoints</h3>
              {status === "loading" ? (
                <ShimmerView lines={4} />
              ) : (
                <pre className="local-api-code">{endpointList.join("\n")}</pre>
              )}
            </div>
            <div className="local-api-card">
              <h3>Recent Requests</h3>
              {requests.length === 0 ? (
                <p className="local-api-muted">
                  No API requests yet. Start the server and call an endpoint to see live request history here.
                </p>
              ) : (
                <ul className="local-api-requests">
                  {requests.slice(0, RECENT_REQUESTS_SHOWN).map((request) => (
                    <li key={request.id} className="local-api-request">
                      <span className="local-api-method">{request.method}</span>
                      <code className="local-api-path">{request.path}</code>
                      <span className={`local-api-code-status${isErrorStatus(request.status) ? " is-error" : ""}`}>
                        {request.status}
                      </span>
                      <span className="local-api-duration">{request.duration_ms} ms</span>
                    </li>
                  ))}
                </ul>
              )}
            </div>
          </div>
        ) : (
          <div className="local-api-card local-api-mcp">
            <div className="local-api-mcp-header">
              <div>
                <h3>Install into your agent</h3>
                <p className="local-api-muted">
                  Use the HTTP MCP endpoint while Quenari is running. Everything stays on this computer.
                </p>
              </div>
              <span className={`local-api-badge${status === "ok" ? " is-ok" : ""}`}>
                {status === "ok" ? "Ready" : "Offline"}
              </span>
            </div>
            <div className="local-api-snippet">
              <div className="local-api-snippet-head">
                <span>HTTP configuration</span>
                <CopyButton
                  label="Copy MCP configuration"
                  copied={copiedKey === "mcp-config"}
                  onCopy={() => void copy("mcp-config", configuration)}
                />
              </div>
              <pre className="local-api-code">{configuration}</pre>
            </div>
            <div className="local-api-snippet">
              <div className="local-api-snippet-head">
                <span>
                  <Terminal size={14} aria-hidden="true" /> Claude CLI
                </span>
                <CopyButton
                  label="Copy Claude CLI command"
                  copied={copiedKey === "claude-cli"}
                  onCopy={() => void copy("claude-cli", cli)}
                />
              </div>
              <pre className="local-api-code">{cli}</pre>
            </div>
            <h3>Available tools</h3>
            <ul className="local-api-tools">
              {mcpTools.map((tool) => (
                <li key={tool.name}>
                  <code>{tool.name}</code>
                  <span>{tool.description}</span>
                </li>
              ))}
            </ul>
          </div>
        )}
      </div>
      {modelsOpen ? (
        <ServedModelsDialog baseUrl={baseUrl} models={models} voices={voices} onClose={() => setModelsOpen(false)} />
      ) : null}
      {docsOpen ? (
        <ApiDocumentationDialog
          baseUrl={baseUrl}
          copiedKey={copiedKey}
          onCopy={(key, text) => void copy(key, text)}
          onClose={() => setDocsOpen(false)}
        />
      ) : null}
    </section>
  );
}
