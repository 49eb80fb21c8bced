// A caption file in and out of the sequence's caption documents, from a
// path the user picked: the import reads the file, then sends it into the
// first document (made when the sequence has none) as one edit, and answers
// what the reader had to repair; the export writes a file in a format.

import { createStore, useStore } from "zustand";
import { api } from "../api/commands";
import { editorStore } from "../store/useEditor";
import { describeWarning, documentsOf, formatOfPath, importCommand, type CaptionFile, type CaptionFormat } from "./documents";

/** What the last import repaired, shown by the caption panel until the next import. */
export const lastImportWarnings = createStore<{ warnings: string[] }>()(() => ({ warnings: [] }));
export const useImportWarnings = () => useStore(lastImportWarnings, (s) => s.warnings);

/** The repairs of the import in readable lines (also kept for the panel); throws what failed. */
export async function importCaptionPath(path: string): Promise<string[]> {
  const store = editorStore.getState();
  const file = await api.importCaptionFile(path);
  let doc = documentsOf(store.sequence)[0];
  if (!doc) {
    if (!(await store.applyEdit({ type: "AddCaptionDocument", name: "Captions" }, "captions"))) throw new Error("The sequence could not take a caption document");
    doc = documentsOf(editorStore.getState().sequence)[0];
  }
  if (!doc || !(await editorStore.getState().applyEdit(importCommand(doc.id, file), "captions"))) throw new Error("The caption file could not be added");
  const warnings = (file.import_warnings ?? []).map(describeWarning);
  lastImportWarnings.setState({ warnings });
  return warnings;
}

/**
 * An SRT file's cues put on the timeline as caption clips (each styled on
 * its own, outside the caption documents); answers how many were added.
 */
export async function importSrtPath(path: string): Promise<number> {
  const added = await api.importSrt(path);
  await editorStore.getState().reloadSequence();
  return added;
}

/** The sequence's caption clips written as an SRT file. */
export async function exportSrtPath(path: string): Promise<void> {
  await api.exportSrt(path);
}

/** Writes the file at `path`; a name with another format's extension is written in that format. */
export async function exportCaptionPath(file: CaptionFile, path: string, format: CaptionFormat): Promise<void> {
  await api.exportCaptionFile(file, path, formatOfPath(path) ?? format);
}
