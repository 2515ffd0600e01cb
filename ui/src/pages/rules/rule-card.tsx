import { ArrowDown, ArrowUp, FolderOpen, Plus, Trash2, X } from "lucide-react";
import type { Condition, ConditionKind, Rule, RuleAction, Subfolders } from "../../lib/records";
import { conditionKinds, layouts, newCondition, ruleActions, ruleNumber } from "./drafts";

interface RuleCardProps {
  rule: Rule;
  /** The rule's number, from 1. */
  n: number;
  last: boolean;
  onChange: (rule: Rule) => void;
  onMoveUp: () => void;
  onMoveDown: () => void;
  onDelete: () => void;
  /** Removes the condition at index `k`. */
  onRemoveCondition: (k: number) => void;
  onBrowse: () => void;
}

export function RuleCard({
  rule,
  n,
  last,
  onChange,
  onMoveUp,
  onMoveDown,
  onDelete,
  onRemoveCondition,
  onBrowse,
}: RuleCardProps) {
  const change = (fields: Partial<Rule>) => onChange({ ...rule, ...fields });
  const changeCondition = (k: number, fields: Partial<Condition>) =>
    change({ conditions: rule.conditions.map((c, i) => (i === k ? { ...c, ...fields } : c)) });
  const single = rule.conditions.length === 1;

  return (
    <section className="rule">
      <div className="rule-title">
        <span className="rule-number">{ruleNumber(n)}</span>
        <input
          type="text"
          aria-label={`Rule ${n} name`}
          value={rule.name}
          onChange={(event) => change({ name: event.target.value })}
        />
        <label className="enabled">
          <input
            type="checkbox"
            checked={rule.enabled}
            onChange={(event) => change({ enabled: event.target.checked })}
          />
          Enabled
        </label>
        <button
          type="button"
          className="icon-button"
          aria-label={`Move rule ${n} up`}
          disabled={n === 1}
          onClick={onMoveUp}
        >
          <ArrowUp size={16} />
        </button>
        <button
          type="button"
          className="icon-button"
          aria-label={`Move rule ${n} down`}
          disabled={last}
          onClick={onMoveDown}
        >
          <ArrowDown size={16} />
        </button>
        <button type="button" className="icon-button" aria-label={`Delete rule ${n}`} onClick={onDelete}>
          <Trash2 size={16} />
        </button>
      </div>

      <div className="rule-body">
        {rule.conditions.map((condition, i) => {
          const k = i + 1;
          const placeholder = conditionKinds.find((c) => c.kind === condition.kind)?.placeholder;
          return (
            // Conditions have no id of their own; their place is what names them.
            <div className="condition" key={i}>
              <span>{i === 0 ? "When" : "and"}</span>
              <select
                aria-label={`Rule ${n} condition ${k} type`}
                value={condition.kind}
                onChange={(event) => changeCondition(i, { kind: event.target.value as ConditionKind })}
              >
                {conditionKinds.map(({ kind, text }) => (
                  <option key={kind} value={kind}>
                    {text}
                  </option>
                ))}
              </select>
              <input
                type="text"
                aria-label={`Rule ${n} condition ${k} value`}
                placeholder={placeholder}
                value={condition.value}
                onChange={(event) => changeCondition(i, { value: event.target.value })}
              />
              <button
                type="button"
                className="icon-button"
                aria-label={`Remove condition ${k} from rule ${n}`}
                disabled={single}
                onClick={() => onRemoveCondition(i)}
              >
                <X size={16} />
              </button>
            </div>
          );
        })}
        <button
          type="button"
          className="text-button add-condition"
          onClick={() => change({ conditions: [...rule.conditions, newCondition()] })}
        >
          <Plus size={14} />
          Add condition
        </button>

        <div className="rule-destination">
          <label>
            Then
            <select
              value={rule.action}
              onChange={(event) => change({ action: event.target.value as RuleAction })}
            >
              {ruleActions.map(({ value, text }) => (
                <option key={value} value={value}>
                  {text}
                </option>
              ))}
            </select>
          </label>
          {rule.action === "move" && (
            <>
              <label>
                Destination on the same local drive
                <span className="input-button">
                  <input
                    type="text"
                    aria-label={`Rule ${n} destination`}
                    value={rule.destination}
                    onChange={(event) => change({ destination: event.target.value })}
                  />
                  <button type="button" aria-label={`Browse rule ${n} destination`} onClick={onBrowse}>
                    <FolderOpen size={17} />
                  </button>
                </span>
              </label>
              <label>
                Subfolders
                <select
                  value={rule.subfolders}
                  onChange={(event) => change({ subfolders: event.target.value as Subfolders })}
                >
                  {layouts.map(({ value, text }) => (
                    <option key={value} value={value}>
                      {text}
                    </option>
                  ))}
                </select>
              </label>
            </>
          )}
        </div>
        {(rule.subfolders === "date" || rule.subfolders === "categoryDate") && (
          <p className="muted">Year and month use the file’s last-modified date in your local time zone.</p>
        )}
      </div>
    </section>
  );
}
