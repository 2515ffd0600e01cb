import { Layers, Moon, SlidersVertical, Sun } from "lucide-react";
import type { PageId } from "../app/pages";
import type { Theme } from "../lib/records";

interface ToolbarProps {
  page: PageId;
  working: boolean;
  /** Absent until the settings are known; the theme switch waits for them. */
  theme: Theme | undefined;
  onHome: () => void;
  onHistory: () => void;
  onRules: () => void;
  onPreferences: () => void;
  onToggleTheme: () => void;
}

export function Toolbar({
  page,
  working,
  theme,
  onHome,
  onHistory,
  onRules,
  onPreferences,
  onToggleTheme,
}: ToolbarProps) {
  const dark = theme === "dark";
  return (
    <header className="toolbar">
      <button type="button" className="brand" aria-label="Zelk home" disabled={working} onClick={onHome}>
        <Layers size={20} />
        Zelk
      </button>
      <nav aria-label="Main navigation">
        {(
          [
            ["start", "Organize", "Organize", onHome],
            ["history", "History & undo", "History", onHistory],
            ["rules", "Custom sorting", "Rules", onRules],
          ] as const
        ).map(([id, label, text, onClick]) => (
          <button
            type="button"
            key={id}
            className={page === id ? "active" : undefined}
            aria-label={label}
            disabled={working}
            onClick={onClick}
          >
            {text}
          </button>
        ))}
      </nav>
      <button
        type="button"
        className="icon-button"
        aria-label="Privacy & preferences"
        title="Preferences"
        disabled={working}
        onClick={onPreferences}
      >
        <SlidersVertical size={17} />
      </button>
      <button
        type="button"
        className="icon-button"
        aria-label={dark ? "Use light theme" : "Use dark theme"}
        disabled={working || theme === undefined}
        onClick={onToggleTheme}
      >
        {dark ? <Sun size={17} /> : <Moon size={17} />}
      </button>
    </header>
  );
}
