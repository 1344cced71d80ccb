// One short sentence for an error notice, taken from a raw error text that may
// carry a label, exception names, a traceback or a JSON body.

const GENERIC = "This operation could not be completed. Open the technical details for more information.";
const NO_AUDIO = /produced no audio|without producing audio|empty audio response/i;
const DUBBING_LABEL = /Dubbing segment\s+\d+\s+of\s+\d+\s*\([^)]*\)/i;
const LEADING_LABEL = /^([^:\r\n]{1,90}):\s*(?:RuntimeError|Error):/;
const TRACEBACK = /Traceback\s*\(most recent call last\)/i;
const JSON_MESSAGE = /"message"\s*:\s*"((?:[^"\\]|\\.)*)"/;
const PREFIX = /^(?:(?:RuntimeError|Error|ValueError):|(?:Faster model|Native GGUF) generation failed:)\s*/i;
const LIMIT = 280;

function labelOf(text: string): string | null {
  return DUBBING_LABEL.exec(text)?.[0] ?? LEADING_LABEL.exec(text)?.[1] ?? null;
}

function jsonMessage(line: string): string | null {
  const match = JSON_MESSAGE.exec(line);
  if (!match) return null;
  try {
    return JSON.parse(`"${match[1]}"`) as string;
  } catch {
    return match[1];
  }
}

export function friendlyErrorMessage(raw: string): string {
  const text = String(raw ?? "");
  if (NO_AUDIO.test(text)) {
    const label = labelOf(text);
    return label
      ? `${label}: the model returned no audio. Check the text and reference voice, then try again.`
      : "The voice model returned no audio. Check the affected text and reference voice, then try again.";
  }
  const beforeTraceback = text.split(TRACEBACK)[0];
  let line = (beforeTraceback.split(/\r?\n/)[0] ?? "").trim();
  line = jsonMessage(line) ?? line;
  while (PREFIX.test(line)) line = line.replace(PREFIX, "");
  line = line.trim();
  if (!line || /^File "/.test(line) || line.startsWith("Traceback")) return GENERIC;
  return line.length > LIMIT ? `${line.slice(0, LIMIT - 3)}…` : line;
}
