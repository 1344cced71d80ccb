// What the voice clone page offers to read aloud per language, and the speech
// recognition models that can fill the reference script.
import { safeStorage } from "../safeStorage";
import { storageKeys } from "../storageKeys";

const ENGLISH_READING =
  "On this quiet evening, every word sounds clear, natural, and close, with a calm and steady rhythm, as if someone is telling a thoughtful story right beside you.";

export const referenceReadingTexts: Readonly<Record<string, string>> = {
  ar: "في هذا المساء الهادئ، تبدو كل كلمة واضحة وطبيعية وقريبة، بإيقاع هادئ وثابت، كأن أحدًا يروي قصة عميقة بجانبك تمامًا.",
  bn: "এই শান্ত সন্ধ্যায় প্রতিটি শব্দ স্পষ্ট, স্বাভাবিক আর কাছের শোনায়, শান্ত ও স্থির ছন্দে, যেন কেউ ঠিক তোমার পাশে বসে একটি ভাবনাময় গল্প বলছে।",
  bg: "В тази тиха вечер всяка дума звучи ясно, естествено и близко, със спокоен и равен ритъм, сякаш някой разказва замислена история точно до теб.",
  yue: "喺呢個寧靜嘅夜晚，每一個字都聽落清楚、自然又親近，節奏平穩安定，好似有人喺你身邊講緊一個用心嘅故事。",
  ca: "En aquest vespre tranquil, cada paraula sona clara, natural i propera, amb un ritme calmat i constant, com si algú expliqués una història pensada just al teu costat.",
  zh: "在这个安静的夜晚，每个字都听起来清晰、自然而亲近，节奏平稳从容，仿佛有人正在你身边讲述一个用心的故事。",
  hr: "U ovoj tihoj večeri svaka riječ zvuči jasno, prirodno i blisko, mirnim i ujednačenim ritmom, kao da netko tik uz tebe priča promišljenu priču.",
  cs: "V tento tichý večer zní každé slovo jasně, přirozeně a blízko, v klidném a vyrovnaném rytmu, jako by ti někdo hned vedle vyprávěl promyšlený příběh.",
  da: "På denne stille aften lyder hvert ord klart, naturligt og nært, med en rolig og jævn rytme, som om nogen fortæller en eftertænksom historie lige ved siden af dig.",
  nl: "Op deze rustige avond klinkt elk woord helder, natuurlijk en dichtbij, met een kalm en gelijkmatig ritme, alsof iemand vlak naast je een doordacht verhaal vertelt.",
  en: ENGLISH_READING,
  fi: "Tänä hiljaisena iltana jokainen sana kuulostaa selkeältä, luontevalta ja läheiseltä, rauhallisessa ja tasaisessa rytmissä, kuin joku kertoisi harkittua tarinaa aivan vieressäsi.",
  fr: "En cette soirée tranquille, chaque mot sonne clair, naturel et proche, avec un rythme calme et régulier, comme si quelqu'un racontait une histoire réfléchie juste à côté de vous.",
  lg: "Ku kawungeezi kano akasirifu, buli kigambo kiwulikika bulungi, mu butonde era kumpi, mu ddoboozi eriteefu era erinywevu, ng'omuntu akunyumiza olugero olulowoozeddwako ng'ali ku lusegere lwo.",
  de: "An diesem ruhigen Abend klingt jedes Wort klar, natürlich und nah, in einem ruhigen und gleichmäßigen Rhythmus, als würde jemand direkt neben dir eine nachdenkliche Geschichte erzählen.",
  el: "Σε αυτό το ήσυχο βράδυ, κάθε λέξη ακούγεται καθαρή, φυσική και κοντινή, με ήρεμο και σταθερό ρυθμό, σαν κάποιος να αφηγείται μια στοχαστική ιστορία ακριβώς δίπλα σου.",
  gu: "આ શાંત સાંજે દરેક શબ્દ સ્પષ્ટ, સ્વાભાવિક અને નજીક લાગે છે, શાંત અને સ્થિર લય સાથે, જાણે કોઈ તમારી બાજુમાં બેસીને એક વિચારશીલ વાર્તા કહી રહ્યું હોય.",
  he: "בערב השקט הזה כל מילה נשמעת ברורה, טבעית וקרובה, בקצב רגוע ויציב, כאילו מישהו מספר סיפור מעמיק ממש לידך.",
  hi: "इस शांत शाम में हर शब्द साफ़, स्वाभाविक और करीब सुनाई देता है, शांत और स्थिर लय के साथ, मानो कोई ठीक आपके पास बैठकर एक विचारशील कहानी सुना रहा हो।",
  hu: "Ezen a csendes estén minden szó tisztán, természetesen és közelről szól, nyugodt és egyenletes ritmusban, mintha valaki közvetlenül melletted mesélne egy átgondolt történetet.",
  id: "Di malam yang tenang ini, setiap kata terdengar jelas, alami, dan dekat, dengan irama yang tenang dan stabil, seolah seseorang sedang menceritakan kisah yang penuh makna tepat di sampingmu.",
  it: "In questa sera tranquilla, ogni parola suona chiara, naturale e vicina, con un ritmo calmo e costante, come se qualcuno stesse raccontando una storia profonda proprio accanto a te.",
  ja: "この静かな夕べ、ひとつひとつの言葉が澄んで自然に、そして近くに聞こえます。落ち着いた一定のリズムで、まるで誰かがすぐそばで思慮深い物語を語っているかのようです。",
  kn: "ಈ ಶಾಂತ ಸಂಜೆಯಲ್ಲಿ ಪ್ರತಿಯೊಂದು ಪದವೂ ಸ್ಪಷ್ಟವಾಗಿ, ಸಹಜವಾಗಿ ಮತ್ತು ಹತ್ತಿರದಿಂದ ಕೇಳಿಸುತ್ತದೆ, ಶಾಂತ ಮತ್ತು ಸ್ಥಿರ ಲಯದಲ್ಲಿ, ಯಾರೋ ನಿಮ್ಮ ಪಕ್ಕದಲ್ಲೇ ಕುಳಿತು ಚಿಂತನಶೀಲ ಕಥೆಯನ್ನು ಹೇಳುತ್ತಿರುವಂತೆ.",
  kk: "Осы тыныш кеште әр сөз анық, табиғи әрі жақын естіледі, байсалды әрі бірқалыпты ырғақпен, біреу дәл қасыңызда терең ойлы әңгіме айтып отырғандай.",
  ko: "이 조용한 저녁, 모든 단어가 맑고 자연스럽고 가깝게 들립니다. 차분하고 한결같은 리듬으로, 마치 누군가 바로 곁에서 사려 깊은 이야기를 들려주는 것처럼요.",
  ms: "Pada petang yang tenang ini, setiap perkataan kedengaran jelas, semula jadi dan dekat, dengan rentak yang tenang dan stabil, seolah-olah seseorang sedang bercerita dengan penuh makna di sebelah anda.",
  ml: "ഈ ശാന്തമായ സന്ധ്യയിൽ ഓരോ വാക്കും വ്യക്തമായും സ്വാഭാവികമായും അടുത്തും കേൾക്കുന്നു, ശാന്തവും സ്ഥിരവുമായ താളത്തിൽ, ആരോ നിങ്ങളുടെ തൊട്ടരികിൽ ഇരുന്ന് ചിന്താശീലമായ ഒരു കഥ പറയുന്നതുപോലെ.",
  mr: "या शांत संध्याकाळी प्रत्येक शब्द स्पष्ट, नैसर्गिक आणि जवळचा वाटतो, शांत आणि स्थिर लयीत, जणू कोणीतरी अगदी तुमच्या शेजारी बसून एक विचारपूर्वक गोष्ट सांगत आहे.",
  npi: "यो शान्त साँझमा हरेक शब्द स्पष्ट, स्वाभाविक र नजिक सुनिन्छ, शान्त र स्थिर लयमा, मानौँ कोही ठीक तपाईंको छेउमा बसेर एउटा विचारशील कथा सुनाइरहेको छ।",
  no: "Denne stille kvelden høres hvert ord klart, naturlig og nært ut, i en rolig og jevn rytme, som om noen forteller en ettertenksom historie rett ved siden av deg.",
  pa: "ਇਸ ਸ਼ਾਂਤ ਸ਼ਾਮ ਵਿੱਚ ਹਰ ਸ਼ਬਦ ਸਾਫ਼, ਕੁਦਰਤੀ ਅਤੇ ਨੇੜੇ ਸੁਣਾਈ ਦਿੰਦਾ ਹੈ, ਸ਼ਾਂਤ ਅਤੇ ਟਿਕਵੀਂ ਲੈਅ ਨਾਲ, ਜਿਵੇਂ ਕੋਈ ਤੁਹਾਡੇ ਬਿਲਕੁਲ ਕੋਲ ਬੈਠ ਕੇ ਇੱਕ ਸੋਚ-ਸਮਝ ਵਾਲੀ ਕਹਾਣੀ ਸੁਣਾ ਰਿਹਾ ਹੋਵੇ।",
  fa: "در این غروب آرام، هر واژه روشن، طبیعی و نزدیک به گوش می‌رسد، با ریتمی آرام و یکنواخت، گویی کسی درست کنار تو داستانی اندیشمندانه تعریف می‌کند.",
  pl: "W ten cichy wieczór każde słowo brzmi wyraźnie, naturalnie i blisko, w spokojnym i równym rytmie, jakby ktoś tuż obok opowiadał przemyślaną historię.",
  pt: "Nesta noite tranquila, cada palavra soa clara, natural e próxima, com um ritmo calmo e constante, como se alguém estivesse contando uma história cuidadosa bem ao seu lado.",
  ro: "În această seară liniștită, fiecare cuvânt sună clar, firesc și apropiat, într-un ritm calm și constant, ca și cum cineva ar spune o poveste chibzuită chiar lângă tine.",
  ru: "В этот тихий вечер каждое слово звучит ясно, естественно и близко, в спокойном и ровном ритме, словно кто-то рассказывает вдумчивую историю прямо рядом с вами.",
  sr: "Ове тихе вечери свака реч звучи јасно, природно и блиско, мирним и уједначеним ритмом, као да неко одмах поред тебе прича промишљену причу.",
  sk: "V tento tichý večer znie každé slovo jasne, prirodzene a blízko, v pokojnom a vyrovnanom rytme, akoby ti niekto hneď vedľa rozprával premyslený príbeh.",
  sl: "Ta tihi večer vsaka beseda zveni jasno, naravno in blizu, v mirnem in enakomernem ritmu, kot bi nekdo tik ob tebi pripovedoval premišljeno zgodbo.",
  es: "En esta tarde tranquila, cada palabra suena clara, natural y cercana, con un ritmo sereno y constante, como si alguien contara una historia reflexiva justo a tu lado.",
  sw: "Katika jioni hii tulivu, kila neno linasikika wazi, kwa asili na karibu, kwa mdundo mtulivu na thabiti, kana kwamba mtu anasimulia hadithi yenye tafakari kando yako.",
  sv: "Den här stilla kvällen låter varje ord klart, naturligt och nära, i en lugn och jämn rytm, som om någon berättade en eftertänksam historia alldeles bredvid dig.",
  ta: "இந்த அமைதியான மாலையில் ஒவ்வொரு சொல்லும் தெளிவாகவும் இயல்பாகவும் அருகிலும் ஒலிக்கிறது, அமைதியான நிலையான தாளத்துடன், யாரோ உங்கள் அருகில் அமர்ந்து ஒரு சிந்தனைமிக்க கதையைச் சொல்வது போல.",
  te: "ఈ ప్రశాంతమైన సాయంత్రం ప్రతి పదం స్పష్టంగా, సహజంగా, దగ్గరగా వినిపిస్తుంది, ప్రశాంతమైన స్థిరమైన లయతో, ఎవరో మీ పక్కనే కూర్చుని ఆలోచనాత్మకమైన కథ చెబుతున్నట్లు.",
  th: "ในค่ำคืนที่เงียบสงบนี้ ทุกถ้อยคำฟังชัดเจน เป็นธรรมชาติ และใกล้ชิด ด้วยจังหวะที่สงบและสม่ำเสมอ ราวกับมีใครสักคนกำลังเล่าเรื่องราวอันลึกซึ้งอยู่ข้างกายคุณ",
  tr: "Bu sakin akşamda her kelime net, doğal ve yakın duyuluyor, sakin ve dengeli bir ritimle, sanki biri hemen yanınızda düşündürücü bir hikâye anlatıyormuş gibi.",
  uk: "Цього тихого вечора кожне слово звучить чисто, природно й близько, у спокійному та рівному ритмі, ніби хтось розповідає вдумливу історію просто поруч із вами.",
  ur: "اس پرسکون شام میں ہر لفظ صاف، فطری اور قریب سنائی دیتا ہے، پرسکون اور مستحکم لے کے ساتھ، جیسے کوئی بالکل آپ کے پاس بیٹھ کر ایک سوچی سمجھی کہانی سنا رہا ہو۔",
  uz: "Ushbu sokin oqshomda har bir so'z aniq, tabiiy va yaqin eshitiladi, osoyishta va bir maromdagi ohangda, go'yo kimdir aynan yoningizda mulohazali hikoya aytib berayotgandek.",
  vi: "Trong buổi tối yên tĩnh này, từng lời vang lên rõ ràng, tự nhiên và gần gũi, với nhịp điệu điềm tĩnh và đều đặn, như thể có ai đó đang kể một câu chuyện sâu lắng ngay bên cạnh bạn.",
};

export function referenceReadingText(language: string): string {
  return referenceReadingTexts[language] ?? ENGLISH_READING;
}

export function isReadingText(text: string): boolean {
  return Object.values(referenceReadingTexts).includes(text);
}

export const transcriptionModels: readonly { value: string; label: string }[] = [
  { value: "whisper_base", label: "Whisper Base" },
  { value: "whisper_small", label: "Whisper Small" },
  { value: "whisper_large_v3_turbo", label: "Whisper Large v3 Turbo" },
  { value: "parakeet_tdt_0_6b_v3", label: "Parakeet TDT 0.6B v3" },
  { value: "nemotron_3_5_asr_streaming_0_6b", label: "Nemotron 3.5 ASR Streaming" },
];

export function readTranscriptionModel(): string {
  const stored = safeStorage.getItem(storageKeys.voiceCloneTranscriptionModel);
  return transcriptionModels.some((model) => model.value === stored) ? (stored as string) : "whisper_base";
}

export function storeTranscriptionModel(value: string): void {
  safeStorage.setItem(storageKeys.voiceCloneTranscriptionModel, value);
}

export function transcriptionModelLabel(value: string): string {
  return transcriptionModels.find((model) => model.value === value)?.label ?? value;
}
