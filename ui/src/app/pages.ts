/** The pages of the interface; the current one is a single state value. */
export type PageId = "start" | "preview" | "rules" | "activity" | "history" | "settings";

/** What the one modal dialog asks: the run, or forgetting a session. */
export type Confirmation = { kind: "move" } | { kind: "forget"; sessionId: string };
