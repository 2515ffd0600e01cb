import type { Settings, Theme } from "../../lib/records";

/** The platform this page was built for, e.g. "Linux x64". */
const platform = __ZELK_PLATFORM__;

interface SettingsPageProps {
  settings: Settings;
  dataPath: string;
  onSave: (settings: Settings) => void;
}

export function SettingsPage({ settings, dataPath, onSave }: SettingsPageProps) {
  return (
    <>
      <div className="page-heading">
        <div>
          <h1>Preferences</h1>
          <p>No account. No analytics. No file uploads.</p>
        </div>
      </div>

      <div className="settings-panel">
        <h2>Preferences</h2>
        <label>
          Appearance
          <select
            value={settings.theme}
            onChange={(event) => onSave({ ...settings, theme: event.target.value as Theme })}
          >
            <option value="light">Warm paper</option>
            <option value="dark">After hours</option>
          </select>
        </label>
        <label>
          Default sorting mode
          <select
            value={settings.defaultMode}
            onChange={(event) => onSave({ ...settings, defaultMode: event.target.value })}
          >
            <option value="quick">Quick tidy</option>
            {settings.presets.map((preset) => (
              <option key={preset.id} value={preset.id}>
                {preset.name}
              </option>
            ))}
          </select>
        </label>
        <button type="button" onClick={() => onSave({ ...settings, recent: [] })}>
          Clear recent locations
        </button>
      </div>

      <section className="privacy">
        <h2>What Zelk keeps</h2>
        <p>
          Presets, preferences, recent folder locations, and session journals stay on this computer. Journals
          contain full original and destination paths, file sizes, timestamps, file identities, and operation
          results. Zelk does not read file contents.
        </p>
        <p className="path">{dataPath}</p>
        <h2>How undo works</h2>
        <p>
          Zelk restores files only if their identity, size, and modification time still match, and the
          original path is free. Changed or moved files are skipped. Undo is conditional recovery, not a
          backup.
        </p>
        <p>
          You can forget a session in History &amp; undo. This erases its local journal and removes Zelk’s
          ability to undo that session. Files themselves are unaffected.
        </p>
        <h2>{`Release candidate · ${platform}`}</h2>
        <p>
          This build is for local testing. Organizes loose files on the same local volume; it skips links,
          unavailable cloud files, and files that were modified within the last five seconds. Existing folders
          stay in place. Installer and portable editions share local settings.
        </p>
      </section>
    </>
  );
}
