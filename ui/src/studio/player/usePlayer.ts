// What the studio asks of the one bottom player, and what it reports back.
import { useCallback, useState } from "react";
import type { AudioItem } from "../../engine/types";

export interface PlayRequest {
  item: AudioItem;
  nonce: number;
}

export type PlayerCommandType = "toggle" | "pause" | "stop";

export interface PlayerCommand {
  type: PlayerCommandType;
  nonce: number;
}

export interface PlaybackState {
  itemId: string | null;
  playing: boolean;
}

const PREVIEW_PREFIX = "preview-";

export function usePlayer() {
  const [playRequest, setPlayRequest] = useState<PlayRequest | null>(null);
  const [playerCommand, setPlayerCommand] = useState<PlayerCommand | null>(null);
  const [playback, setPlayback] = useState<PlaybackState>({ itemId: null, playing: false });
  const [playingPreviewKey, setPlayingPreviewKey] = useState<string | null>(null);

  /** Plays the item; `nonce` defaults to now (a new nonce plays an equal request again). */
  const play = useCallback((item: AudioItem, nonce: number = Date.now()) => setPlayRequest({ item, nonce }), []);
  const command = useCallback((type: PlayerCommandType) => setPlayerCommand({ type, nonce: Date.now() }), []);

  const onPlaybackChange = useCallback((item: AudioItem | null, playing: boolean) => {
    setPlayback({ itemId: item?.id ?? null, playing });
    const previewing = playing && !!item && item.id.startsWith(PREVIEW_PREFIX);
    setPlayingPreviewKey(previewing ? `${item.engine}:${item.voice}` : null);
  }, []);

  return { playRequest, playerCommand, playback, playingPreviewKey, play, command, onPlaybackChange };
}

export type PlayerState = ReturnType<typeof usePlayer>;
