// Renders a conversation line by line with the current speech engine, then
// merges the clips. A render outlives the page: leaving it lets the remaining
// lines finish and the result still reaches the history; the render's state
// lives in the job store, so the page shows its progress or result on return.
import { useEffect } from "react";
import { errorMessage } from "../../engine/errors";
import { localBackend } from "../../engine/localBackend";
import type { AudioItem, TtsRequest } from "../../engine/types";
import { useJobRef, useJobState } from "../../hooks/useJobState";
import type { JobStore } from "../../lib/jobs/jobStore";
import { conversationEta, lineVoiceId, type DialogueLine, type Speaker } from "../../lib/conversations/conversationScript";
import { mergeConversationClips } from "../../lib/conversations/mergeClips";
import { recordGenerationTiming } from "../../lib/speech/generationTiming";
import { countOf, nounFor } from "../../lib/text/counts";

export interface RenderProgress {
  completed: number;
  total: number;
  label: string;
}

export interface RenderInputs {
  lines: readonly DialogueLine[];
  speakers: readonly Speaker[];
  voiceIds: ReadonlySet<string>;
  defaultVoiceId: string;
  firstVoiceId: string;
  engine: string;
  timingKey: string;
  estimate: number | null;
  /** The speech request of line `index` in the voice given. */
  request: (line: DialogueLine, voiceId: string, index: number) => TtsRequest;
}

export function useConversationRender(onStatus: (text: string) => void, onGenerated: (item: AudioItem) => void, jobs: JobStore) {
  const [busy, setBusy] = useJobState(jobs, "conversations.busy", false);
  const [result, setResult] = useJobState<AudioItem | null>(jobs, "conversations.result", null);
  const [error, setError] = useJobState(jobs, "conversations.error", "");
  const [summary, setSummary] = useJobState<{ generated: number; total: number } | null>(jobs, "conversations.summary", null);
  const [progress, setProgress] = useJobState<RenderProgress>(jobs, "conversations.progress", { completed: 0, total: 1, label: "" });
  const [elapsed, setElapsed] = useJobState(jobs, "conversations.elapsed", 0);
  const [eta, setEta] = useJobState<number | null>(jobs, "conversations.eta", null);
  const [learning, setLearning] = useJobState(jobs, "conversations.learning", false);
  const run = useJobRef(jobs, "conversations.run", () => ({ started: 0, clips: 0, lines: 0, estimate: null as number | null }));

  useEffect(() => {
    if (!busy) return;
    const timer = setInterval(() => {
      const { started, clips, lines, estimate } = run.current;
      const seconds = (Date.now() - started) / 1000;
      setElapsed(seconds);
      setEta(conversationEta(seconds, clips, lines, estimate));
    }, 250);
    return () => clearInterval(timer);
  }, [busy, run, setElapsed, setEta]);

  const render = async (inputs: RenderInputs) => {
    const { lines } = inputs;
    if (lines.length === 0) return;
    const total = lines.length;
    setResult(null);
    setError("");
    setSummary(null);
    setBusy(true);
    setElapsed(0);
    setEta(inputs.estimate);
    setLearning(inputs.estimate === null);
    run.current = { started: Date.now(), clips: 0, lines: total, estimate: inputs.estimate };
    setProgress({ completed: 0, total: total + 1, label: `0/${total} ${nounFor(total, "line")}` });
    try {
      const clips: AudioItem[] = [];
      for (const [index, line] of lines.entries()) {
        const voiceId = lineVoiceId(line, inputs.speakers, inputs.defaultVoiceId, inputs.firstVoiceId);
        if (!voiceId || !inputs.voiceIds.has(voiceId)) continue;
        onStatus(`Rendering dialogue line ${index + 1} of ${total}...`);
        setProgress((current) => ({ ...current, label: `${index + 1}/${total} ${nounFor(total, "line")}` }));
        const lineStarted = Date.now();
        const item = await localBackend.generate(inputs.request(line, voiceId, index));
        recordGenerationTiming(inputs.timingKey, line.text.length, (Date.now() - lineStarted) / 1000);
        clips.push(item);
        run.current.clips = clips.length;
        setProgress({ completed: clips.length, total: total + 1, label: `${clips.length}/${total} ${nounFor(total, "line")}` });
      }
      onStatus("Merging conversation clips...");
      setProgress((current) => ({ ...current, label: "Merging" }));
      const item = await mergeConversationClips(clips, inputs.engine);
      setProgress({ completed: total + 1, total: total + 1, label: "Merged" });
      setResult(item);
      setSummary({ generated: clips.length, total });
      onGenerated(item);
      onStatus(`Conversation render complete: ${countOf(clips.length, "dialogue clip")} merged.`);
    } catch (failure) {
      const message = errorMessage(failure);
      setError(message);
      onStatus(message);
    } finally {
      setBusy(false);
    }
  };

  const dismiss = () => {
    setResult(null);
    setError("");
    setSummary(null);
  };

  return { busy, result, error, summary, progress, elapsed, eta, learning, render, dismiss };
}
