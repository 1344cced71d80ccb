import { Keyboard } from "lucide-react";
import { navPages, pageShortcutLabels } from "../lib/vocabulary";
import type { KeyboardShortcutsDialogProps } from "../studio/contract";
import { Modal } from "./Modal";

const sections: { title: string; rows: [keys: string, action: string][] }[] = [
  { title: "Navigation", rows: navPages.map((page) => [pageShortcutLabels[page.id], page.label]) },
  {
    title: "Shell",
    rows: [
      ["Ctrl+M", "Open the Model Manager"],
      ["Ctrl+Shift+?", "Open keyboard shortcuts"],
      ["Ctrl+Q", "Quit Quenari"],
    ],
  },
  {
    title: "Playback",
    rows: [
      ["Space", "Play or pause the bottom player"],
      ["Ctrl+.", "Stop playback"],
    ],
  },
  {
    title: "Select & Read (works from other apps)",
    rows: [
      ["Ctrl+Alt+S", "Read selected text with the current voice"],
      ["Ctrl+Alt+W", "Stop Select & Read"],
    ],
  },
];

export function KeyboardShortcutsDialog({ onClose }: KeyboardShortcutsDialogProps) {
  return (
    <Modal
      title="Keyboard Shortcuts"
      icon={<Keyboard size={18} />}
      subtitle="Desktop navigation and playback commands for Quenari."
      onClose={onClose}
      className="shortcuts-dialog"
    >
      {sections.map((section) => (
        <section key={section.title} className="shortcuts-section">
          <h3>{section.title}</h3>
          <ul>
            {section.rows.map(([keys, action]) => (
              <li key={`${keys}-${action}`}>
                <span>{action}</span>
                <kbd>{keys}</kbd>
              </li>
            ))}
          </ul>
        </section>
      ))}
    </Modal>
  );
}
