// What the studio asks of the one bottom player, and what it reports back.
import { useCallback, useRef, useState } from "react";
import type { AudioItem } from "../../engine/types";

export interface PlayRequest {
  item: AudioItem;
  nonce: number;
  /**
   * When it was asked for among the player's requests and commands (one count for both). The two reach
   * the player through renders that need not come in the order they were asked for: a play request
   * flushed at once overtakes a command still waiting for its render.
   */
  order?: number;
}

export type PlayerCommandType = "toggle" | "pause" | "stop";

export interface PlayerCommand {
  type: PlayerCommandType;
  nonce: number;
  /** As a play request's: a command asked for before the latest play request is overtaken by it. */
  order?: number;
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
  const asked = useRef(0);

  /** Plays the item; `nonce` defaults to now (a new nonce plays an equal request again). */
  const play = useCallback(
    (item: AudioItem, nonce: number = Date.now()) => setPlayRequest({ item, nonce, order: (asked.current += 1) }),
    [],
  );
  const command = useCallback(
    (type: PlayerCommandType) => setPlayerCommand({ type, nonce: Date.now(), order: (asked.current += 1) }),
    [],
  );

  const onPlaybackChange = useCallback((item: AudioItem | null, playing: boolean) => {
    setPlayback({ itemId: item?.id ?? null, playing });
    const previewing = playing && !!item && item.id.startsWith(PREVIEW_PREFIX);
    setPlayingPreviewKey(previewing ? `${item.engine}:${item.voice}` : null);
  }, []);

  return { playRequest, playerCommand, playback, playingPreviewKey, play, command, onPlaybackChange };
}

export type PlayerState = ReturnType<typeof usePlayer>;
