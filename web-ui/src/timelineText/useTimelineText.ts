// The page's one text-view store, bound to the back end.

import { useStore } from "zustand";
import { commands } from "../api/commands.gen";
import { editorStore } from "../store/useEditor";
import { createTimelineTextStore, type TimelineTextActions, type TimelineTextState } from "./textStore";

export const timelineTextStore = createTimelineTextStore(
  {
    exportTavikText: () => commands.exportTavikText(),
    importTavikText: (text) => commands.importTavikText({ text }),
    validateTavikText: (text) => commands.validateTavikText({ text }),
    lintProject: () => commands.lintProject(),
  },
  () => editorStore.getState().loadProject(),
);

export function useTimelineText<T>(selector: (state: TimelineTextState & TimelineTextActions) => T): T {
  return useStore(timelineTextStore, selector);
}
