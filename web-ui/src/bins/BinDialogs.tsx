// The bin's questions: what deleting a bin takes with it, how a folder on
// disk comes into the project, and whether numbered image runs come in as
// movies.

import { useState } from "react";
import { sizeText } from "./folderTree";
import type { ImportFolderMode } from "./bins";
import { binStore, useBins } from "./useBins";

const MODES: { value: ImportFolderMode; label: string }[] = [
  { value: "reference", label: "Leave the files where they are" },
  { value: "copy", label: "Copy the folder into the project" },
  { value: "move", label: "Move the folder into the project" },
];

export function BinDialogs() {
  const deleting = useBins((s) => s.deleting);
  const importing = useBins((s) => s.importing);
  const sequences = useBins((s) => s.sequences);
  const [mode, setMode] = useState<ImportFolderMode>("reference");
  const store = binStore.getState();
  if (deleting) {
    const { folder, inspection } = deleting;
    const inside = inspection.folderCount > 1 ? ` and ${inspection.folderCount - 1} bin${inspection.folderCount > 2 ? "s" : ""} inside it` : "";
    return (
      <div className="dialog-backdrop" role="presentation">
        <div className="dialog" role="alertdialog" aria-modal="true" id="bin-delete-prompt" aria-labelledby="bin-delete-title">
          <h2 id="bin-delete-title">Delete the bin “{folder.name}”?</h2>
          <p id="bin-delete-question">
            {inspection.fileCount === 0
              ? `The bin${inside} holds no media.`
              : `The bin${inside} holds ${inspection.fileCount} media item${inspection.fileCount === 1 ? "" : "s"} (${sizeText(inspection.totalBytes)}), which go with it.`}
          </p>
          <footer className="row">
            <button type="button" id="bin-delete-cancel" onClick={() => store.cancelQuestion()}>Cancel</button>
            <button type="button" id="bin-delete-confirm" className="danger" autoFocus onClick={() => void store.confirmDeleteFolder()}>Delete</button>
          </footer>
        </div>
      </div>
    );
  }
  if (importing) {
    const name = importing.path.split(/[\\/]/).filter(Boolean).pop() ?? importing.path;
    return (
      <div className="dialog-backdrop" role="presentation">
        <div className="dialog" role="dialog" aria-modal="true" id="bin-import-folder-prompt" aria-labelledby="bin-import-folder-title">
          <h2 id="bin-import-folder-title">Import the folder “{name}”</h2>
          <p id="bin-import-folder-count">
            {importing.inspection.file_count} media file{importing.inspection.file_count === 1 ? "" : "s"}, {sizeText(importing.inspection.total_bytes)}. Its folders become bins.
          </p>
          {MODES.map((m) => (
            <label key={m.value} className="check">
              <input type="radio" name="bin-import-mode" value={m.value} checked={mode === m.value} onChange={() => setMode(m.value)} />
              {m.label}
            </label>
          ))}
          <footer className="row">
            <button type="button" onClick={() => store.cancelQuestion()}>Cancel</button>
            <button type="button" id="bin-import-folder-confirm" autoFocus disabled={importing.inspection.file_count === 0} onClick={() => void store.confirmImportFolder(mode)}>Import</button>
          </footer>
        </div>
      </div>
    );
  }
  if (sequences) {
    return (
      <div className="dialog-backdrop" role="presentation">
        <div className="dialog" role="dialog" aria-modal="true" id="bin-sequence-prompt" aria-labelledby="bin-sequence-title">
          <h2 id="bin-sequence-title">Numbered frames found</h2>
          <ul id="bin-sequence-list">
            {sequences.candidates.map((c) => (
              <li key={c.first_path}>{c.display_name} — {c.frame_count} frames</li>
            ))}
          </ul>
          <p>Each run can come in as one movie, or every frame as a picture of its own.</p>
          <footer className="row">
            <button type="button" onClick={() => store.cancelQuestion()}>Cancel</button>
            <button type="button" id="bin-sequence-frames" onClick={() => void store.confirmSequences(false)}>Separate pictures</button>
            <button type="button" id="bin-sequence-movies" autoFocus onClick={() => void store.confirmSequences(true)}>As movies</button>
          </footer>
        </div>
      </div>
    );
  }
  return null;
}
