import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { Download, Pause, Play, Square, Volume2, VolumeX } from "lucide-react";
import { backendFetch } from "../../engine/backendFetch";
import { isAbortError } from "../../engine/errors";
import { localBackend } from "../../engine/localBackend";
import type { AudioItem } from "../../engine/types";
import { setMediaSource } from "../../engine/mediaSource";
import { formatClock } from "../../lib/parameters";
import { computeWaveformBars, keySeekFraction, pointerFraction, WaveformCache, wavWaveformBars } from "../../lib/player/waveform";
import { engineDisplayNames } from "../../lib/vocabulary";
import type { AudioPlayerBarProps } from "../../studio/contract";
import { PlayerBar } from "./PlayerBar";
import { WaveformView } from "./WaveformView";
import "./player.css";

type AudioContextClass = typeof AudioContext;

function audioContextClass(): AudioContextClass | undefined {
  const scope = window as unknown as { AudioContext?: AudioContextClass; webkitAudioContext?: AudioContextClass };
  return scope.AudioContext ?? scope.webkitAudioContext;
}

/**
 * Fetches a source and answers its bars: a WAV file's read from its samples, any other file's decoded
 * by the web view (an audio context of its own); null when the web view cannot decode it.
 */
async function loadBars(url: string): Promise<number[] | null> {
  const response = await backendFetch(url);
  if (!response.ok) throw new Error(`Audio request failed (${response.status})`);
  const bytes = await response.arrayBuffer();
  const read = wavWaveformBars(bytes);
  if (read) return read;
  const Context = audioContextClass();
  if (!Context) return null;
  const context = new Context();
  try {
    const decoded = await context.decodeAudioData(bytes.slice(0));
    return computeWaveformBars(decoded.getChannelData(0));
  } finally {
    void context.close().catch(() => undefined);
  }
}

/**
 * Gives up an element's source, and with it the web view's media pipeline and its hold on the sound
 * device. Done when the player is stopped (as a reading also does when it starts), so that the next
 * source does not first wait for the last one's pipeline to be torn down, which takes tens of
 * milliseconds on a busy machine; the player keeps its item and loads the source again when it is
 * played or sought. (A source played to its end keeps it: a seek to the end while paused ends it too.)
 */
function releaseSource(audio: HTMLAudioElement) {
  if (!audio.hasAttribute("src")) return;
  audio.removeAttribute("src");
  audio.load();
}

/** Why the loaded source cannot be played: its file is gone, or the web view could not play it. */
type SourceProblem = "gone" | "unplayable";

const sourceProblemText: Record<SourceProblem, string> = {
  gone: "This audio file no longer exists. It may have been removed with the generated audio.",
  unplayable: "This audio could not be played.",
};

/** Why the web view refused to play a source (a play interrupted by a pause or a new source is no refusal). */
function playRefusalText(error: unknown): string {
  return error instanceof DOMException && error.name === "NotAllowedError"
    ? "The web view did not allow this audio to play."
    : sourceProblemText.unplayable;
}

/** The one bottom player of the studio, with its waveform and the status line. */
export function AudioPlayerBar(props: AudioPlayerBarProps) {
  const { command, playRequest, status, onExport, onSourceGone } = props;
  const { onPlaybackChange, onPlaybackProgress, onPlaybackEnded, onPlaybackStarted, onPlaybackFailed } = props;
  const audioRef = useRef<HTMLAudioElement>(null);
  const waveformRef = useRef<HTMLDivElement>(null);
  const volumeRef = useRef<HTMLDivElement>(null);
  const cache = useRef(new WaveformCache());
  const [item, setItem] = useState<AudioItem | null>(null);
  const [sourceUrl, setSourceUrl] = useState("");
  // The source whose first data the element has (its bars are read only then).
  const [loadedUrl, setLoadedUrl] = useState("");
  const [playing, setPlaying] = useState(false);
  const [duration, setDuration] = useState(0);
  const [currentTime, setCurrentTime] = useState(0);
  const [volume, setVolume] = useState(0.9);
  const [bars, setBars] = useState<number[]>([]);
  const [volumeOpen, setVolumeOpen] = useState(false);
  const [scrubbing, setScrubbing] = useState(false);
  const [scrubFraction, setScrubFraction] = useState(0);
  const [sourceProblem, setSourceProblem] = useState<SourceProblem | null>(null);
  const scrubRef = useRef({ scrubbing: false, fraction: 0 });
  const callbacks = useRef({ onPlaybackChange, onPlaybackProgress, onPlaybackEnded, onPlaybackStarted, onPlaybackFailed, onSourceGone });
  callbacks.current = { onPlaybackChange, onPlaybackProgress, onPlaybackEnded, onPlaybackStarted, onPlaybackFailed, onSourceGone };
  // The item whose source the element has: set with the source itself, so that the element's events
  // are told of the right item even before the render that shows it.
  const itemRef = useRef<AudioItem | null>(null);
  const sourceRef = useRef("");
  // The order of the latest play request applied: a command asked for before it is overtaken by it.
  const lastPlayOrder = useRef(0);
  // Only the latest play attempt's outcome counts.
  const playAttempt = useRef(0);

  /** Loads the item's source again into an element that gave it up; answers whether it had to. */
  const reattach = useCallback((audio: HTMLAudioElement) => {
    if (audio.hasAttribute("src") || !sourceRef.current) return false;
    setMediaSource(audio, sourceRef.current);
    return true;
  }, []);

  const startPlay = useCallback(async () => {
    const audio = audioRef.current;
    const current = itemRef.current;
    if (!audio) return;
    reattach(audio);
    const attempt = (playAttempt.current += 1);
    try {
      await audio.play();
      if (attempt === playAttempt.current) setPlaying(true);
    } catch (error) {
      if (attempt !== playAttempt.current) return;
      setPlaying(false);
      // A play interrupted by a pause or a new source was asked for; any other refusal is told.
      if (current && !isAbortError(error)) callbacks.current.onPlaybackFailed?.(current, playRefusalText(error));
    }
  }, [reattach]);

  // A new play request loads its item (or restarts the same source) and plays it, in the same turn
  // as the render that brought it, not after the next paint: the sound starts that much sooner.
  useLayoutEffect(() => {
    if (!playRequest) return;
    const audio = audioRef.current;
    const url = localBackend.audioUrl(playRequest.item);
    lastPlayOrder.current = playRequest.order ?? lastPlayOrder.current;
    itemRef.current = playRequest.item;
    setItem(playRequest.item);
    setCurrentTime(0);
    setScrubFraction(0);
    setSourceProblem(null);
    if (audio && audio.getAttribute("src") === url && !audio.error) {
      audio.currentTime = 0;
    } else {
      // A new source starts without the last one's length; one that failed or was given up is loaded afresh.
      if (url !== sourceRef.current) setBars(cache.current.get(url) ?? []);
      sourceRef.current = url;
      setSourceUrl(url);
      setDuration(0);
      if (audio) setMediaSource(audio, url);
    }
    void startPlay();
  }, [playRequest, startPlay]);

  // A source that fails to load shows no bars and says why; one whose file is gone is reported.
  const onSourceError = (audio: HTMLAudioElement) => {
    const url = sourceRef.current;
    const current = itemRef.current;
    if (!audio.error || !current || audio.getAttribute("src") !== url) return;
    setPlaying(false);
    setDuration(0);
    setBars([]);
    setSourceProblem("unplayable");
    callbacks.current.onPlaybackFailed?.(current, sourceProblemText.unplayable);
    void localBackend.generatedAudioExists(current).then((exists) => {
      if (exists !== false || sourceRef.current !== url) return;
      setSourceProblem("gone");
      callbacks.current.onSourceGone?.(current);
    });
  };

  useEffect(() => {
    if (!command) return;
    const audio = audioRef.current;
    if (!audio) return;
    // Asked for before the play request now applied: that request has overtaken it (a stop made as a
    // reading starts must not silence the reading's first chunk because its render came later).
    if (command.order !== undefined && command.order < lastPlayOrder.current) return;
    if (command.type === "toggle") {
      if (audio.paused) void startPlay();
      else {
        audio.pause();
        setPlaying(false);
      }
      return;
    }
    audio.pause();
    setPlaying(false);
    if (command.type === "stop") {
      releaseSource(audio);
      setCurrentTime(0);
    }
  }, [command, startPlay]);

  useEffect(() => {
    callbacks.current.onPlaybackChange(item, playing);
  }, [item, playing]);

  useEffect(() => {
    if (audioRef.current) audioRef.current.volume = volume;
  }, [volume]);

  // Waveform bars of the source: cached per URL; a late result never replaces a newer source's bars.
  // A source not seen before is read once the element has its first data: read alongside, its
  // download would hold up the start of playback.
  useEffect(() => {
    if (!sourceUrl) return;
    const cached = cache.current.get(sourceUrl);
    if (cached) {
      setBars(cached);
      return;
    }
    if (loadedUrl !== sourceUrl) return;
    let cancelled = false;
    loadBars(sourceUrl).then(
      (computed) => {
        if (!computed) return;
        cache.current.set(sourceUrl, computed);
        if (!cancelled) setBars(computed);
      },
      () => {
        if (!cancelled) setBars([]);
      },
    );
    return () => {
      cancelled = true;
    };
  }, [sourceUrl, loadedUrl]);

  // While playing, the time display follows animation frames.
  useEffect(() => {
    if (!playing || scrubbing) return;
    let frame = 0;
    const tick = () => {
      if (audioRef.current) setCurrentTime(audioRef.current.currentTime);
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [playing, scrubbing]);

  const seekTo = useCallback(
    (fraction: number) => {
      const audio = audioRef.current;
      if (!audio || !(duration > 0)) return;
      const time = duration * fraction;
      if (reattach(audio)) {
        const url = sourceRef.current;
        const seekWhenLoaded = () => {
          if (audio.getAttribute("src") === url) audio.currentTime = time;
        };
        audio.addEventListener("loadedmetadata", seekWhenLoaded, { once: true });
      } else {
        audio.currentTime = time;
      }
      setCurrentTime(time);
    },
    [duration, reattach],
  );

  const setScrub = (on: boolean, fraction: number) => {
    scrubRef.current = { scrubbing: on, fraction };
    setScrubbing(on);
    setScrubFraction(fraction);
  };

  const onWaveformPointerDown = (clientX: number) => {
    const rect = waveformRef.current?.getBoundingClientRect();
    if (!rect || !(duration > 0)) return;
    setScrub(true, pointerFraction(clientX, rect.left, rect.width));
  };

  useEffect(() => {
    if (!scrubbing) return;
    const onMove = (event: PointerEvent) => {
      const rect = waveformRef.current?.getBoundingClientRect();
      if (rect && scrubRef.current.scrubbing) setScrub(true, pointerFraction(event.clientX, rect.left, rect.width));
    };
    const onUp = () => {
      if (!scrubRef.current.scrubbing) return;
      const { fraction } = scrubRef.current;
      setScrub(false, fraction);
      seekTo(fraction);
    };
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onUp);
    return () => {
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", onUp);
    };
  }, [scrubbing, seekTo]);

  useEffect(() => {
    if (!volumeOpen) return;
    const onDown = (event: PointerEvent) => {
      if (!volumeRef.current?.contains(event.target as Node)) setVolumeOpen(false);
    };
    window.addEventListener("pointerdown", onDown);
    return () => window.removeEventListener("pointerdown", onDown);
  }, [volumeOpen]);

  const progress = scrubbing ? scrubFraction : duration > 0 ? currentTime / duration : 0;
  const displayedTime = duration > 0 ? (scrubbing ? scrubFraction * duration : currentTime) : 0;

  const togglePlay = () => {
    const audio = audioRef.current;
    if (!audio || !sourceUrl) return;
    if (audio.paused) void startPlay();
    else {
      audio.pause();
      setPlaying(false);
    }
  };

  const stop = () => {
    const audio = audioRef.current;
    if (!audio) return;
    audio.pause();
    releaseSource(audio);
    setCurrentTime(0);
    setPlaying(false);
  };

  const reportProgress = (audio: HTMLAudioElement) => {
    const current = itemRef.current;
    if (!current) return;
    const total = Number.isFinite(audio.duration) && audio.duration > 0 ? audio.duration : duration;
    callbacks.current.onPlaybackProgress(current, total > 0 ? audio.currentTime / total : 0);
  };

  const left = (
    <>
      <button
        type="button"
        className="player-play"
        aria-label={playing ? "Pause" : "Play"}
        disabled={!item}
        onClick={togglePlay}
      >
        {playing ? <Pause size={18} /> : <Play size={18} />}
      </button>
      <button type="button" className="player-stop" aria-label="Stop" disabled={!item} onClick={stop}>
        <Square size={13} />
      </button>
    </>
  );

  const center = item ? (
    <div className="player-track">
      <div className="player-waveform-row" title={`${engineDisplayNames[item.engine] ?? item.engine} · ${item.voice_name || item.voice}`}>
        <span className="player-time">{formatClock(displayedTime)}</span>
        {sourceProblem ? (
          <p className="player-source-problem" role="alert" title={sourceProblemText[sourceProblem]}>
            {sourceProblemText[sourceProblem]}
          </p>
        ) : (
          <WaveformView
            bars={bars}
            progress={progress}
            duration={duration}
            displayedTime={displayedTime}
            waveformRef={waveformRef}
            onPointerDown={onWaveformPointerDown}
            onKeySeek={(direction) => duration > 0 && seekTo(keySeekFraction(progress, duration, direction))}
            active
          />
        )}
        <span className="player-time">{duration > 0 ? formatClock(duration) : "0:00"}</span>
      </div>
      <input
        className="player-seek"
        type="range"
        aria-label="Seek"
        min={0}
        max={duration || 0}
        step={0.01}
        value={displayedTime}
        disabled={!(duration > 0)}
        onChange={(event) => setScrub(true, Number(event.target.value) / duration)}
        onPointerUp={(event) => {
          const fraction = Math.min(1, Math.max(0, Number(event.currentTarget.value) / duration));
          setScrub(false, fraction);
          seekTo(fraction);
        }}
      />
    </div>
  ) : (
    <div className="player-track-empty" aria-hidden="true" />
  );

  const right = (
    <>
      <div className="status-line" role="status" aria-live="polite" data-testid="status-line">
        <span className="status-dot" aria-hidden="true" />
        <span className="status-text" title={status}>{status}</span>
      </div>
      <div className="player-volume" ref={volumeRef}>
        <button
          type="button"
          className="player-icon-button"
          aria-label="Volume"
          title="Adjust volume"
          disabled={!item}
          onClick={() => setVolumeOpen(!volumeOpen)}
        >
          {volume === 0 ? <VolumeX size={16} /> : <Volume2 size={16} />}
        </button>
        {volumeOpen ? (
          <div className="player-volume-popover">
            <input
              type="range"
              aria-label="Volume"
              min={0}
              max={1}
              step={0.01}
              value={volume}
              onChange={(event) => setVolume(Number(event.target.value))}
            />
          </div>
        ) : null}
      </div>
      <button
        type="button"
        className="player-icon-button"
        aria-label="Export"
        title="Export current track"
        disabled={!item}
        onClick={() => item && onExport(item)}
      >
        <Download size={16} />
      </button>
    </>
  );

  return (
    <>
      <PlayerBar left={left} center={center} right={right} tourTarget="player" />
      <audio
        ref={audioRef}
        preload="auto"
        hidden
        onPlay={() => setPlaying(true)}
        onPlaying={() => {
          if (itemRef.current) callbacks.current.onPlaybackStarted?.(itemRef.current);
        }}
        onPause={() => setPlaying(false)}
        onError={(event) => onSourceError(event.currentTarget)}
        onLoadedData={(event) => setLoadedUrl(event.currentTarget.getAttribute("src") ?? "")}
        onDurationChange={(event) => {
          // A source given up keeps the length it had.
          if (!event.currentTarget.hasAttribute("src")) return;
          const value = event.currentTarget.duration;
          setDuration(Number.isFinite(value) && value > 0 ? value : 0);
        }}
        onTimeUpdate={(event) => {
          const audio = event.currentTarget;
          if (!audio.hasAttribute("src")) return;
          if (!scrubRef.current.scrubbing && audio.paused) setCurrentTime(audio.currentTime);
          reportProgress(audio);
        }}
        onEnded={() => {
          setPlaying(false);
          const current = itemRef.current;
          if (!current) return;
          callbacks.current.onPlaybackProgress(current, 1);
          callbacks.current.onPlaybackEnded(current);
        }}
      />
    </>
  );
}
