import { useEffect, useState } from "react";
import type { VoiceInfo } from "../engine/types";
import { engineCrossOrigin } from "../engine/mediaSource";
import { avatarQueue } from "../lib/avatarQueue";

export interface VoiceAvatarProps {
  voice: VoiceInfo | null;
  className?: string;
  fallback?: string;
  throttle?: boolean;
}

function fallbackText(voice: VoiceInfo | null, fallback?: string): string {
  if (fallback) return fallback;
  const name = typeof voice?.name === "string" ? voice.name.trim() : "";
  return name ? name[0].toUpperCase() : "?";
}

/** A voice's image, or its initial; throttled avatars wait their turn in the shared queue. */
export function VoiceAvatar({ voice, className, fallback, throttle = false }: VoiceAvatarProps) {
  const address = typeof voice?.avatar_url === "string" && voice.avatar_url ? voice.avatar_url : "";
  const [failed, setFailed] = useState(false);
  const [src, setSrc] = useState(throttle ? "" : address);
  const [ticket, setTicket] = useState<{ release(): void } | null>(null);

  useEffect(() => {
    setFailed(false);
    if (!address) return;
    if (!throttle) {
      setSrc(address);
      return;
    }
    setSrc("");
    const requested = avatarQueue.request(() => setSrc(address));
    setTicket(requested);
    return () => requested.release();
  }, [address, throttle]);

  const classes = `voice-avatar${className ? ` ${className}` : ""}`;
  if (!address || failed) {
    return (
      <span className={classes} aria-hidden="true">
        {fallbackText(voice, fallback)}
      </span>
    );
  }
  const done = () => ticket?.release();
  return (
    <span className={classes} aria-hidden="true">
      {src ? (
        <img
          src={src}
          crossOrigin={engineCrossOrigin(src)}
          alt=""
          decoding="async"
          loading={throttle ? "eager" : "lazy"}
          {...{ fetchpriority: "low" }}
          onLoad={done}
          onError={() => {
            done();
            setFailed(true);
          }}
        />
      ) : null}
    </span>
  );
}
