// The feature tour: its fifteen steps, and where the spotlight and the
// callout go for a target's rectangle in a window of a given size.

export interface TourStep {
  id: string;
  /** The `data-tour` value of the element the step points at. */
  target: string;
  /** The page the studio shows during the step. */
  page: string;
  title: string;
  message: string;
  icon: string;
  tone: string;
}

export const featureTourSteps: readonly TourStep[] = [
  { id: "navigation", target: "navigation", page: "speech", title: "Your studios live here", message: "Move between speech generation, voice tools, audiobooks, conversations, the local API, and history from this sidebar.", icon: "PanelLeft", tone: "#60a5fa" },
  { id: "models", target: "model-manager", page: "speech", title: "Download only what you need", message: "Open Model Manager to compare models, languages, memory guidance, download size, and installation status.", icon: "Brain", tone: "#fb923c" },
  { id: "speech-script", target: "speech-script", page: "speech", title: "Start with your script", message: "Enter the text you want spoken. You can add precise pauses with tags such as <1s> or <1500ms>.", icon: "MessageSquareText", tone: "#60a5fa" },
  { id: "speech-config", target: "speech-configuration", page: "speech", title: "Shape the voice", message: "Choose a model, language, voice, saved parameter preset, and the controls supported by that model.", icon: "SlidersHorizontal", tone: "#f43f64" },
  { id: "speech-generate", target: "speech-generate", page: "speech", title: "Generate locally", message: "Start on-device generation here. Quenari shows progress, elapsed time, and an estimate while it works.", icon: "Sparkles", tone: "#fb923c" },
  { id: "voice-design", target: "voice-design", page: "voice-design", title: "Invent a new voice", message: "Describe a voice in natural language, generate a sample, and save the result to your local voice library.", icon: "WandSparkles", tone: "#f472b6" },
  { id: "voice-changer", target: "voice-changer", page: "voice-changer", title: "Transform a recording", message: "Add source audio, choose a target voice, and convert longer recordings with automatic chunking.", icon: "ArrowLeftRight", tone: "#2dd4bf" },
  { id: "voice-clone", target: "voice-clone", page: "clone", title: "Create a reusable voice", message: "Import or record a clean sample, provide its exact transcript, and save it for supported models.", icon: "UsersRound", tone: "#fb923c" },
  { id: "conversation-script", target: "conversation-script", page: "conversations", title: "Write multi-speaker dialogue", message: "Format each line as [SpeakerName]: dialogue. Inline pause tags work here too.", icon: "MessageSquareText", tone: "#818cf8" },
  { id: "conversation-speakers", target: "conversation-speakers", page: "conversations", title: "Cast every speaker", message: "Assign a voice to each character, add speakers, and tune the model before generating.", icon: "UsersRound", tone: "#c084fc" },
  { id: "audiobook", target: "audiobook", page: "audio-book", title: "Build complete audiobooks", message: "Import a book, review chapters and cover art, generate chapter audio, and export M4A or chapter-aware M4B.", icon: "BookOpen", tone: "#f59e0b" },
  { id: "local-api", target: "local-api", page: "local-api", title: "Connect your own tools", message: "Run Quenari as a local API, choose a persistent port, and optionally start the server with the app.", icon: "Cable", tone: "#22d3ee" },
  { id: "history", target: "history", page: "history", title: "Everything you create stays close", message: "Search previous generations, replay audio, reuse settings, export results, or remove old items.", icon: "History", tone: "#2dd4bf" },
  { id: "player", target: "player", page: "speech", title: "Playback follows you", message: "The unified player stays available while you move through Quenari.", icon: "CirclePlay", tone: "#4ade80" },
  { id: "settings", target: "settings", page: "speech", title: "Make Quenari yours", message: "Settings hold your generation defaults, model storage, privacy choices, and local API behavior. You can replay this tour anytime from the General settings.", icon: "Settings2", tone: "#d1d5db" },
];

/** Targets on the frame itself: their steps draw no marker around a sidebar item. */
const FRAME_TARGETS = new Set(["navigation", "model-manager", "player", "settings"]);

export const showsNavMarker = (step: TourStep) => !!step.page && !FRAME_TARGETS.has(step.target);

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface Viewport {
  width: number;
  height: number;
}

const PAD = 8;
const EDGE = 6;

/** The spotlight around a target: grown by 8, kept 6 inside the window; none for a missing or tiny target. */
export function spotlightBox(rect: Box | null, view: Viewport): Box | null {
  if (!rect || rect.width < 2 || rect.height < 2) return null;
  const left = Math.max(EDGE, rect.left - PAD);
  const top = Math.max(EDGE, rect.top - PAD);
  const right = Math.min(view.width - EDGE, rect.left + rect.width + PAD);
  const bottom = Math.min(view.height - EDGE, rect.top + rect.height + PAD);
  return { left, top, width: Math.max(2, right - left), height: Math.max(2, bottom - top) };
}

const GAP = 18;
const MARGIN = 16;
const clamp = (value: number, low: number, high: number) => Math.max(low, Math.min(value, high));

/** Where the callout goes: beside the spotlight when it fits, else above or below it, else centred. */
export function calloutPosition(spot: Box | null, view: Viewport, firstStep: boolean): { left: number; top: number; width: number } {
  const width = Math.min(400, view.width - 32);
  const height = firstStep ? 250 : 215;
  if (!spot) return { left: (view.width - width) / 2, top: Math.max(20, (view.height - 230) / 2), width };
  const right = spot.left + spot.width;
  const bottom = spot.top + spot.height;
  const besideTop = clamp(spot.top, MARGIN, view.height - height - MARGIN);
  if (right + GAP + width < view.width - MARGIN) return { left: right + GAP, top: besideTop, width };
  if (spot.left - GAP - width > MARGIN) return { left: spot.left - GAP - width, top: besideTop, width };
  const left = clamp(spot.left + spot.width / 2 - width / 2, MARGIN, view.width - width - MARGIN);
  const top =
    spot.top > height + GAP + MARGIN ? spot.top - height - GAP : Math.min(view.height - height - MARGIN, bottom + GAP);
  return { left, top, width };
}

/** The box around a sidebar item: 5 wider on each side and 4 taller above and below. */
export function navMarkerBox(item: Box): Box {
  return { left: item.left - 5, top: item.top - 4, width: item.width + 10, height: item.height + 8 };
}
