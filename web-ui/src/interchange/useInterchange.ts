// The page's one interchange store, bound to the back end.

import { useStore } from "zustand";
import { commands } from "../api/commands.gen";
import { editorStore } from "../store/useEditor";
import { createInterchangeStore, type InterchangeActions, type InterchangeState } from "./interchange";

export const interchangeStore = createInterchangeStore(
  {
    importOtioFile: (path) => commands.importOtioFile({ path }),
    exportOtioFile: (path) => commands.exportOtioFile({ path }),
    importXmemlFile: (path) => commands.importXmemlFile({ path }),
    exportXmemlFile: (path, sequenceId) => commands.exportXmemlFile({ path, sequenceId }),
  },
  () => editorStore.getState().loadProject(),
);

export function useInterchange<T>(selector: (state: InterchangeState & InterchangeActions) => T): T {
  return useStore(interchangeStore, selector);
}
