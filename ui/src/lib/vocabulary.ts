// The studio's names: pages, engines and their picker cards, inline sound tags
// and the export bitrates. Constant tables read by the frame, the settings
// dialog, the model pickers and the pages; nothing writes them.
import {
  ArrowLeftRight,
  BookOpen,
  Captions,
  Cpu,
  Earth,
  History,
  Languages,
  Plug,
  Quote,
  ScanText,
  Sparkles,
  UserRoundCheck,
  Volume2,
  Zap,
  type LucideIcon,
} from "lucide-react";

export type PageId =
  | "speech"
  | "transcription"
  | "dubbing"
  | "select-read"
  | "voice-design"
  | "voice-changer"
  | "audio-book"
  | "conversations"
  | "clone"
  | "local-api"
  | "history";

export interface NavPage {
  id: PageId;
  label: string;
  icon: LucideIcon;
}

/** The pages in navigation order (also the order of the shortcuts dialog). */
export const navPages: readonly NavPage[] = [
  { id: "speech", label: "AI Speech", icon: Volume2 },
  { id: "transcription", label: "AI Transcription", icon: Captions },
  { id: "dubbing", label: "AI Dubbing", icon: Languages },
  { id: "select-read", label: "Select & Read", icon: ScanText },
  { id: "voice-design", label: "Voice Design", icon: Sparkles },
  { id: "voice-changer", label: "AI Voice Changer", icon: ArrowLeftRight },
  { id: "audio-book", label: "AI Audio Book", icon: BookOpen },
  { id: "conversations", label: "Conversations", icon: Quote },
  { id: "clone", label: "Voice Clone", icon: UserRoundCheck },
  { id: "local-api", label: "Local API + MCP", icon: Plug },
  { id: "history", label: "History", icon: History },
];

export const pageDescriptions: Readonly<Record<PageId, string>> = {
  speech: "Generate local speech with model, voice, and rendering controls.",
  transcription: "Create private, timestamped transcripts from audio, video, or a recording.",
  dubbing: "Translate and replace dialogue while preserving the source timing.",
  "select-read": "Read selected text aloud from any application.",
  "voice-design": "Prompt and render a new local voice identity.",
  "voice-changer": "Convert a recording into a selected local target voice.",
  "audio-book": "Render long-form narration from chapter text.",
  conversations: "Generate multi-speaker dialogue from a scripted scene.",
  clone: "Add reference recordings to the custom local voice library.",
  "local-api": "Expose Quenari as a loopback-only speech API and MCP server.",
  history: "Review, replay, and export generated audio outputs.",
};

export const pageShortcutLabels: Readonly<Record<PageId, string>> = {
  speech: "Ctrl+1",
  transcription: "Ctrl+0",
  dubbing: "Ctrl+Shift+D",
  "select-read": "Ctrl+2",
  "voice-design": "Ctrl+3",
  "voice-changer": "Ctrl+4",
  "audio-book": "Ctrl+5",
  conversations: "Ctrl+6",
  clone: "Ctrl+7",
  "local-api": "Ctrl+8",
  history: "Ctrl+9",
};

/** Display names of the 14 speech engines, in the order of the Default Model list. */
export const engineDisplayNames: Readonly<Record<string, string>> = {
  kokoro: "Kokoro",
  pocket_tts: "Pocket TTS",
  chatterbox: "Chatterbox Turbo",
  chatterbox_multilingual: "Chatterbox Multilingual",
  omnivoice: "OmniVoice",
  qwen3_tts: "Qwen3 TTS",
  supertonic: "Supertonic",
  vibevoice: "VibeVoice",
  fireredtts3: "FireRedTTS3",
  audio8_tts: "Audio8 TTS",
  sopro_tts: "Sopro V2 Turbo",
  voxcpm2: "VoxCPM2",
  moss_tts_v15: "MOSS-TTS 1.5",
  ming3_tts: "Ming 3.0 TTS",
};

/** The speech engines' names plus those of the conversion, transcription and translation models. */
export const extendedEngineDisplayNames: Readonly<Record<string, string>> = {
  ...engineDisplayNames,
  vc_chatterbox: "Chatterbox Voice Conversion",
  whisper_base: "Whisper Base",
  whisper_small: "Whisper Small",
  whisper_large_v3_turbo: "Whisper Large v3 Turbo",
  parakeet_tdt_0_6b_v3: "Parakeet TDT 0.6B v3",
  nemotron_3_5_asr_streaming_0_6b: "Nemotron 3.5 ASR Streaming",
  local_translation: "Local Translation",
  vibevoice_1_5b: "VibeVoice 1.5B",
};

export const engineDescriptions: Readonly<Record<string, string>> = {
  kokoro: "Fixed multilingual voices",
  pocket_tts: "CPU-first multilingual speech and voice cloning",
  chatterbox: "Expressive English cloning, conversion & emotion",
  chatterbox_multilingual: "Multilingual expressive speech and cloning",
  omnivoice: "Large multilingual speech, cloning & emotion",
  qwen3_tts: "Voice design & reference TTS",
  supertonic: "Quick multilingual narration with preset voices",
  vibevoice: "Long-form English and Chinese speech",
  fireredtts3: "Multilingual reference voice cloning",
  audio8_tts: "Multilingual speech and voice cloning",
  sopro_tts: "Fast cloning from a short voice sample",
  voxcpm2: "Multilingual speech and cloning",
  moss_tts_v15: "English and Chinese speech and cloning",
  ming3_tts: "Expressive speech, cloning, and voice design in seven languages",
};

export type EngineAccent = "blue" | "teal" | "purple" | "red" | "green";

export interface EngineCard {
  id: string;
  name: string;
  family: string;
  badge?: string;
  accent: EngineAccent;
  copy: string;
  detail: string;
  capabilities: readonly [string, string, string];
  icon: LucideIcon;
}

const notWiredDetail = "Catalog entry for the Mac parity model. Backend generation is not wired in this runtime yet.";
const nativeCapabilities = ["Native Runtime", "Speech", "Voice Cloning"] as const;

function nativeCard(
  id: string,
  name: string,
  family: string,
  accent: EngineAccent,
  icon: LucideIcon,
  text: string,
): EngineCard {
  return { id, name, family, badge: "NEW", accent, copy: text, detail: text, capabilities: nativeCapabilities, icon };
}

/** The cards of the speech model pickers, in picker order. */
export const engineCards: readonly EngineCard[] = [
  {
    id: "kokoro",
    name: "Kokoro",
    family: "Core TTS",
    badge: "FAST",
    accent: "blue",
    copy: "Low-latency local narration and general speech generation.",
    detail: "Best fit for straightforward TTS with fast turnarounds and stable rendering.",
    capabilities: ["Fast", "Multilingual", "Speech"],
    icon: Volume2,
  },
  {
    id: "pocket_tts",
    name: "Pocket TTS",
    family: "Core TTS",
    badge: "CPU",
    accent: "teal",
    copy: "Compact multilingual speech and cloning tuned for efficient CPU generation.",
    detail: "Use Pocket TTS for local speech and cloned voices on systems without a dedicated CUDA GPU.",
    capabilities: ["CPU Optimized", "Voice Cloning", "6 Languages"],
    icon: Cpu,
  },
  {
    id: "supertonic",
    name: "Supertonic",
    family: "Quick Multilingual Speech",
    badge: "FAST",
    accent: "teal",
    copy: "Quick, clear speech for articles, notes, and everyday narration.",
    detail:
      "Use Supertonic when you want fast local narration across many languages without setting up a cloned or reference voice.",
    capabilities: ["FAST ON CPU", "31 Languages", "Preset Voices"],
    icon: Zap,
  },
  {
    id: "chatterbox",
    name: "Chatterbox Turbo",
    family: "Expressive & Custom Voices",
    badge: "TURBO",
    accent: "purple",
    copy: "Expressive English speech, custom voices, and voice conversion workflows.",
    detail: "Use Chatterbox Turbo for English voice cloning, expression, and the voice changer pipeline.",
    capabilities: ["Cloning", "Voice Change", "Emotion"],
    icon: Sparkles,
  },
  {
    id: "chatterbox_multilingual",
    name: "Chatterbox Multilingual",
    family: "Expressive & Custom Voices",
    badge: "PREVIEW",
    accent: "purple",
    copy: "Multilingual expressive speech and cloning workflows.",
    detail: notWiredDetail,
    capabilities: ["Multilingual", "Cloning", "Emotion"],
    icon: Sparkles,
  },
  {
    id: "omnivoice",
    name: "OmniVoice",
    family: "Core TTS",
    badge: "PREVIEW",
    accent: "red",
    copy: "Large multilingual speech, cloning, and emotion workflows.",
    detail: notWiredDetail,
    capabilities: ["600+ Languages", "Cloning", "Emotion"],
    icon: Earth,
  },
  {
    id: "qwen3_tts",
    name: "Qwen3 TTS",
    family: "Reference & Design",
    accent: "green",
    copy: "Reference-driven speech and prompt-based voice design.",
    detail: "Use Qwen3 when the workflow depends on reference voices or designed speaker prompts.",
    capabilities: ["Voice Design", "Reference Voice", "Speech"],
    icon: Quote,
  },
  nativeCard(
    "ming3_tts",
    "Ming 3.0 TTS",
    "Expressive multilingual speech",
    "red",
    Sparkles,
    "Built-in voices, cloning, and speech direction in seven languages.",
  ),
  {
    id: "vibevoice",
    name: "VibeVoice 1.5B",
    family: "Long-form & Dialogue",
    badge: "LONG-FORM",
    accent: "teal",
    copy: "Natural long-form English and Chinese speech using reference voices.",
    detail: "Use VibeVoice for extended narration, audiobooks, and conversational speech with natural pacing.",
    capabilities: ["Long-form", "Reference Voice", "English & Chinese"],
    icon: Earth,
  },
  nativeCard("audio8_tts", "Audio8 TTS", "Multilingual speech", "blue", Volume2, "Compact 0.6B model with optional reference voice."),
  nativeCard("sopro_tts", "Sopro V2 Turbo", "Reference voice cloning", "teal", Zap, "Fast cloning from a short reference clip."),
  nativeCard("voxcpm2", "VoxCPM2", "Multilingual speech", "red", Earth, "Speech and reference voice cloning."),
  nativeCard("moss_tts_v15", "MOSS-TTS 1.5", "Large speech model", "green", Volume2, "English and Chinese speech and cloning."),
  nativeCard("fireredtts3", "FireRedTTS3", "Multilingual voice cloning", "red", Earth, "Reference voice speech across 24 languages."),
];

const inlineTags: Readonly<Record<string, readonly string[]>> = {
  chatterbox: ["[laugh]", "[chuckle]", "[gasp]", "[sigh]", "[clear throat]", "[cough]", "[shush]", "[groan]", "[sniff]", "—"],
  omnivoice: [
    "[laughter]",
    "[sigh]",
    "[confirmation-en]",
    "[question-en]",
    "[question-ah]",
    "[question-oh]",
    "[question-ei]",
    "[question-yi]",
    "[surprise-ah]",
    "[surprise-oh]",
    "[surprise-wa]",
    "[surprise-yo]",
    "[dissatisfaction-hnn]",
  ],
  ming3_tts: [
    "[Breathing]",
    "[Cough]",
    "[Sigh]",
    "[Laughter]",
    "[Surprise-ah]",
    "[Surprise-oh]",
    "[Dissatisfaction-hnn]",
    "[Uhm]",
    "[Confirmation-en]",
    "[Question-ei]",
    "[Question-ah]",
    "[Question-en]",
    "[Question-oh]",
    "[Question-huh]",
  ],
};

/** The sound tags an engine understands inside a script; empty for the others. */
export function inlineTagsFor(engine: string): readonly string[] {
  return Object.hasOwn(inlineTags, engine) ? inlineTags[engine] : [];
}

export function supportsInlineTags(engine: string): boolean {
  return Object.hasOwn(inlineTags, engine);
}

const NATIVE_GGUF_SUFFIX = ":native-gguf";

/** The name shown for the loaded model. */
export function activeModelLabel(modelId: string | null | undefined): string {
  if (!modelId) return "No Model Loaded";
  if (modelId.endsWith(NATIVE_GGUF_SUFFIX)) {
    const base = modelId.slice(0, -NATIVE_GGUF_SUFFIX.length);
    return `${displayNameOf(base)} (Native GGUF)`;
  }
  return displayNameOf(modelId);
}

function displayNameOf(id: string): string {
  return Object.hasOwn(extendedEngineDisplayNames, id) ? extendedEngineDisplayNames[id] : id;
}

/** Compressed-audio bitrates offered for exports, in kbps. */
export const exportBitrates = [64, 96, 128, 160, 192, 256, 320] as const;
export type ExportBitrate = (typeof exportBitrates)[number];
