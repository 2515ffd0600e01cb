// The page's word lists and command map against the core's own tables
// (written by core_words into the build tree), compared by the type checker:
// each constant below fails to check, naming the words, when one side has a
// word the other lacks. Nothing here runs.
import type { Command } from "@page/lib/backend";
import type { Category, Entry, Progress, SessionStateWord } from "@page/lib/records";
import { categories as pageCategories } from "@page/lib/records";
import type * as core from "@core/words";

type Word<List extends readonly string[]> = List[number];
// "none" when nothing is missing, else the missing words, so that the error
// reads "'"none"' is not assignable to type '"intent" | "failed"'".
type Gap<Missing> = [Missing] extends [never] ? "none" : Missing;
// The words of Page that Core lacks; a page type open to any text (string,
// or string & {}) lacks none of the core's and would hide every gap.
type Extra<Page, Core> = string extends Page ? "any text at all" : Gap<Exclude<Page, Core>>;

export const entryStatusesThePageLacks: Gap<Exclude<Word<typeof core.entryStatuses>, Entry["status"]>> = "none";
export const entryStatusesTheCoreLacks: Extra<Entry["status"], Word<typeof core.entryStatuses>> = "none";

export const sessionStatesThePageLacks: Gap<Exclude<Word<typeof core.sessionStates>, SessionStateWord>> = "none";
export const sessionStatesTheCoreLacks: Extra<SessionStateWord, Word<typeof core.sessionStates>> = "none";

export const runPhasesThePageLacks: Gap<Exclude<Word<typeof core.runPhases>, Progress["phase"]>> = "none";
export const runPhasesTheCoreLacks: Extra<Progress["phase"], Word<typeof core.runPhases>> = "none";

export const categoriesThePageLacks: Gap<Exclude<Word<typeof core.categories>, Category>> = "none";
export const categoriesTheCoreLacks: Extra<Category | Entry["category"], Word<typeof core.categories>> = "none";
// The page lists its categories in an order of its own; each once.
export const categoriesListedTwice: Gap<
  (typeof pageCategories)["length"] extends (typeof core.categories)["length"] ? never : "not as many categories as the core's"
> = "none";

export const commandsThePageLacks: Gap<Exclude<Word<typeof core.commands>, Command>> = "none";
export const commandsTheCoreLacks: Extra<Command, Word<typeof core.commands>> = "none";
