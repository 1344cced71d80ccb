import type { CSSProperties, RefObject } from "react";
import { barGlow } from "../../lib/player/waveform";

export interface WaveformViewProps {
  bars: readonly number[];
  /** 0..1 */
  progress: number;
  duration: number;
  displayedTime: number;
  waveformRef: RefObject<HTMLDivElement>;
  onPointerDown: (clientX: number) => void;
  onKeySeek: (direction: "backward" | "forward") => void;
  /** An item is loaded: the waveform takes focus. */
  active: boolean;
}

/** The clickable waveform: bars brighten around the play head; arrow keys seek. */
export function WaveformView({ bars, progress, duration, displayedTime, waveformRef, onPointerDown, onKeySeek, active }: WaveformViewProps) {
  return (
    <div
      ref={waveformRef}
      className="waveform"
      role="slider"
      aria-label="Playback waveform seek"
      aria-valuemin={0}
      aria-valuemax={duration}
      aria-valuenow={displayedTime}
      aria-valuetext={`${displayedTime.toFixed(2)} seconds`}
      tabIndex={active ? 0 : -1}
      onPointerDown={(event) => onPointerDown(event.clientX)}
      onKeyDown={(event) => {
        if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
        event.preventDefault();
        onKeySeek(event.key === "ArrowLeft" ? "backward" : "forward");
      }}
    >
      {bars.map((value, index) => {
        const { position, glow } = barGlow(index, bars.length, progress);
        const style: CSSProperties = {
          height: `${8 + value * 34}px`,
          filter: glow > 0 ? `brightness(${1 + glow * 1.65})` : undefined,
          boxShadow: glow > 0 ? `0 0 ${glow * 18}px rgba(255, 255, 255, ${0.18 + glow * 0.48})` : undefined,
        };
        return <span key={index} className={position <= progress ? "waveform-bar played" : "waveform-bar"} style={style} />;
      })}
      {bars.length > 0 ? <span className="waveform-light" style={{ left: `${progress * 100}%` }} aria-hidden="true" /> : null}
    </div>
  );
}
