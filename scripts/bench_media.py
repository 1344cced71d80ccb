"""Times the host's merge and transcode commands against ffmpeg run directly.

usage: bench_media.py <quenari_bench_media> [runs]

The direct runs use the command line the host builds (concat list with the
chapters' measured lengths, chapter metadata, the shipped cover, -f ipod for
M4B; the MP3 codec arguments for the transcode), so the ratio is what the
host adds: measuring the chapters with ffprobe, its scratch files, writing to
a temporary name and renaming. Runs alternate; medians are compared.
"""

from __future__ import annotations

import json
import statistics
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
COVER = ROOT / "resources" / "images" / "audiobook-cover.jpg"
CHAPTERS = 30
CHAPTER_SECONDS = 120
LONG_WAV_SECONDS = 600


def ffmpeg(*args: str) -> None:
    subprocess.run(["ffmpeg", "-v", "error", "-y", *args], check=True)


def duration(path: Path) -> float:
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "json", str(path)],
                         capture_output=True, text=True, check=True).stdout
    return float(json.loads(out)["format"]["duration"])


def make_fixtures(folder: Path) -> tuple[list[Path], Path]:
    chapters = [folder / f"chapter-{i:02d}.m4a" for i in range(1, CHAPTERS + 1)]

    def chapter(index: int) -> None:
        ffmpeg("-f", "lavfi", "-i", f"sine=frequency={200 + 15 * index}:sample_rate=24000:duration={CHAPTER_SECONDS}",
               "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart", str(chapters[index]))

    with ThreadPoolExecutor(8) as pool:
        list(pool.map(chapter, range(CHAPTERS)))
    long_wav = folder / "long.wav"
    ffmpeg("-f", "lavfi", "-i", f"sine=frequency=330:sample_rate=24000:duration={LONG_WAV_SECONDS}",
           "-c:a", "pcm_s16le", str(long_wav))
    return chapters, long_wav


def direct_merge_command(chapters: list[Path], scratch: Path, output: Path) -> list[str]:
    lengths = [duration(c) for c in chapters]
    concat = "".join(f"file '{c}'\nduration {d:.6f}\n" for c, d in zip(chapters, lengths))
    (scratch / "merge.txt").write_text(concat)
    meta, start = [";FFMETADATA1", "title=Bench"], 0
    for i, length in enumerate(lengths, 1):
        end = start + round(length * 1000)
        meta += ["", "[CHAPTER]", "TIMEBASE=1/1000", f"START={start}", f"END={end}", f"title=Chapter {i}"]
        start = end
    (scratch / "metadata.txt").write_text("\n".join(meta) + "\n")
    return ["ffmpeg", "-y", "-f", "concat", "-safe", "0", "-i", f"file:{scratch / 'merge.txt'}",
            "-f", "ffmetadata", "-i", f"file:{scratch / 'metadata.txt'}", "-i", f"file:{COVER}",
            "-map", "0:a:0", "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart",
            "-map_metadata", "1", "-map_chapters", "1", "-metadata", "title=Bench",
            "-map", "2:v:0", "-c:v", "mjpeg", "-disposition:v:0", "attached_pic",
            "-metadata:s:v:0", "title=Album cover", "-metadata:s:v:0", "comment=Cover (front)",
            "-f", "ipod", f"file:{output}"]


def timed(command: list[str]) -> float:
    started = time.monotonic()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - started


def compare(name: str, host: list[str], direct: list[str], runs: int) -> float:
    host_times, direct_times = [], []
    for _ in range(runs):
        host_times.append(timed(host))
        direct_times.append(timed(direct))
    h, d = statistics.median(host_times), statistics.median(direct_times)
    print(f"{name}: host {h:.2f} s, ffmpeg directly {d:.2f} s, ratio {h / d:.3f}", flush=True)
    return h / d


def main() -> int:
    tool, runs = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 3
    with tempfile.TemporaryDirectory(prefix="quenari-bench-media-") as temp:
        folder = Path(temp)
        print(f"making fixtures: {CHAPTERS} chapters of {CHAPTER_SECONDS} s (AAC), a {LONG_WAV_SECONDS} s WAV", flush=True)
        chapters, long_wav = make_fixtures(folder)
        merge = compare(f"merge {CHAPTERS} x {CHAPTER_SECONDS} s into M4B",
                        [tool, "merge", str(folder / "host.m4b"), *map(str, chapters)],
                        direct_merge_command(chapters, folder, folder / "direct.m4b"), runs)
        transcode = compare(f"transcode {LONG_WAV_SECONDS} s WAV to MP3",
                            [tool, "transcode", str(long_wav), str(folder / "host.mp3"), "mp3"],
                            ["ffmpeg", "-y", "-i", f"file:{long_wav}", "-vn", "-c:a", "libmp3lame", "-b:a", "192k",
                             f"file:{folder / 'direct.mp3'}"], runs)
        print(f"ratios: merge {merge:.3f}, transcode {transcode:.3f} (aim: at most 1.1)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
