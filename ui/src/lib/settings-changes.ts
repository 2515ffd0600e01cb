import type { Preset, Settings } from "./records";

/** Recent folders the page keeps; the start page shows the first three. */
export const recentLimit = 8;

/** The settings with `folder` first among the recent folders. */
export function withRecentFolder(settings: Settings, folder: string): Settings {
  const recent = [folder, ...settings.recent.filter((path) => path !== folder)];
  return { ...settings, recent: recent.slice(0, recentLimit) };
}

/** The settings with `draft` saved: it replaces its earlier version and goes last. */
export function withPresetSaved(settings: Settings, draft: Preset): Settings {
  return {
    ...settings,
    presets: [...settings.presets.filter((preset) => preset.id !== draft.id), draft],
  };
}

/** The settings without the preset `id`; a default naming it falls back to the quick tidy. */
export function withPresetDeleted(settings: Settings, id: string): Settings {
  return {
    ...settings,
    presets: settings.presets.filter((preset) => preset.id !== id),
    defaultMode: settings.defaultMode === id ? "quick" : settings.defaultMode,
  };
}
