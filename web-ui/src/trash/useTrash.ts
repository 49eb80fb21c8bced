// The page's one trash store, bound to the real back end; a change of the
// project's media reads the project again.

import { useStore } from "zustand";
import { commands } from "../api/commands.gen";
import { editorStore } from "../store/useEditor";
import type { MediaItem } from "../api/records";
import { createTrashStore, projectRootOf, type DeleteInspection, type FinalizeResult, type TrashActions, type TrashQueueOperation, type TrashResult, type TrashState } from "./trash";

export const trashStore = createTrashStore(
  {
    inspectMediaItemDelete: (mediaIds) => commands.inspectMediaItemDelete({ mediaIds }) as Promise<DeleteInspection>,
    inspectProjectFileDelete: (paths) => commands.inspectProjectFileDelete({ paths }) as Promise<DeleteInspection>,
    trashProjectFiles: (paths) => commands.trashProjectFiles({ paths }) as Promise<TrashResult>,
    restoreProjectTrashOperation: (operationId) => commands.restoreProjectTrashOperation({ operationId }),
    listProjectTrashQueue: () => commands.listProjectTrashQueue() as Promise<TrashQueueOperation[]>,
    permanentlyDeleteProjectTrashOperation: (operationId) => commands.permanentlyDeleteProjectTrashOperation({ operationId }),
    emptyProjectTrash: () => commands.emptyProjectTrash() as Promise<number>,
    finalizeExpiredProjectTrash: () => commands.finalizeExpiredProjectTrash() as Promise<FinalizeResult>,
    removeFromBin: (mediaIds) => commands.deleteMediaItems({ mediaIds, trashOriginalFiles: false }),
  },
  () => editorStore.getState().loadProject(),
);

export function useTrash<T>(selector: (state: TrashState & TrashActions) => T): T {
  return useStore(trashStore, selector);
}

/** Asks before deleting one bin item (its context menu, the bin's Delete button). */
export async function askDeleteItem(item: MediaItem): Promise<void> {
  await trashStore.getState().askDelete([item], projectRootOf(editorStore.getState().project?.project_info.file_path));
}
