// The page's one bin store, bound to the back end and the editor's store.

import { useStore } from "zustand";
import { commands } from "../api/commands.gen";
import { editorStore } from "../store/useEditor";
import { createBinStore, type BinActions, type BinState } from "./bins";

export const binStore = createBinStore(
  {
    createMediaFolder: (name, parentId) => commands.createMediaFolder({ name, parentId }),
    renameMediaFolder: (folderId, newName) => commands.renameMediaFolder({ folderId, newName }),
    moveMediaToFolder: (mediaIds, targetFolderId) => commands.moveMediaToFolder({ mediaIds, targetFolderId }),
    moveMediaFolders: (folderIds, targetFolderId) => commands.moveMediaFolders({ folderIds, targetFolderId }),
    inspectMediaFolderDelete: (folderIds) => commands.inspectMediaFolderDelete({ folderIds }),
    deleteMediaFolder: (folderId) => commands.deleteMediaFolder({ folderId }),
    renameMediaItem: (path, name) => commands.renameMediaItem({ path, name }),
    inspectImportFolder: (path) => commands.inspectImportFolder({ path }),
    importMediaFolder: (path, parentId, mode) => commands.importMediaFolder({ path, parentId, mode }),
    detectImageSequences: (paths) => commands.detectImageSequences({ paths }),
    materializeImageSequence: (firstPath, frameCount) => commands.materializeImageSequence({ firstPath, frameCount }),
    checkMediaStatus: () => commands.checkMediaStatus(),
    relinkMedia: (mediaId, newPath) => commands.relinkMedia({ mediaId, newPath }),
    relinkMediaItems: (targets) => commands.relinkMediaItems({ targets }),
    filterExistingMediaPaths: (paths) => commands.filterExistingMediaPaths({ paths }),
    mediaFileFacts: (paths, includeAlpha) => commands.mediaFileFacts({ paths, includeAlpha }),
    setMediaColorInterpretation: (mediaId, interpretation) => commands.setMediaColorInterpretation({ mediaId, interpretation }),
  },
  {
    folders: () => editorStore.getState().project?.media_folders ?? [],
    media: () => editorStore.getState().media,
    reload: () => editorStore.getState().loadProject(),
    importFiles: (paths) => editorStore.getState().importFiles(paths),
  },
);

export function useBins<T>(selector: (state: BinState & BinActions) => T): T {
  return useStore(binStore, selector);
}
