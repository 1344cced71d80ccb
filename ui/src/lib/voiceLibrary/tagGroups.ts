// Display tags of a voice list grouped by category, for the tag filter of the
// voice picker and the Voice Manager.
import type { VoiceInfo } from "../../engine/types";
import { languageDisplayName } from "../languages";
import { stringList, textOf } from "./voiceFields";

export interface TagGroup {
  label: string;
  tags: string[];
}

const words = (text: string) => text.split(", ");

export const TAG_CATEGORIES: readonly { label: string; tags: readonly string[] }[] = [
  { label: "Accent", tags: words("American, British, Irish, Australian, Indian, American English, British English") },
  { label: "Age", tags: words("Young, Youthful, Middle aged, Old, Mature, Elderly") },
  {
    label: "Narration",
    tags: words(
      "Audiobook, Narration, Narrator, Story Teller, Storyteller, Bedtime, Bedtime Storyteller, Cinematic Storyteller, Documentary, Documentary Host, Luxury Narrator, Moonlit Storyteller",
    ),
  },
  {
    label: "Genre",
    tags: words(
      "Adventure, Biography, Classic, Family, Fantasy, Folklore, Futuristic, History, Literary, Memoir, Mystery, Nature, Nonfiction, Poetry, Romance, Science Fiction, Thriller, Travel",
    ),
  },
  {
    label: "Character & role",
    tags: words(
      "Alchemist, Assistant, Battle Commander, Celestial Navigator, Character, Chronicler, Comic, Corporate Trainer, Dragon Rider, Dramatic Character, Empathetic Guide, Explainer, Fantasy Mage, Forest Witch, Healer, Inventor, Live Commentary, Luxury Concierge, Magician, Meditation Coach, Mountain Monk, News Anchor, Noir Detective, Ocean Diplomat, Oracle, Presenter, Rebel Leader, Royal Archivist, Sci-Fi Computer, Sea Captain, Sports Commentator, Starship Navigator, Streamer, Technical Explainer, Vlogger, Wandering Bard, Winter Guardian",
    ),
  },
  {
    label: "Delivery",
    tags: words(
      "Authoritative, Casual, Ceremonial, Clear, Commanding, Conversational, Controlled, Fast Paced, Formal, Grounded, Instructional, Lyrical, Measured, Patient, Persuasive, Polished, Precise, Professional, Quick Paced, Slow, Steady, Structured, Unhurried, Urgent",
    ),
  },
  {
    label: "Mood & personality",
    tags: words(
      "Affectionate, Approachable, Attentive, Bold, Calm, Caring, Compassionate, Composed, Confident, Courageous, Curious, Discreet, Dramatic, Dreamlike, Eccentric, Elegant, Energetic, Excited, Expressive, Fearful, Focused, Gentle, Heroic, Honest, Hopeful, Intimate, Inviting, Knowing, Meditative, Mysterious, Mystical, Nimble, Observant, Playful, Protective, Reassuring, Reflective, Resolute, Sarcastic, Scholarly, Skeptical, Soothing, Spirited, Steadfast, Subtle, Suspenseful, Tense, Thoughtful, Warm, Wise, Witty, Vivid",
    ),
  },
  {
    label: "Voice texture",
    tags: words("Baritone, Bright, Deep, Dry, Earthy, Gravelly, Resonant, Rugged, Smoky, Smooth, Soft, Synthetic, Textured, Velvety"),
  },
  { label: "Quality", tags: ["HD"] },
];

export const CUSTOM_TAGS_GROUP = "Custom tags";
export const OTHER_TAGS_GROUP = "Other tags";

const IGNORED_TAGS = new Set(["library", "reference voice", "voice design", "voxcpm2", "fish audio", "fictional", "male", "female"]);
const CATEGORY_OF = new Map<string, string>(
  TAG_CATEGORIES.flatMap((category) => category.tags.map((tag) => [tag.toLowerCase(), category.label] as const)),
);
const GROUP_ORDER = [...TAG_CATEGORIES.map((category) => category.label), CUSTOM_TAGS_GROUP, OTHER_TAGS_GROUP];

function isLanguageCode(tag: string): boolean {
  return (tag.length === 2 || tag.length === 3) && languageDisplayName(tag) !== tag;
}

/** The tags of a voice list worth filtering by, grouped by category (then custom and other tags), each sorted. */
export function groupVoiceTags(voices: readonly VoiceInfo[]): TagGroup[] {
  const languageWords = new Set<string>();
  const customWords = new Set<string>();
  for (const voice of voices) {
    const language = textOf(voice.language);
    for (const word of [language, languageDisplayName(language)]) languageWords.add(word.trim().toLowerCase());
    for (const tag of stringList(voice.custom_tags)) customWords.add(tag.trim().toLowerCase());
  }
  const shown = new Map<string, { tag: string; group: string }>();
  for (const voice of voices) {
    for (const raw of stringList(voice.tags)) {
      const tag = raw.trim();
      const lower = tag.toLowerCase();
      if (!tag || shown.has(lower) || IGNORED_TAGS.has(lower) || languageWords.has(lower)) continue;
      if (languageWords.has(languageDisplayName(tag).toLowerCase())) continue;
      if (isLanguageCode(tag) || /^[fm]\d+$/i.test(tag)) continue;
      const group = CATEGORY_OF.get(lower) ?? (customWords.has(lower) ? CUSTOM_TAGS_GROUP : OTHER_TAGS_GROUP);
      shown.set(lower, { tag, group });
    }
  }
  return GROUP_ORDER.map((label) => ({
    label,
    tags: [...shown.values()]
      .filter((entry) => entry.group === label)
      .map((entry) => entry.tag)
      .sort((a, b) => a.localeCompare(b)),
  })).filter((group) => group.tags.length > 0);
}

/** The group holding a tag value (ignoring case), if any. */
export function groupOfTag(groups: readonly TagGroup[], value: string): TagGroup | undefined {
  const lower = value.toLowerCase();
  return groups.find((group) => group.tags.some((tag) => tag.toLowerCase() === lower));
}

/** The text of the tag filter's trigger. */
export function tagTriggerLabel(groups: readonly TagGroup[], value: string, allLabel: string): string {
  if (value === "All") return allLabel;
  const group = groupOfTag(groups, value);
  return group ? `${group.label}: ${value}` : value;
}

