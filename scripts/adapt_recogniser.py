"""Adapts pocketsphinx's English acoustic model to the engine's generated speech, offline, and writes the
adapted parameters to the engine's own data (models/data/recogniser-generated), where a recogniser model's
download picks them up.

Every engine's default English voice reads the sentences below through the real engine; Debian's sphinxtrain
then accumulates, against those sentences, how the voices' sounds sit in the model (bw) and moves the model's
means, variances, mixture weights and transitions towards them by MAP adaptation (map_adapt), in two passes
(the second aligns with the model of the first). pocketsphinx's quantised mixture weights are expanded for
sphinxtrain and the adapted ones quantised again (mk_s2sendump).

The recogniser hears each passage with both the adapted and the original model and keeps the one that fits
better, so recorded human speech still goes to the original model. None of the sentences below is used by
the tests or by scripts/bench-hearing, which measure on other sentences.

Takes about three minutes. Usage: scripts/adapt-recogniser [--out DIR]."""

from __future__ import annotations

import argparse
import re
import shutil
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT))

from tests.backend.harness import Engine, backend_module  # noqa: E402
from tests.backend.test_hearing import english_voice  # noqa: E402

ENGINES = backend_module("quenari_backend.speech.catalogue").ENGINES

MODEL = Path("/usr/share/pocketsphinx/model/en-us")
TRAIN = Path("/usr/lib/sphinxtrain")
OUT = ROOT / "resources/backend/quenari_backend/models/data/recogniser-generated"
ADAPTED = ("means", "variances", "transition_matrices", "sendump")
PASSES = 2
FEATURES = ["-feat", "1s_c_d_dd", "-svspec", "0-12/13-25/26-38", "-ts2cbfn", ".ptm."]

CORPUS = [
    "He was a head shorter than his companion, of sinewy build.",
    "A minute later he was smiling and laughing again.",
    "The old man sat by the fire and told us about the war.",
    "Our neighbors have a big black dog that barks all night.",
    "Please write your name and address on this form.",
    "The bus was late because of the heavy snow on the road.",
    "She bought fresh bread, cheese and apples at the market.",
    "I think we should leave early to avoid the traffic.",
    "The doctor told him to rest for a few days.",
    "Water boils at one hundred degrees.",
    "Most people in the village work on farms or in the factory.",
    "He forgot his keys and had to wait outside in the rain.",
    "The museum is open every day except Monday.",
    "Can you help me carry these boxes upstairs?",
    "The film was long, but the ending was very good.",
    "My grandmother grew up in a small town by the sea.",
    "We watched the sun go down behind the hills.",
    "The teacher asked the students to read the first chapter.",
    "Do not forget to turn off the lights before you go to sleep.",
    "A strong wind blew the leaves across the yard.",
    "They sold their old car and bought bicycles instead.",
    "The hotel room had a view of the harbor and the boats.",
    "I usually drink coffee in the morning and tea in the afternoon.",
    "Our team won the game in the last minute.",
    "The letter arrived two weeks after it was sent.",
    "Everyone laughed when the little boy started to dance.",
    "He spent the whole summer painting the fence.",
    "The price of food has gone up again this year.",
    "Thank you very much for your kind words and your patience.",
    "The kitchen smells of onions, garlic and fresh herbs.",
    "Which shoes should she choose for the long journey north?",
    "A yellow taxi stopped at the gate and honked twice.",
    "Nobody knew the answer, so the quiz master gave a clue.",
    "The judge asked the witness to speak more slowly.",
    "Seven thousand people visited the zoo on Sunday.",
    "Her voice was soft and warm, like an old song.",
    "Measure the flour carefully and mix it with the butter.",
    "The pilot checked the weather before the plane took off.",
    "We usually go fishing at the lake in August.",
    "His computer crashed just before he could save the report.",
    "The baby is sleeping, so please be quiet in the hall.",
    "Twelve wooden boats were tied along the old pier.",
    "I have never seen such a beautiful rainbow.",
    "The choir sang loudly while the organ played.",
    "Put the milk back in the fridge when you are done.",
    "They argued about politics until midnight.",
    "The thief climbed through the window and took the jewels.",
    "My uncle repairs watches and clocks in his spare time.",
    "Every student must bring a pencil, a ruler and an eraser.",
    "The mountain road was narrow, steep and dangerous.",
    "Our flight was delayed for three hours because of fog.",
    "She whispered something, but I could not hear her.",
    "The vegetables in our garden need more water this month.",
    "He joined the army when he was eighteen years old.",
    "Would you rather live in the city or in the country?",
    "The cheap hotel was noisy, dirty and far from the beach.",
    "A thousand thanks for the gift you sent to our daughter.",
    "The builder explained how the bridge was made.",
    "Both of my cousins speak French, German and Spanish.",
    "Just open the door and let the fresh air in.",
]


def run(command: list[str], log: Path) -> None:
    with open(log, "ab") as out:
        if subprocess.run(command, stdout=out, stderr=subprocess.STDOUT).returncode != 0:
            raise SystemExit(f"{Path(command[0]).name} failed; see {log}")


def _read_string(data: bytes, at: int) -> tuple[str | None, int]:
    size = struct.unpack_from("<I", data, at)[0]
    return (None if size == 0 else data[at + 4:at + 3 + size].decode()), at + 4 + size


def expand_mixture_weights(sendump: Path, out: Path) -> None:
    """pocketsphinx's quantised mixture weights (sendump: one byte per weight, -log base 1.0001 shifted right)
    as sphinxtrain's float file, which bw reads."""
    data = sendump.read_bytes()
    header: dict[str, int] = {}
    _title, at = _read_string(data, 0)
    while True:
        line, at = _read_string(data, at)
        if line is None:
            break
        parts = line.split()
        if len(parts) == 2 and parts[1].isdigit():
            header[parts[0]] = int(parts[1])
    if header.get("cluster_count", 0):
        raise SystemExit("clustered mixture weights are not expected in this model")
    densities, senones = struct.unpack_from("<II", data, at)
    at += 8
    features, shift = header["feature_count"], header.get("mixw_shift", 10)
    table = [1.0001 ** -(value << shift) for value in range(256)]
    rows = [[data[at + (f * densities + d) * senones:at + (f * densities + d + 1) * senones]
             for d in range(densities)] for f in range(features)]
    values = []
    for senone in range(senones):
        for feature in range(features):
            weights = [table[rows[feature][d][senone]] for d in range(densities)]
            total = sum(weights)
            values.extend(weight / total for weight in weights)
    body = struct.pack("<IIII", senones, features, densities, len(values)) + struct.pack(f"<{len(values)}f", *values)
    checksum = 0
    for (word,) in struct.iter_unpack("<I", body):
        checksum = ((((checksum << 20) | (checksum >> 12)) & 0xFFFFFFFF) + word) & 0xFFFFFFFF
    head = b"s3\nversion 1.0\nchksum0 yes\n"
    head += b" " * ((4 - (len(head) + 7) % 4) % 4) + b"endhdr\n"
    out.write_bytes(head + struct.pack("<i", 0x11223344) + body + struct.pack("<I", checksum))


def generate(work: Path) -> list[tuple[str, str]]:
    """Every engine's default English voice reading the corpus: (file id, sentence) of each 16 kHz WAV."""
    (work / "wav").mkdir()
    made = []
    engine = Engine().start()
    try:
        engine.download(*ENGINES, timeout=300)
        for key, entry in ENGINES.items():
            voice = english_voice(entry)
            for n, sentence in enumerate(CORPUS):
                reply = engine.request("POST", "/v1/tts", {"engine": key, "voice": voice, "text": sentence,
                                                            "language": "en"}, timeout=120)
                if reply.status != 200:
                    raise SystemExit(f"{key} could not speak: {reply}")
                file_id = f"{key}-{n:02d}"
                subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", reply.json()["output_path"],
                                "-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le", str(work / "wav" / f"{file_id}.wav")],
                               check=True)
                made.append((file_id, sentence))
            print(f"  {key}: {voice}", flush=True)
    finally:
        engine.stop()
    return made


def adapt(work: Path, made: list[tuple[str, str]], out: Path) -> None:
    log = work / "train.log"
    prior = work / "pass0"
    shutil.copytree(MODEL / "en-us", prior)
    expand_mixture_weights(prior / "sendump", prior / "mixture_weights")
    mdef = work / "mdef.txt"
    run(["pocketsphinx_mdef_convert", "-text", str(prior / "mdef"), str(mdef)], log)
    (work / "ids").write_text("".join(f"{file_id}\n" for file_id, _ in made))
    (work / "transcription").write_text("".join(
        f"<s> {' '.join(re.sub(r'[^a-z ]', ' ', sentence.lower()).split())} </s> ({file_id})\n"
        for file_id, sentence in made))
    (work / "mfc").mkdir()
    run(["sphinx_fe", "-argfile", str(prior / "feat.params"), "-samprate", "16000", "-c", str(work / "ids"),
         "-di", str(work / "wav"), "-do", str(work / "mfc"), "-ei", "wav", "-eo", "mfc", "-mswav", "yes"], log)
    for number in range(1, PASSES + 1):
        # Each pass aligns the corpus with the model of the pass before and moves that model towards it.
        model = ["-moddeffn", str(mdef), "-meanfn", str(prior / "means"), "-varfn", str(prior / "variances"),
                 "-mixwfn", str(prior / "mixture_weights"), "-tmatfn", str(prior / "transition_matrices")]
        counts = work / f"counts{number}"
        counts.mkdir()
        run([str(TRAIN / "bw"), *model, *FEATURES, "-fdictfn", str(MODEL / "en-us" / "noisedict"),
             "-cmn", "current", "-agc", "none", "-dictfn", str(MODEL / "cmudict-en-us.dict"),
             "-ctlfn", str(work / "ids"), "-lsnfn", str(work / "transcription"), "-cepdir", str(work / "mfc"),
             "-accumdir", str(counts)], log)
        adapted = work / f"pass{number}"
        adapted.mkdir()
        run([str(TRAIN / "map_adapt"), *model, "-ts2cbfn", ".ptm.", "-accumdir", str(counts),
             "-mapmeanfn", str(adapted / "means"), "-mapvarfn", str(adapted / "variances"),
             "-mapmixwfn", str(adapted / "mixture_weights"), "-maptmatfn", str(adapted / "transition_matrices")],
            log)
        prior = adapted
    run([str(TRAIN / "mk_s2sendump"), "-pocketsphinx", "yes", "-moddeffn", str(mdef),
         "-mixwfn", str(prior / "mixture_weights"), "-sendumpfn", str(prior / "sendump")], log)
    out.mkdir(parents=True, exist_ok=True)
    for name in ADAPTED:
        shutil.copy(prior / name, out / name)


def main() -> int:
    parser = argparse.ArgumentParser(description="Adapts the recogniser to the engine's voices (see top of file).")
    parser.add_argument("--out", type=Path, default=OUT)
    args = parser.parse_args()
    if not (TRAIN / "bw").exists():
        raise SystemExit("sphinxtrain is not installed (scripts/setup installs it)")
    work = Path(tempfile.mkdtemp(prefix="quenari-adapt-"))
    try:
        print("Generating the corpus with every engine's default English voice", flush=True)
        made = generate(work)
        print("Adapting the acoustic model", flush=True)
        adapt(work, made, args.out)
        print(f"Wrote {', '.join(ADAPTED)} to {args.out}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
