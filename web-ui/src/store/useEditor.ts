// The page's one store, bound to the real back end, and the hook the
// components read it with.

import { useStore } from "zustand";
import { api } from "../api/commands";
import { createEditorStore, type EditorActions, type EditorState } from "./editorStore";

export const editorStore = createEditorStore(api);

export function useEditor<T>(selector: (state: EditorState & EditorActions) => T): T {
  return useStore(editorStore, selector);
}
