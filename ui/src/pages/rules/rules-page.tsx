import { Check, Copy, Plus, Trash2 } from "lucide-react";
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
          onMoveUp={() => setRules((rules) => swapped(rules, i, i - 1))}
          onMoveDown={() => setRules((rules) => swapped(rules, i, i + 1))}
          onDelete={() => setRules((rules) => rules.filter((_, j) => j !== i))}
          onBrowse={() => onBrowse(i)}
        />
      ))}

      <button
        type="button"
        className="add-rule"
        onClick={() => setRules((rules) => [...rules, newRule(rules.length, folder)])}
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
