// The `openai` package against the engine's OpenAI-style endpoints.
// usage: node openai_client.mjs <base URL> <speech request JSON> <WAV out> [<media to transcribe>]
// Writes the speech it was answered to <WAV out>; prints {"transcript"} (the verbose answer) as JSON.
import { createReadStream, writeFileSync } from "node:fs";
import { requireFromUi } from "./ui_packages.mjs";

const { OpenAI } = requireFromUi("openai");
const [baseUrl, speechJson, wavOut, media] = process.argv.slice(2);
const client = new OpenAI({ baseURL: `${baseUrl}/v1`, apiKey: "local", maxRetries: 0, timeout: 60_000 });

const speech = await client.audio.speech.create(JSON.parse(speechJson));
writeFileSync(wavOut, Buffer.from(await speech.arrayBuffer()));

let transcript = null;
if (media) {
  transcript = await client.audio.transcriptions.create({
    file: createReadStream(media),
    model: "whisper-base",
    language: "en",
    response_format: "verbose_json",
  });
}
console.log(JSON.stringify({ transcript }));
