import { LoaderCircle } from "lucide-react";

export function ShutdownOverlay() {
  return (
    <div className="shutdown-overlay" role="alertdialog" aria-busy="true" aria-live="assertive" aria-label="Shutting down Quenari">
      <div className="shutdown-card">
        <LoaderCircle className="spin" size={30} aria-hidden="true" />
        <h2>Shutting down Quenari</h2>
        <p>Stopping the local runtime and closing the app...</p>
        <div className="shutdown-dots" aria-hidden="true">
          <span />
          <span />
          <span />
        </div>
      </div>
    </div>
  );
}
