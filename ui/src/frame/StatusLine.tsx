/**
 * The bottom row of the frame, where the player bar lives, with the status
 * line: the studio's latest progress or outcome.
 */
export function PlayerRow({ status }: { status: string }) {
  return (
    <footer className="player-row">
      <div className="status-line" role="status" aria-live="polite" data-testid="status-line">
        <span className="status-dot" aria-hidden="true" />
        <span className="status-text">{status}</span>
      </div>
    </footer>
  );
}
