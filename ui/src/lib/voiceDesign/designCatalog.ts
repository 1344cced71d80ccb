// The voice design page's models, languages and voice templates.
import { safeStorage } from "../safeStorage";
import { storageKeys } from "../storageKeys";
import { translatedDesignSamples } from "./translatedSamples";

export interface DesignModel {
  key: string;
  engine: string;
  languages: readonly [label: string, code: string][];
}

const pairs = (text: string) => text.split(", ").map((pair) => pair.split(" ") as [string, string]);

export const designModels: readonly DesignModel[] = [
  {
    key: "qwen3_tts_voice_design_4bit",
    engine: "qwen3_tts",
    languages: pairs("Chinese zh, English en, Japanese ja, Korean ko, French fr, German de, Italian it, Spanish es, Portuguese pt, Russian ru"),
  },
  {
    key: "voxcpm2",
    engine: "voxcpm2",
    languages: pairs(
      "Arabic ar, Burmese my, Chinese zh, Danish da, Dutch nl, English en, Finnish fi, French fr, German de, Greek el, Hebrew he, Hindi hi, Indonesian id, Italian it, Japanese ja, Khmer km, Korean ko, Lao lo, Malay ms, Norwegian no, Polish pl, Portuguese pt, Russian ru, Spanish es, Swahili sw, Swedish sv, Tagalog tl, Thai th, Turkish tr, Vietnamese vi",
    ),
  },
  { key: "ming3_tts", engine: "ming3_tts", languages: pairs("Chinese zh, English en, Japanese ja, Korean ko, French fr, German de, Spanish es") },
];

export const DEFAULT_DESIGN_MODEL = "voxcpm2";
export const MAX_DESIGN_SCRIPT = 320;

export function designModel(key: string): DesignModel {
  return designModels.find((model) => model.key === key) ?? designModels[1];
}

export function readDesignModel(): string {
  const stored = safeStorage.getItem(storageKeys.voiceDesignModel);
  return stored === "qwen3_tts_voice_design_4bit" || stored === "ming3_tts" ? stored : DEFAULT_DESIGN_MODEL;
}

/** A language label's code in the 30-language list ("en" when not found). */
export function designLanguageCode(label: string): string {
  return designModels[1].languages.find(([name]) => name === label)?.[1] ?? "en";
}

export interface VoiceTemplate {
  id: string;
  title: string;
  subtitle: string;
  gender: "Male" | "Female";
  prompt: string;
  sample: string;
}

const template = (id: string, title: string, subtitle: string, gender: "Male" | "Female", delivery: string, sample: string): VoiceTemplate => ({
  id,
  title,
  subtitle,
  gender,
  prompt: `Use a distinctly ${gender} voice throughout. ${delivery}`,
  sample,
});

export const voiceTemplates: readonly VoiceTemplate[] = [
  template(
    "cinematic-storyteller", "Cinematic Storyteller", "Warm resonance, controlled pacing, studio polish.", "Male",
    "Speak as a cinematic storyteller with warm resonance, controlled pacing, and emotionally rich phrasing. Begin with calm narrative authority, then build intensity on key words with subtle breath energy and deliberate pauses. Keep articulation crisp but natural, with a polished studio tone suited for trailers, documentaries, and immersive long-form storytelling.",
    "When the valley lights returned, everyone watched the empty tracks and waited for the first impossible sound, certain that something strange was finally coming back through the fog.",
  ),
  template(
    "premium-assistant", "Premium Assistant", "Clear, reassuring, intelligent, and approachable.", "Female",
    "Speak as a premium digital assistant: clear, reassuring and intelligent, with a friendly smile in the voice, even pacing and precise articulation that makes every instruction easy to follow.",
    "Good morning. Your calendar is clear until ten, and I have already moved your call so you can enjoy a quiet coffee first.",
  ),
  template(
    "energetic-presenter", "Energetic Presenter", "Bright, confident, persuasive launch-keynote energy.", "Male",
    "Speak as an energetic keynote presenter with bright, confident projection, persuasive emphasis on key benefits and a quick, rising rhythm that builds excitement toward each reveal.",
    "Today we are not just launching a product. We are opening a door to everything you always wished your tools could do.",
  ),
  template(
    "soft-guide", "Soft Empathetic Guide", "Gentle onset, emotional safety, and human warmth.", "Female",
    "Speak as a soft, empathetic guide with gentle onsets, a warm low volume, unhurried pacing and a tone that makes the listener feel safe and understood.",
    "Take your time. There is no rush here, and whatever you are feeling right now is completely okay.",
  ),
  template(
    "news-anchor", "Authoritative News Anchor", "Measured authority, precise diction, formal confidence.", "Male",
    "Speak as an authoritative news anchor with measured pacing, precise diction, a formal and confident tone, and clear downward inflection at the end of each statement.",
    "Good evening. Tonight, officials confirmed that the new bridge will open next month, ahead of schedule and under budget.",
  ),
  template(
    "luxury-narrator", "Luxury Brand Narrator", "Velvety delivery, slower cadence, premium restraint.", "Female",
    "Speak as a luxury brand narrator with a velvety, intimate delivery, a slower cadence, soft emphasis and elegant restraint, letting each phrase linger for a moment.",
    "Crafted by hand, finished by time. Some things are not made to be rushed.",
  ),
  template(
    "technical-explainer", "Technical Explainer", "Structured cadence, term emphasis, expert clarity.", "Male",
    "Speak as a technical explainer with a structured cadence, clear emphasis on key terms, short pauses between steps and the calm clarity of an expert who enjoys teaching.",
    "First, the request reaches the server. Then the cache is checked, and only if nothing is found do we query the database.",
  ),
  template(
    "panic-reaction", "Panic and Fear Reaction", "Tense breath support, clipped urgency, rising alarm.", "Female",
    "Speak with rising panic and fear: tense breath support, clipped urgent phrases, a pitch that climbs with alarm and short gasps between words.",
    "Did you hear that? Something is on the stairs. Lock the door, please, lock it now!",
  ),
  template(
    "documentary-host", "Documentary Host", "Measured wonder, observant detail, prestige narration.", "Female",
    "Speak as a documentary host with measured wonder, observant detail and a prestige narration style, curious and warm, with natural pauses before each discovery.",
    "At first light, the reef awakens. Thousands of tiny lives begin a routine older than any city on Earth.",
  ),
  template(
    "meditation-coach", "Meditation Coach", "Slow breathing cues, calm pacing, grounded warmth.", "Female",
    "Speak as a meditation coach with slow breathing cues, a calm grounded warmth, very relaxed pacing and long gentle pauses.",
    "Breathe in slowly through your nose. Hold it for a moment. Now let it go, and feel your shoulders soften.",
  ),
  template(
    "sports-commentator", "Sports Commentator", "Fast reactions, sharp emphasis, energetic play-by-play.", "Male",
    "Speak as a sports commentator with fast reactions, sharp emphasis, rising excitement and energetic play-by-play rhythm.",
    "He cuts inside, one defender down, two defenders down, he shoots, and it is in the back of the net!",
  ),
  template(
    "noir-detective", "Noir Detective", "Smoky tone, dry wit, late-night monologue texture.", "Male",
    "Speak as a noir detective with a smoky low tone, dry wit, a weary unhurried rhythm and the texture of a late-night monologue.",
    "The rain had been falling for three days, and the only thing colder than the city was the coffee on my desk.",
  ),
  template(
    "bedtime-parent", "Bedtime Parent", "Soft reassurance, sleepy pacing, protective warmth.", "Female",
    "Speak as a parent reading at bedtime with soft reassurance, sleepy pacing, quiet volume and protective warmth.",
    "And so the little fox curled up beneath the stars, safe and warm, and drifted off to sleep.",
  ),
  template(
    "upbeat-streamer", "Upbeat Streamer", "Hyper-engaged, playful, chatty internet energy.", "Female",
    "Speak as an upbeat streamer with hyper-engaged, playful, chatty energy, quick laughs and a bright, bouncing rhythm.",
    "Okay chat, you are not going to believe this, but we actually found the secret level on the first try!",
  ),
  template(
    "corporate-trainer", "Corporate Trainer", "Clear instruction, patient authority, polished delivery.", "Male",
    "Speak as a corporate trainer with clear instruction, patient authority, polished delivery and friendly, even pacing.",
    "In this module, we will walk through the three steps of a great handover, and you will practise each one together.",
  ),
  template(
    "sci-fi-computer", "Sci-Fi Computer", "Controlled precision, synthetic calm, futuristic clarity.", "Male",
    "Speak as a science fiction ship computer with controlled precision, synthetic calm, even intonation and futuristic clarity.",
    "Hull integrity at ninety-four percent. Course corrected. Estimated arrival at the outer station in six hours.",
  ),
  template(
    "fantasy-mage", "Fantasy Mage", "Ancient gravitas, mystical softness, ritual cadence.", "Male",
    "Speak as an ancient fantasy mage with deep gravitas, mystical softness and a slow, ritual cadence.",
    "Long before the kingdoms rose, the old words were spoken here, and tonight they will be spoken again.",
  ),
  template(
    "luxury-concierge", "Luxury Concierge", "Discreet service tone, elegant pacing, polished hospitality.", "Female",
    "Speak as a luxury hotel concierge with a discreet service tone, elegant pacing and polished, attentive hospitality.",
    "Welcome back. Your suite is ready, and your table by the window has been reserved for eight o'clock.",
  ),
  template(
    "sarcastic-comic", "Sarcastic Comic", "Dry timing, side-eye emphasis, amused restraint.", "Male",
    "Speak as a sarcastic comedian with dry timing, side-eye emphasis, deadpan pauses and amused restraint.",
    "Oh great, another meeting that could have been an email. My favourite kind of adventure.",
  ),
  template(
    "teen-vlogger", "Teen Vlogger", "Fast, expressive, casual, high-social energy.", "Female",
    "Speak as a teen vlogger with fast, expressive, casual delivery and high social energy, lots of rises and quick asides.",
    "So, like, today was literally the best day ever, and I have to tell you everything that happened.",
  ),
];

/** One sample text per language code, for languages without a template's own rendering. */
export const defaultDesignSamples: Readonly<Record<string, string>> = {
  en: voiceTemplates[0].sample,
  ar: "عندما عادت أضواء الوادي، راقب الجميع السكك الفارغة وانتظروا الصوت المستحيل الأول.",
  my: "ချိုင့်ဝှမ်းမီးများ ပြန်လင်းလာသောအခါ လူတိုင်းက လမ်းကြောင်းအလွတ်များကို ကြည့်ပြီး စောင့်နေကြသည်။",
  zh: "当山谷的灯光重新亮起，每个人都望着空荡的铁轨，等待那第一个不可思议的声音。",
  da: "Da lysene i dalen vendte tilbage, så alle på de tomme spor og ventede på den første umulige lyd.",
  nl: "Toen de lichten in de vallei terugkwamen, keek iedereen naar het lege spoor en wachtte op het eerste onmogelijke geluid.",
  fi: "Kun laakson valot palasivat, kaikki katsoivat tyhjiä raiteita ja odottivat ensimmäistä mahdotonta ääntä.",
  fr: "Quand les lumières de la vallée sont revenues, chacun a regardé les rails vides en attendant le premier son impossible.",
  de: "Als die Lichter im Tal zurückkehrten, blickten alle auf die leeren Gleise und warteten auf den ersten unmöglichen Klang.",
  el: "Όταν τα φώτα της κοιλάδας επέστρεψαν, όλοι κοίταζαν τις άδειες ράγες περιμένοντας τον πρώτο αδύνατο ήχο.",
  he: "כשאורות העמק חזרו, כולם הביטו במסילות הריקות וחיכו לצליל הבלתי אפשרי הראשון.",
  hi: "जब घाटी की रोशनी लौटी, सबने खाली पटरियों को देखा और पहली असंभव आवाज़ का इंतज़ार किया।",
  id: "Ketika lampu lembah menyala kembali, semua orang menatap rel kosong dan menunggu suara mustahil pertama.",
  it: "Quando le luci della valle tornarono, tutti guardarono i binari vuoti aspettando il primo suono impossibile.",
  ja: "谷の明かりが戻ったとき、誰もが空っぽの線路を見つめ、最初のありえない音を待っていた。",
  km: "នៅពេលពន្លឺជ្រលងភ្នំត្រឡប់មកវិញ អ្នករាល់គ្នាបានមើលផ្លូវដែកទទេ ហើយរង់ចាំសំឡេងដំបូង។",
  ko: "계곡의 불빛이 돌아왔을 때, 모두가 텅 빈 선로를 바라보며 첫 번째 불가능한 소리를 기다렸다.",
  lo: "ເມື່ອແສງໄຟໃນຮ່ອມພູກັບຄືນມາ ທຸກຄົນເບິ່ງທາງລົດໄຟທີ່ຫວ່າງເປົ່າ ແລະ ລໍຖ້າສຽງທຳອິດ.",
  ms: "Apabila lampu lembah menyala semula, semua orang memandang landasan kosong dan menunggu bunyi mustahil yang pertama.",
  no: "Da lysene i dalen kom tilbake, så alle på de tomme sporene og ventet på den første umulige lyden.",
  pl: "Gdy światła w dolinie wróciły, wszyscy patrzyli na puste tory i czekali na pierwszy niemożliwy dźwięk.",
  pt: "Quando as luzes do vale voltaram, todos olharam para os trilhos vazios à espera do primeiro som impossível.",
  ru: "Когда огни долины вернулись, все смотрели на пустые рельсы и ждали первого невозможного звука.",
  es: "Cuando volvieron las luces del valle, todos miraron las vías vacías esperando el primer sonido imposible.",
  sw: "Taa za bonde zilipowaka tena, kila mtu aliangalia reli tupu akisubiri sauti ya kwanza isiyowezekana.",
  sv: "När ljuset i dalen återvände såg alla på de tomma spåren och väntade på det första omöjliga ljudet.",
  tl: "Nang bumalik ang mga ilaw ng lambak, tumingin ang lahat sa bakanteng riles at naghintay sa unang imposibleng tunog.",
  th: "เมื่อแสงไฟในหุบเขากลับมา ทุกคนมองรางรถไฟที่ว่างเปล่าและรอเสียงแรกที่เป็นไปไม่ได้",
  tr: "Vadinin ışıkları geri geldiğinde herkes boş raylara baktı ve ilk imkânsız sesi bekledi.",
  vi: "Khi ánh đèn thung lũng trở lại, mọi người nhìn đường ray trống và chờ âm thanh không thể đầu tiên.",
};

/**
 * The text of a template in a language: its own sample in English, else its
 * translated sample, else the language's default sample.
 */
export function templateScript(template: VoiceTemplate, languageLabel: string): string {
  if (languageLabel === "English") return template.sample;
  const code = designLanguageCode(languageLabel);
  const index = voiceTemplates.findIndex((candidate) => candidate.id === template.id);
  return translatedDesignSamples[code]?.[index] ?? defaultDesignSamples[code] ?? defaultDesignSamples.en;
}

/** The two pills beside "More": the selected template and the first of the other gender. */
export function featuredTemplates(selected: VoiceTemplate): VoiceTemplate[] {
  const other = selected.gender === "Male" ? "premium-assistant" : "cinematic-storyteller";
  return [selected, voiceTemplates.find((candidate) => candidate.id === other)!];
}
