import { X } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { Alert } from "../components/alert";
import { BottomNote } from "../components/bottom-note";
import { Notice } from "../components/notice";
import { Toolbar } from "../components/toolbar";
import { callBackend, demoMode, failureText, pickFolder } from "../lib/backend";
import { readyIds, type Filter } from "../lib/plan-view";
import { isUndoPlan, type Plan, type Preset, type Progress, type Settings, type StartupData } from "../lib/records";
import { withPresetDeleted, withPresetSaved, withRecentFolder } from "../lib/settings-changes";
import { ActivityPage } from "../pages/activity/activity-page";
import { runGoesOn } from "../pages/activity/outcome";
import { ForgetConfirmation } from "../pages/history/forget-confirmation";
import type { HistorySession } from "../pages/history/history-entries";
import { HistoryPage } from "../pages/history/history-page";
import { PreviewPage } from "../pages/preview/preview-page";
import { RunConfirmation } from "../pages/preview/run-confirmation";
import { planWording } from "../pages/preview/wording";
import { duplicateDraft, newPresetDraft } from "../pages/rules/drafts";
import { RulesPage } from "../pages/rules/rules-page";
import { SettingsPage } from "../pages/settings/settings-page";
import { StartPage } from "../pages/start/start-page";
import type { Confirmation, PageId } from "./pages";

const firstPollMs = 150;
const nextPollMs = 250;
const retryPollMs = 1000;
const stoppingNotice = "Stopping after the current file. Please keep Zelk open.";

/** The whole interface: the frame, its state, and the page shown in it. */
export function App() {
  const [startup, setStartup] = useState<StartupData>();
  const [settings, setSettings] = useState<Settings>();
  const [page, setPage] = useState<PageId>("start");
  const [folder, setFolder] = useState("");
  const [mode, setMode] = useState("quick");
  const [plan, setPlan] = useState<Plan>();
  const [selection, setSelection] = useState<ReadonlySet<number>>(() => new Set());
  const [filter, setFilter] = useState<Filter>("All");
  const [search, setSearch] = useState("");
  const [firstRow, setFirstRow] = useState(0);
  const [working, setWorking] = useState(false);
  const [alert, setAlert] = useState("");
  const [notice, setNotice] = useState("");
  const [draft, setDraft] = useState<Preset>();
  const [progress, setProgress] = useState<Progress>();
  const [sessions, setSessions] = useState<HistorySession[]>([]);
  // A large history takes the core a while to read back.
  const [loadingHistory, setLoadingHistory] = useState(false);
  const [confirmation, setConfirmation] = useState<Confirmation>();

  const dialogRef = useRef<HTMLDialogElement>(null);
  const mainRef = useRef<HTMLElement>(null);
  // The page as the latest action set it, read by actions that finish after
  // an await, so that a page change is noticed in the step that makes it.
  const pageRef = useRef<PageId>("start");
  const bootstrapped = useRef(false);
  // Set by a started run until a poll sees it over: only a run is polled and
  // shown as running, not the undo preview or history load that its finished
  // page may start (those set `working` too, and the outcome stays shown).
  const [followingRun, setFollowingRun] = useState(false);
  // Whether the run followed restores a session: its plan says so, or, for a
  // run found going on at load, with no plan held, its phase.
  const [undoRun, setUndoRun] = useState(false);

  /**
   * Shows a page. A real change clears the alert and the notice that were
   * showing; one set in the same step as the change stays for the new page.
   */
  const showPage = useCallback((next: PageId) => {
    if (pageRef.current === next) return;
    pageRef.current = next;
    setPage(next);
    setAlert("");
    setNotice("");
  }, []);

  /** Runs a user action; its failure, word for word, goes into the alert. */
  const guarded = useCallback(async (action: () => Promise<void>) => {
    setAlert("");
    try {
      await action();
    } catch (failure) {
      setAlert(failureText(failure));
    }
  }, []);

  /** Sends the whole settings; they are adopted only once the core accepts them. */
  const saveSettings = useCallback(async (next: Settings) => {
    await callBackend("save_settings", { settings: next });
    setSettings(next);
  }, []);

  // Start-up: one bootstrap, outside guarded (nothing retries it), after a
  // look at the core's progress. A page loaded again while a run goes on
  // (after its web process stopped, say) follows that run as the page that
  // started it did, with its progress and "Stop safely", and offers nothing
  // else meanwhile. The progress is asked first, so that its answer comes
  // before the start page can be used; the start-up notice, which points to
  // the history, is not shown over the run, as any page change would clear it.
  useEffect(() => {
    if (bootstrapped.current) return;
    bootstrapped.current = true;
    let runFound = false;
    callBackend("progress").then(
      (snapshot) => {
        if (!runGoesOn(snapshot)) return;
        runFound = true;
        setProgress(snapshot);
        setUndoRun(snapshot.phase === "undoing");
        setFollowingRun(true);
        setWorking(true);
        showPage("activity");
      },
      // Without an answer the page starts as it would with no run: the
      // core refuses every other operation meanwhile, with its own text.
      () => {},
    );
    callBackend("bootstrap").then(
      (data) => {
        setStartup(data);
        setSettings(data.settings);
        setFolder(data.downloads);
        setMode(data.settings.defaultMode);
        if (data.interrupted && !runFound) {
          setNotice(
            `${data.interrupted} interrupted session(s) found. Open History & undo to review recovered moves.`,
          );
        }
      },
      (failure: unknown) => setAlert(failureText(failure)),
    );
  }, [showPage]);

  const theme = settings?.theme;
  // Set in the same commit as the switch's label, so that no frame shows one
  // theme under the other's label.
  useLayoutEffect(() => {
    document.documentElement.setAttribute("data-theme", theme ?? "light");
  }, [theme]);

  useEffect(() => {
    mainRef.current?.focus();
  }, [page]);

  useEffect(() => {
    const dialog = dialogRef.current;
    if (!dialog) return;
    if (confirmation) {
      if (!dialog.open) dialog.showModal();
      dialog.querySelector<HTMLButtonElement>(".button-row button")?.focus();
    } else if (dialog.open) {
      dialog.close();
    }
  }, [confirmation]);

  // Follows a run: one chain of polls, never two at once, ended by a page
  // change or by the core reporting the run over.
  useEffect(() => {
    if (page !== "activity" || !working || !followingRun) return;
    let over = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const poll = async () => {
      try {
        const snapshot = await callBackend("progress");
        if (over) return;
        setProgress(snapshot);
        if (snapshot.phase === "undoing") setUndoRun(true);
        if (snapshot.busy) {
          timer = setTimeout(poll, nextPollMs);
        } else {
          setFollowingRun(false);
          setWorking(false);
          // Once the run is over there is nothing left to keep open for.
          setNotice((shown) => (shown === stoppingNotice ? "" : shown));
          if (snapshot.error !== "") setAlert(snapshot.error);
        }
      } catch (failure) {
        if (over) return;
        setAlert(`Progress connection interrupted: ${failureText(failure)}. Keep Zelk open; checking again.`);
        timer = setTimeout(poll, retryPollMs);
      }
    };
    timer = setTimeout(poll, firstPollMs);
    return () => {
      over = true;
      clearTimeout(timer);
    };
  }, [page, working, followingRun]);

  // --- Start and preview ---------------------------------------------------

  const chooseFolder = (next: string) => {
    setFolder(next);
    setPlan(undefined);
  };

  const chooseOtherFolder = () =>
    guarded(async () => {
      const chosen = await pickFolder();
      if (chosen) chooseFolder(chosen);
    });

  const showPlan = (next: Plan) => {
    setPlan(next);
    setSelection(new Set(readyIds(next)));
    setFilter("All");
    setSearch("");
    setFirstRow(0);
    showPage("preview");
  };

  const runPreview = () =>
    guarded(async () => {
      setWorking(true);
      setPlan(undefined);
      try {
        const preset = settings?.presets.find((p) => p.id === mode) ?? null;
        showPlan(await callBackend("preview", { source: folder, preset }));
        if (settings) await saveSettings(withRecentFolder(settings, folder));
      } finally {
        setWorking(false);
      }
    });

  const previewUndo = (sessionId: string) =>
    guarded(async () => {
      setWorking(true);
      try {
        showPlan(await callBackend("preview_undo", { sessionId }));
      } finally {
        setWorking(false);
      }
    });

  // A new filter or search starts the table again from its first row.
  const changeFilter = (next: Filter) => {
    if (next === filter) return;
    setFilter(next);
    setFirstRow(0);
  };

  const changeSearch = (next: string) => {
    setSearch(next);
    setFirstRow(0);
  };

  const startRun = (run: Plan) =>
    guarded(async () => {
      setConfirmation(undefined);
      await callBackend("execute", { planId: run.id, included: [...selection] });
      setProgress(undefined);
      setUndoRun(isUndoPlan(run));
      setFollowingRun(true);
      setWorking(true);
      showPage("activity");
    });

  // --- Rules ---------------------------------------------------------------

  const openDraft = (next: Preset) => {
    setDraft(next);
    setPlan(undefined);
    showPage("rules");
  };
  const newPreset = () => openDraft(newPresetDraft());
  const editPreset = (preset: Preset) => openDraft(structuredClone(preset));

  const updateDraft = useCallback(
    (update: (current: Preset) => Preset) => setDraft((current) => current && update(current)),
    [],
  );

  const savePreset = (preset: Preset) =>
    guarded(async () => {
      if (!settings) return;
      await saveSettings(withPresetSaved(settings, preset));
      setMode(preset.id);
      showPage("start");
      setNotice(`“${preset.name}” saved. Preview it against your folder.`);
    });

  const deletePreset = (preset: Preset) =>
    guarded(async () => {
      if (!settings) return;
      await saveSettings(withPresetDeleted(settings, preset.id));
      setMode("quick");
      showPage("start");
    });

  const duplicatePreset = (preset: Preset) => {
    setDraft(duplicateDraft(preset));
    setNotice("Copy created. Save it to keep this new preset.");
  };

  const browseRuleDestination = (ruleIndex: number) =>
    guarded(async () => {
      const chosen = await pickFolder();
      if (!chosen) return;
      updateDraft((current) => ({
        ...current,
        rules: current.rules.map((rule, i) => (i === ruleIndex ? { ...rule, destination: chosen } : rule)),
      }));
    });

  // --- Activity, history and preferences -----------------------------------

  const loadHistory = async () => {
    setLoadingHistory(true);
    try {
      setSessions(await callBackend("history_sessions"));
    } finally {
      setLoadingHistory(false);
    }
  };

  const openHistory = () =>
    guarded(async () => {
      setWorking(true);
      try {
        await loadHistory();
        showPage("history");
      } finally {
        setWorking(false);
      }
    });

  const navigate = (next: PageId) => {
    if (next === "history") void openHistory();
    else showPage(next);
  };

  const stopRun = () =>
    guarded(async () => {
      await callBackend("cancel");
      setNotice(stoppingNotice);
    });

  const forgetSession = (sessionId: string) =>
    guarded(async () => {
      await callBackend("forget_session", { sessionId });
      setConfirmation(undefined);
      await loadHistory();
    });

  const showFolder = (shown: Plan) =>
    guarded(async () => {
      await callBackend("reveal", { path: shown.source });
    });

  const toggleTheme = () =>
    guarded(async () => {
      if (!settings) return;
      await saveSettings({ ...settings, theme: settings.theme === "dark" ? "light" : "dark" });
    });

  const openRules = () => {
    const first = settings?.presets[0];
    if (first) editPreset(first);
    else newPreset();
  };

  const closeDialog = () => setConfirmation(undefined);

  return (
    <div className="shell">
      <a className="skip" href="#main">
        Skip to main content
      </a>
      <div className="workspace">
        <Toolbar
          page={page}
          working={working}
          theme={theme}
          onHome={() => navigate("start")}
          onHistory={() => navigate("history")}
          onRules={openRules}
          onPreferences={() => navigate("settings")}
          onToggleTheme={() => void toggleTheme()}
        />
        {demoMode && <div className="demo">Demo · sample files only</div>}
        <main id="main" ref={mainRef} data-page={page} tabIndex={-1}>
          {alert !== "" && <Alert text={alert} onDismiss={() => setAlert("")} />}
          {notice !== "" && <Notice text={notice} />}
          {/* Polite, and not a second status beside a page's own. */}
          {loadingHistory && (
            <div className="notice" aria-live="polite">
              Loading history…
            </div>
          )}
          {page === "start" && (
            <StartPage
              startup={startup}
              settings={settings}
              folder={folder}
              mode={mode}
              working={working}
              onChooseFolder={chooseFolder}
              onChooseOtherFolder={() => void chooseOtherFolder()}
              onChooseMode={(next) => {
                setMode(next);
                setPlan(undefined);
              }}
              onRecentFolder={setFolder}
              onPreview={() => void runPreview()}
              onNewPreset={newPreset}
              onEditPreset={editPreset}
            />
          )}
          {page === "preview" && plan && (
            <PreviewPage
              plan={plan}
              selection={selection}
              filter={filter}
              search={search}
              firstRow={firstRow}
              working={working}
              onSelectionChange={setSelection}
              onFilterChange={changeFilter}
              onSearchChange={changeSearch}
              onFirstRowChange={setFirstRow}
              onRun={() => setConfirmation({ kind: "move" })}
            />
          )}
          {page === "rules" && draft && (
            <RulesPage
              draft={draft}
              saved={settings?.presets.some((preset) => preset.id === draft.id) ?? false}
              folder={folder}
              onDraftChange={updateDraft}
              onSave={() => void savePreset(draft)}
              onDuplicate={() => duplicatePreset(draft)}
              onDelete={() => void deletePreset(draft)}
              onBrowse={(i) => void browseRuleDestination(i)}
            />
          )}
          {page === "activity" && (
            <ActivityPage
              running={followingRun}
              undo={undoRun}
              progress={progress}
              plan={plan}
              selection={selection}
              onStop={() => void stopRun()}
              onHistory={() => void openHistory()}
              onPreviewUndo={(id) => void previewUndo(id)}
              onHome={() => navigate("start")}
              onShowFolder={() => plan && void showFolder(plan)}
            />
          )}
          {page === "history" && (
            <HistoryPage
              sessions={sessions}
              working={working}
              onRefresh={() => void openHistory()}
              onPreviewUndo={(id) => void previewUndo(id)}
              onForget={(sessionId) => setConfirmation({ kind: "forget", sessionId })}
              onHome={() => navigate("start")}
            />
          )}
          {page === "settings" && settings && (
            <SettingsPage
              settings={settings}
              dataPath={startup?.data_path ?? ""}
              onSave={(next) => void guarded(() => saveSettings(next))}
            />
          )}
        </main>
        <BottomNote working={working} />
      </div>
      {/* Focusable by script only: WebKit would otherwise stop Tab on the
          dialog itself, between its last button and its first. */}
      <dialog
        ref={dialogRef}
        tabIndex={-1}
        aria-labelledby="dialog-title"
        onCancel={(event) => {
          event.preventDefault();
          closeDialog();
        }}
        onClose={closeDialog}
      >
        <button
          type="button"
          className="icon-button close-dialog"
          aria-label="Close confirmation"
          onClick={closeDialog}
        >
          <X size={19} />
        </button>
        {confirmation?.kind === "move" && plan && (
          <RunConfirmation
            wording={planWording(plan)}
            count={selection.size}
            onKeepReviewing={closeDialog}
            onConfirm={() => void startRun(plan)}
          />
        )}
        {confirmation?.kind === "forget" && (
          <ForgetConfirmation
            onKeep={closeDialog}
            onForget={() => void forgetSession(confirmation.sessionId)}
          />
        )}
      </dialog>
    </div>
  );
}
