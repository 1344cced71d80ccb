import type { ReactNode } from "react";

export interface PlayerBarProps {
  left: ReactNode;
  center: ReactNode;
  right: ReactNode;
  tourTarget?: string;
}

/** The player's frame: controls | centre | actions. */
export function PlayerBar({ left, center, right, tourTarget }: PlayerBarProps) {
  return (
    <footer className="player-bar" data-tour={tourTarget}>
      <div className="player-controls">{left}</div>
      <div className="player-center">{center}</div>
      <div className="player-actions">{right}</div>
    </footer>
  );
}
