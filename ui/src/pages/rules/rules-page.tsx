import { Check, Copy, Plus, Trash2 } from "lucide-react";
import { useEffect, useRef } from "react";
import type { Preset, Rule } from "../../lib/records";
import { newRule, swapped } from "./drafts";
import { RuleCard } from "./rule-card";

interface RulesPageProps {
  draft: Preset;
  /** Whether a saved preset has the draft's id, so that it can be deleted. */
  saved: boolean;
  /** The start page's folder, where a new rule moves files to. */
  folder: string;
  onDraftChange: (update: (draft: Preset) => Preset) => void;
  onSave: () => void;
  onDuplicate: () => void;
  onDelete: () => void;
  onBrowse: (ruleIndex: number) => void;
}

export function RulesPage({
  draft,
  saved,
  folder,
  onDraftChange,
  onSave,
  onDuplicate,
  onDelete,
  onBrowse,
}: RulesPageProps) {
  const setRules = (rules: (rules: Rule[]) => Rule[]) =>
    onDraftChange((current) => ({ ...current, rules: rules(current.rules) }));

  // A control that moves, is disabled or goes away takes the keyboard focus
  // with it; after such an edit the focus goes where the user is working.
  const pendingFocus = useRef<(() => HTMLElement | null) | null>(null);
  useEffect(() => {
    const find = pendingFocus.current;
    if (!find) return;
    pendingFocus.current = null;
    find()?.focus();
  });
  const focusAfter = (find: () => HTMLElement | null) => {
    pendingFocus.current = find;
  };

  // "Add a rule" keeps the focus while the new rule pushes it down, out of
  // the main region's view: both are brought back into view.
  const addRuleButton = useRef<HTMLButtonElement>(null);
  const scrollPending = useRef(false);
  useEffect(() => {
    if (!scrollPending.current) return;
    scrollPending.current = false;
    const button = addRuleButton.current;
    const rule = button?.previousElementSibling;
    rule?.scrollIntoView({ block: "nearest" });
    button?.scrollIntoView({ block: "nearest" });
  });
  const byLabel = (label: string) => () => document.querySelector<HTMLElement>(`[aria-label="${label}"]`);
  const ruleCount = draft.rules.length;

  const moveRule = (i: number, to: number) => {
    setRules((rules) => swapped(rules, i, to));
    // The moved rule keeps the focus on the same arrow, or on the other one
    // once it has reached the end.
    const n = to + 1;
    const down = to > i;
    const atEnd = down ? n === ruleCount : n === 1;
    const arrow = down === atEnd ? "up" : "down";
    focusAfter(byLabel(`Move rule ${n} ${arrow}`));
  };

  const deleteRule = (i: number) => {
    setRules((rules) => rules.filter((_, j) => j !== i));
    // The next rule, else the one before, else the button that adds one.
    if (ruleCount === 1) focusAfter(() => document.querySelector<HTMLElement>(".add-rule"));
    else focusAfter(byLabel(`Rule ${i + 1 < ruleCount ? i + 1 : i} name`));
  };

  const removeCondition = (i: number, k: number) => {
    const count = draft.rules[i]?.conditions.length ?? 0;
    setRules((rules) =>
      rules.map((rule, j) =>
        j === i ? { ...rule, conditions: rule.conditions.filter((_, c) => c !== k) } : rule,
      ),
    );
    // The next condition's remove button while it can still be used, else
    // "Add condition" of the same rule.
    const left = count - 1;
    if (k < left && left > 1) focusAfter(byLabel(`Remove condition ${k + 1} from rule ${i + 1}`));
    else focusAfter(() => document.querySelectorAll<HTMLElement>(".rule .add-condition")[i] ?? null);
  };

  return (
    <>
      <div className="page-heading">
        <div>
          <h1>Sorting rules</h1>
          <p>First matching rule wins. All conditions in that rule must match.</p>
        </div>
        <button type="button" className="primary" onClick={onSave}>
          Save preset
          <Check size={17} />
        </button>
      </div>

      <div className="preset-header">
        <label>
          Preset name
          <input
            type="text"
            maxLength={120}
            value={draft.name}
            onChange={(event) => {
              const name = event.target.value;
              onDraftChange((current) => ({ ...current, name }));
            }}
          />
        </label>
        <div className="button-row">
          <button type="button" onClick={onDuplicate}>
            <Copy size={16} />
            Duplicate
          </button>
          {saved && (
            <button type="button" onClick={onDelete}>
              <Trash2 size={16} />
              Delete preset
            </button>
          )}
        </div>
      </div>

      {draft.rules.map((rule, i) => (
        <RuleCard
          key={rule.id}
          rule={rule}
          n={i + 1}
          last={i === draft.rules.length - 1}
          onChange={(changed) => setRules((rules) => rules.map((r, j) => (j === i ? changed : r)))}
          onMoveUp={() => moveRule(i, i - 1)}
          onMoveDown={() => moveRule(i, i + 1)}
          onDelete={() => deleteRule(i)}
          onRemoveCondition={(k) => removeCondition(i, k)}
          onBrowse={() => onBrowse(i)}
        />
      ))}

      <button
        type="button"
        className="add-rule"
        ref={addRuleButton}
        onClick={() => {
          setRules((rules) => [...rules, newRule(rules.length, folder)]);
          scrollPending.current = true;
        }}
      >
        <Plus size={18} />
        Add a rule
      </button>

      <div className="exclusions">
        <label>
          Always leave these alone
          <textarea
            placeholder="Filename text to exclude, one per line"
            value={draft.exclusions.join("\n")}
            onChange={(event) => {
              const exclusions = event.target.value.split("\n");
              onDraftChange((current) => ({ ...current, exclusions }));
            }}
          />
        </label>
        <p>
          Exclusions take priority over every rule. Unmatched files stay in place. Matching ignores letter
          case.
        </p>
      </div>
    </>
  );
}
