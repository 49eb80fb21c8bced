// The text view's state: the project as text, the user's draft of it, the
// findings of the linter for either, and the one step back from the last
// apply. Applying a text replaces the window's project as a whole; the
// text it replaced is kept so that the apply can be taken back as one step.

import { createStore } from "zustand/vanilla";
import { readFindings, type Finding } from "./findings";

export interface TimelineTextCommands {
  exportTavikText(): Promise<unknown>;
  importTavikText(text: string): Promise<unknown>;
  validateTavikText(text: string): Promise<unknown>;
  lintProject(): Promise<unknown>;
}

export interface TimelineTextState {
  /** The project's text as last read. */
  projectText: string | null;
  /** What the editor holds. */
  draft: string;
  findings: Finding[];
  /** Whose findings are listed: the open project's, or the draft's. */
  findingsOf: "project" | "draft";
  /** The draft does not parse: the parser's words. */
  parseError: string | null;
  error: string | null;
  busy: boolean;
  /** The project's text before the last apply, while that apply can be taken back. */
  beforeApply: string | null;
  /** The project's text right after that apply. */
  afterApply: string | null;
}

export interface TimelineTextActions {
  load(): Promise<void>;
  edit(draft: string): void;
  validate(): Promise<void>;
  apply(): Promise<boolean>;
  /**
   * Puts back the text the last apply replaced. When the project changed
   * since (edits on the timeline), it answers "changed" and does nothing
   * unless `evenIfChanged`.
   */
  undoApply(evenIfChanged?: boolean): Promise<boolean | "changed">;
  revert(): Promise<void>;
}

function describe(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

function isParseError(message: string): boolean {
  return message.includes("Parse error");
}

/** `reload` reads the project again after the text replaced it. */
export function createTimelineTextStore(commands: TimelineTextCommands, reload: () => Promise<unknown>) {
  return createStore<TimelineTextState & TimelineTextActions>()((set, get) => {
    async function readProject(): Promise<void> {
      const text = await commands.exportTavikText();
      const findings = readFindings(await commands.lintProject());
      set({ projectText: String(text ?? ""), draft: String(text ?? ""), findings, findingsOf: "project", parseError: null });
    }

    async function replaceWith(text: string, keepBefore: string | null): Promise<boolean> {
      set({ busy: true, error: null });
      try {
        await commands.importTavikText(text);
        await reload();
        await readProject();
        set({ beforeApply: keepBefore, afterApply: keepBefore === null ? null : get().projectText });
        set({ busy: false });
        return true;
      } catch (failure) {
        const message = describe(failure);
        set(isParseError(message) ? { busy: false, parseError: message } : { busy: false, error: message });
        return false;
      }
    }

    return {
      projectText: null,
      draft: "",
      findings: [],
      findingsOf: "project",
      parseError: null,
      error: null,
      busy: false,
      beforeApply: null,
      afterApply: null,
      async load() {
        set({ busy: true, error: null });
        try {
          await readProject();
          set({ busy: false });
        } catch (failure) {
          set({ busy: false, error: describe(failure) });
        }
      },
      edit(draft) {
        set({ draft });
      },
      async validate() {
        const draft = get().draft;
        if (draft === get().projectText) {
          // The project's own findings stand for an unchanged text.
          set({ parseError: null });
          return;
        }
        try {
          const findings = readFindings(await commands.validateTavikText(draft));
          if (get().draft === draft) set({ findings, findingsOf: "draft", parseError: null, error: null });
        } catch (failure) {
          const message = describe(failure);
          if (get().draft !== draft) return;
          set(isParseError(message) ? { parseError: message, findings: [], findingsOf: "draft" } : { error: message });
        }
      },
      async apply() {
        const { draft, projectText } = get();
        if (projectText === null || draft === projectText) return false;
        return replaceWith(draft, projectText);
      },
      async undoApply(evenIfChanged = false) {
        const { beforeApply, afterApply } = get();
        if (beforeApply === null) return false;
        if (!evenIfChanged) {
          try {
            if (String((await commands.exportTavikText()) ?? "") !== afterApply) return "changed";
          } catch (failure) {
            set({ error: describe(failure) });
            return false;
          }
        }
        return replaceWith(beforeApply, null);
      },
      async revert() {
        await get().load();
      },
    };
  });
}
