// Tabs over the timeline for the project's sequences: a click opens one, a
// double-click renames it; new (blank or from a preset), duplicate, delete
// (after saying what uses it), nest the selection, and open the sequence a
// selected nested clip plays. None of these is an edit of the timeline
// except nesting; each answer is read back as the project's state.

import { useEffect, useState } from "react";
import { api } from "../api/commands";
import type { SequencePreset } from "../api/records";
import { deleteWarning, freeSequenceName, nestSelection, nestedSequenceOf } from "../sequences/sequences";
import { editorStore, useEditor } from "../store/useEditor";
import { findClip } from "../timeline/edits";

function describe(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

/** Runs a sequence command and reads the project back; a failure is shown on the timeline. */
async function run(step: () => Promise<unknown>): Promise<boolean> {
  const store = editorStore.getState();
  try {
    await step();
  } catch (failure) {
    store.setError("timeline", describe(failure));
    return false;
  }
  await store.loadProject();
  return true;
}

export function SequenceTabs() {
  const project = useEditor((s) => s.project);
  const sequence = useEditor((s) => s.sequence);
  const selection = useEditor((s) => s.selection);
  const [renaming, setRenaming] = useState<{ id: string; name: string } | null>(null);
  const [presets, setPresets] = useState<SequencePreset[]>([]);
  const [confirming, setConfirming] = useState<{ id: string; warning: string } | null>(null);
  useEffect(() => {
    void api.listSequencePresets().then(setPresets, () => setPresets([]));
  }, []);
  if (!project || !sequence) return null;
  const sequences = project.sequences;
  const found = selection.length === 1 ? findClip(sequence, selection[0]!) : null;
  const nested = nestedSequenceOf(found?.clip, sequences);

  const open = (id: string) => id !== sequence.id && void run(() => api.setActiveSequence(id));
  const rename = (id: string, name: string) => {
    setRenaming(null);
    const was = sequences.find((s) => s.id === id)?.name;
    if (name.trim() && name.trim() !== was) void run(() => api.renameSequence(id, name.trim()));
  };
  const create = (presetIndex: string) => {
    const preset = presets[Number(presetIndex)];
    const name = freeSequenceName(sequences, "Sequence");
    void run(() => (preset ? api.createSequenceFromPreset(preset.key, name) : api.createSequenceWithSettings(name, sequence.width, sequence.height, sequence.fps)));
  };
  const remove = async (id: string) => {
    const target = sequences.find((s) => s.id === id);
    if (!target) return;
    try {
      const warning = deleteWarning(target.name, await api.inspectSequenceDelete(id));
      if (warning && confirming?.id !== id) {
        setConfirming({ id, warning });
        return;
      }
    } catch (failure) {
      editorStore.getState().setError("timeline", describe(failure));
      return;
    }
    setConfirming(null);
    await run(() => api.deleteSequence(id));
  };

  return (
    <div className="sequence-tabs" id="sequence-tabs" role="tablist" aria-label="Sequences">
      {sequences.map((s) =>
        renaming?.id === s.id ? (
          <input
            key={s.id}
            id="sequence-rename"
            aria-label="Sequence name"
            autoFocus
            value={renaming.name}
            onChange={(e) => setRenaming({ id: s.id, name: e.target.value })}
            onBlur={() => rename(s.id, renaming.name)}
            onKeyDown={(e) => {
              if (e.key === "Enter") rename(s.id, renaming.name);
              else if (e.key === "Escape") setRenaming(null);
            }}
          />
        ) : (
          <button key={s.id} type="button" role="tab" className="sequence-tab" data-sequence-id={s.id} aria-selected={s.id === sequence.id} onClick={() => open(s.id)} onDoubleClick={() => setRenaming({ id: s.id, name: s.name })}>
            {s.name}
          </button>
        ),
      )}
      <select id="sequence-new" aria-label="New sequence" value="" onChange={(e) => e.target.value !== "" && create(e.target.value)}>
        <option value="">+ New…</option>
        <option value="blank">Like this one</option>
        {presets.map((p, i) => (
          <option key={i} value={i}>
            {p.label}
          </option>
        ))}
      </select>
      <button
        type="button"
        id="sequence-duplicate"
        onClick={() =>
          void run(async () => {
            // The copy opens, as a new sequence does.
            const copy = await api.duplicateSequence(sequence.id, freeSequenceName(sequences, `${sequence.name} copy`), sequence.width, sequence.height);
            await api.setActiveSequence(copy.id);
          })
        }
      >
        Duplicate
      </button>
      <button type="button" id="sequence-delete" disabled={sequences.length < 2} onClick={() => void remove(sequence.id)}>
        {confirming?.id === sequence.id ? "Delete anyway" : "Delete"}
      </button>
      <button type="button" id="sequence-nest" disabled={selection.length === 0} onClick={() => void editorStore.getState().applyEdit(nestSelection(selection, sequences)).then((ok) => ok && editorStore.getState().loadProject())}>
        Nest selection
      </button>
      {nested && (
        <button type="button" id="sequence-open-nested" onClick={() => open(nested.id)}>
          Open “{nested.name}”
        </button>
      )}
      {confirming && (
        <span className="param" id="sequence-delete-warning">
          {confirming.warning}
        </span>
      )}
    </div>
  );
}
