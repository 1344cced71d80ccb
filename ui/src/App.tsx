import { useEffect, useState } from "react";
import { invoke, isDesktopApp } from "./host/core";
import { getSplash } from "./lib/splash";

interface AppProps {
  windowLabel: string | null;
}

export function App({ windowLabel }: AppProps) {
  const [version, setVersion] = useState<string | null>(null);

  useEffect(() => {
    // Nothing to start yet in this shell: the workspace is ready once it has rendered.
    if (windowLabel !== "select-read-notch") getSplash()?.hide();
  }, [windowLabel]);

  useEffect(() => {
    if (!isDesktopApp()) return;
    invoke<string>("plugin:app|version")
      .then(setVersion)
      .catch(() => setVersion(null));
  }, []);

  if (windowLabel === "select-read-notch") return null;

  return (
    <main className="app-shell" data-testid="app-shell">
      <h1>Quenari</h1>
      <p className="app-shell-subtitle">Local voice studio</p>
      <p className="app-shell-status" data-testid="host-status">
        {isDesktopApp() ? `Desktop host ${version ?? ""}`.trim() : "Browser preview"}
      </p>
    </main>
  );
}
