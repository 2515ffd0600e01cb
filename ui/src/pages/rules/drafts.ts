import type { Condition, ConditionKind, Preset, Rule, RuleAction, Subfolders } from "../../lib/records";

/** A random version-4 UUID in its 36-character text form. */
export function newId(): string {
  return crypto.randomUUID();
}

export function newPresetDraft(): Preset {
  return { id: newId(), name: "My sorting preset", schemaVersion: 1, rules: [], exclusions: [] };
}

/** The rule "Add a rule" appends after `count` rules, moving into `destination`. */
export function newRule(count: number, destination: string): Rule {
  return {
    id: newId(),
    name: `Rule ${count + 1}`,
    enabled: true,
    conditions: [{ kind: "extension", value: "" }],
    destination,
    subfolders: "none",
    action: "move",
  };
}

export function newCondition(): Condition {
  return { kind: "contains", value: "" };
}

/** A copy to be saved as a new preset; its rules keep their ids. */
export function duplicateDraft(draft: Preset): Preset {
  return { ...structuredClone(draft), id: newId(), name: `${draft.name} copy` };
}

/** "01" to "09", then the number itself. */
export function ruleNumber(n: number): string {
  return String(n).padStart(2, "0");
}

export const conditionKinds: ReadonlyArray<{ kind: ConditionKind; text: string; placeholder: string }> = [
  { kind: "extension", text: "Extension is (comma separated)", placeholder: "pdf, docx" },
  { kind: "contains", text: "Filename contains", placeholder: "Enter a value" },
  { kind: "prefix", text: "Filename starts with", placeholder: "Enter a value" },
  { kind: "suffix", text: "Filename ends with", placeholder: "Enter a value" },
  { kind: "minSize", text: "Size at least (MB)", placeholder: "Enter a value" },
  { kind: "maxSize", text: "Size at most (MB)", placeholder: "Enter a value" },
  { kind: "older", text: "Modified at least (days ago)", placeholder: "Enter a value" },
  { kind: "newer", text: "Modified within (days)", placeholder: "Enter a value" },
];

export const ruleActions: ReadonlyArray<{ value: RuleAction; text: string }> = [
  { value: "move", text: "Move to folder" },
  { value: "leave", text: "Leave untouched" },
];

export const layouts: ReadonlyArray<{ value: Subfolders; text: string }> = [
  { value: "none", text: "None" },
  { value: "category", text: "File category" },
  { value: "date", text: "Year / month" },
  { value: "categoryDate", text: "Category / year / month" },
];

/** The list with the item at `index` swapped with the one at `other`. */
export function swapped<T>(items: readonly T[], index: number, other: number): T[] {
  const next = [...items];
  const a = next[index];
  const b = next[other];
  if (a === undefined || b === undefined) return next;
  next[index] = b;
  next[other] = a;
  return next;
}
