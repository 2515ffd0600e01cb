import {
  ArrowRight,
  ChevronRight,
  Download,
  Folder,
  LoaderCircle,
  Monitor,
  Plus,
  ShieldCheck,
  SlidersHorizontal,
} from "lucide-react";
import { baseName } from "../../lib/format";
import type { Preset, Settings, StartupData } from "../../lib/records";
import { LocationButton } from "./location-button";

/** Recent folders the start page offers. */
const recentShown = 3;

interface StartPageProps {
  startup: StartupData | undefined;
  settings: Settings | undefined;
  folder: string;
  mode: string;
  working: boolean;
  onChooseFolder: (folder: string) => void;
  onChooseOtherFolder: () => void;
  onChooseMode: (mode: string) => void;
  onRecentFolder: (folder: string) => void;
  onPreview: () => void;
  onNewPreset: () => void;
  onEditPreset: (preset: Preset) => void;
}

export function StartPage({
  startup,
  settings,
  folder,
  mode,
  working,
  onChooseFolder,
  onChooseOtherFolder,
  onChooseMode,
  onRecentFolder,
  onPreview,
  onNewPreset,
  onEditPreset,
}: StartPageProps) {
  const presets = settings?.presets ?? [];
  const recent = (settings?.recent ?? []).slice(0, recentShown);
  const isDownloads = startup !== undefined && folder === startup.downloads;
  const isDesktop = startup !== undefined && folder === startup.desktop;

  return (
    <>
      <div className="home-heading">
        <h1>Organize a folder</h1>
        <p>Choose a folder, review the moves, then zelk files away.</p>
      </div>

      <section>
        <div className="section-title">
          <h2>Folder</h2>
        </div>
        <div className="location-grid">
          <LocationButton
            icon={<Download size={18} />}
            label="Downloads"
            chosen={isDownloads}
            disabled={startup === undefined || working}
            onClick={() => startup && onChooseFolder(startup.downloads)}
          />
          <LocationButton
            icon={<Monitor size={18} />}
            label="Desktop"
            chosen={isDesktop}
            disabled={startup === undefined || working}
            onClick={() => startup && onChooseFolder(startup.desktop)}
          />
          <LocationButton
            icon={<Plus size={18} />}
            label="Another folder"
            chosen={folder !== "" && !isDownloads && !isDesktop}
            disabled={working}
            onClick={onChooseOtherFolder}
          />
        </div>
        <div className="source-line">
          <Folder size={15} />
          {folder === "" ? <span>Finding your folders…</span> : <span title={folder}>{folder}</span>}
          <button type="button" className="text-button" disabled={working} onClick={onChooseOtherFolder}>
            Change
          </button>
        </div>
      </section>

      <div className="mode-panel">
        <div className="mode-label">
          <div>
            <h2>Sort by</h2>
            <p>Existing folders stay put.</p>
          </div>
        </div>
        <label htmlFor="mode" className="sr-only">
          Sorting mode
        </label>
        <select
          id="mode"
          value={mode}
          disabled={working}
          onChange={(event) => onChooseMode(event.target.value)}
        >
          <option value="quick">Quick tidy · by file type</option>
          {presets.map((preset) => (
            <option key={preset.id} value={preset.id}>
              {preset.name}
            </option>
          ))}
        </select>
      </div>

      <div className="start-action">
        <span>
          <ShieldCheck size={15} />
          Preview first. Nothing moves until you confirm.
        </span>
        <button
          type="button"
          className="primary"
          disabled={startup === undefined || working}
          onClick={onPreview}
        >
          {working ? (
            <>
              <LoaderCircle size={18} className="spin" />
              Discovering files…
            </>
          ) : (
            <>
              {isDownloads ? "Organize Downloads" : "Preview organization"}
              <ArrowRight size={18} />
            </>
          )}
        </button>
      </div>

      <div className="lower-grid">
        <section>
          <div className="section-title">
            <h2>Presets</h2>
            <button type="button" className="text-button" disabled={working} onClick={onNewPreset}>
              Create a preset
              <Plus size={14} />
            </button>
          </div>
          {presets.length > 0 ? (
            <div className="preset-list">
              {presets.map((preset) => (
                <button
                  type="button"
                  key={preset.id}
                  className="preset-link"
                  disabled={working}
                  onClick={() => onEditPreset(preset)}
                >
                  <SlidersHorizontal size={16} />
                  <span>{preset.name}</span>
                  <ChevronRight size={16} />
                </button>
              ))}
            </div>
          ) : (
            <p className="muted">No saved presets.</p>
          )}
        </section>
        <section>
          <h2>Recent locations</h2>
          {recent.length > 0 ? (
            recent.map((path, i) => (
              <button
                type="button"
                key={`${i}:${path}`}
                className="recent"
                title={path}
                disabled={working}
                onClick={() => onRecentFolder(path)}
              >
                <Folder size={15} />
                <span>{baseName(path)}</span>
                <ArrowRight size={14} />
              </button>
            ))
          ) : (
            <p className="muted">No recent folders.</p>
          )}
        </section>
      </div>
    </>
  );
}
