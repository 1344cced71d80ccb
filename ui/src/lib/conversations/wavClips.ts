// Joining 16-bit (or any PCM) WAV clips into one file in the interface: every
// clip's chunks are walked properly (odd-sized chunks carry a padding byte),
// and a clip that is not a readable WAV stops the merge with a clear error
// rather than producing a corrupt file.
import { pcmWavHeader } from "../wav";

export const NOT_WAV = "Conversation merge currently supports WAV chapter clips only.";
export const INVALID_WAV = "Invalid WAV clip data.";
export const NO_CLIPS = "No dialogue clips were generated.";
export const MIXED_FORMATS = "Dialogue clips use different WAV formats and could not be merged.";

export interface WavClip {
  /** The format tag: 1 integer PCM, 3 floating point. */
  format: number;
  channels: number;
  sampleRate: number;
  bitsPerSample: number;
  data: Uint8Array;
}

const ascii = (view: DataView, at: number) =>
  String.fromCharCode(view.getUint8(at), view.getUint8(at + 1), view.getUint8(at + 2), view.getUint8(at + 3));

/** The format and sample data of one WAV file. */
export function readWavClip(buffer: ArrayBuffer | Uint8Array): WavClip {
  const bytes = buffer instanceof Uint8Array ? buffer : new Uint8Array(buffer);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (bytes.byteLength < 12 || ascii(view, 0) !== "RIFF") throw new Error(NOT_WAV);
  let format = 0;
  let channels = 0;
  let sampleRate = 0;
  let bitsPerSample = 0;
  let data: Uint8Array | null = null;
  let at = 12;
  while (at + 8 <= bytes.byteLength) {
    const id = ascii(view, at);
    const size = view.getUint32(at + 4, true);
    if (id === "fmt " && at + 24 <= bytes.byteLength) {
      format = view.getUint16(at + 8, true);
      channels = view.getUint16(at + 10, true);
      sampleRate = view.getUint32(at + 12, true);
      bitsPerSample = view.getUint16(at + 22, true);
    } else if (id === "data") {
      const start = at + 8;
      data = bytes.subarray(start, Math.min(bytes.byteLength, start + size));
    }
    at += 8 + size + (size % 2);
  }
  if (!data || !channels || !sampleRate || !bitsPerSample) throw new Error(INVALID_WAV);
  return { format, channels, sampleRate, bitsPerSample, data };
}

/** One WAV file of every clip's samples in order; all clips must share one format. */
export function concatWavBytes(buffers: readonly (ArrayBuffer | Uint8Array)[]): Uint8Array {
  const clips = buffers.map(readWavClip);
  if (clips.length === 0) throw new Error(NO_CLIPS);
  const [first] = clips;
  if (clips.some((clip) => clip.channels !== first.channels || clip.sampleRate !== first.sampleRate || clip.bitsPerSample !== first.bitsPerSample)) {
    throw new Error(MIXED_FORMATS);
  }
  const size = clips.reduce((sum, clip) => sum + clip.data.byteLength, 0);
  const merged = new Uint8Array(44 + size);
  merged.set(pcmWavHeader(first.channels, first.sampleRate, first.bitsPerSample, size));
  let at = 44;
  for (const clip of clips) {
    merged.set(clip.data, at);
    at += clip.data.byteLength;
  }
  return merged;
}

export function concatWavClips(buffers: readonly (ArrayBuffer | Uint8Array)[]): Blob {
  return new Blob([concatWavBytes(buffers) as Uint8Array<ArrayBuffer>], { type: "audio/wav" });
}
