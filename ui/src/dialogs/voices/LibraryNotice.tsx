import { AlertTriangle } from "lucide-react";

/** The engine's word on a voice library file it could not read: where its copy is, or why changes are refused. */
export function LibraryNotice({ text }: { text: string | null }) {
  if (!text) return null;
  return (
    <div className="vp-library-notice" role="alert">
      <AlertTriangle size={16} aria-hidden="true" />
      <p>{text}</p>
    </div>
  );
}
