// The selected HTML graphic clip's structure: its size and length, its
// timed beats (where the sequence shows each, moved or lengthened here) and
// its editable texts, numbers and colours. Each change is one patch of the
// graphic's document (one undo step); a graphic other clips share is forked
// for this clip first, so only this clip changes.

import { useEffect, useState } from "react";
import { api } from "../api/commands";
import type { MediaClip } from "../api/records";
import { placedBeats, retimeOp, variableOp, type GraphicBeat, type GraphicPatchOp, type GraphicPlacements, type GraphicStructure, type GraphicVariable } from "../graphics/structure";
import { editorStore, useEditor } from "../store/useEditor";
import { ErrorText } from "./ErrorText";
import { NumberField } from "./NumberField";

function VariableField({ variable, onCommit, index }: { variable: GraphicVariable; onCommit: (value: string) => void; index: number }) {
  const [text, setText] = useState(variable.value);
  useEffect(() => setText(variable.value), [variable.value]);
  return (
    <label className="field">
      <span>{variable.label}</span>
      <input id={`graphic-var-${index}`} data-var={variable.name} value={text} onChange={(e) => setText(e.target.value)} onBlur={() => onCommit(text)} onKeyDown={(e) => e.key === "Enter" && onCommit(text)} />
      {variable.kind === "color" && <span className="swatch" style={{ background: variable.value }} />}
    </label>
  );
}

export function GraphicPanel({ clip }: { clip: MediaClip }) {
  const sequenceId = useEditor((s) => s.sequence?.id ?? null);
  const revision = useEditor((s) => s.sequence);
  const [structure, setStructure] = useState<GraphicStructure | null>(null);
  const [placements, setPlacements] = useState<GraphicPlacements | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [edits, setEdits] = useState(0);

  useEffect(() => {
    let current = true;
    api.getGraphicStructure(clip.media_ref).then(
      (s) => current && setStructure(s),
      (f) => current && setError(f instanceof Error ? f.message : String(f)),
    );
    return () => {
      current = false;
    };
  }, [clip.media_ref]);
  // The placements follow the sequence: a move of the clip moves its beats.
  useEffect(() => {
    if (!sequenceId) return;
    let current = true;
    api.getGraphicPlacements(sequenceId).then(
      (p) => current && setPlacements(p),
      () => current && setPlacements(null),
    );
    return () => {
      current = false;
    };
  }, [sequenceId, revision]);

  const send = async (op: GraphicPatchOp | { error: string } | null) => {
    if (!op) return;
    if ("error" in op) return setError(op.error);
    try {
      const result = await api.editGraphic(clip.media_ref, clip.id, [op]);
      setStructure(result.structure);
      setError(null);
      setEdits((n) => n + 1);
      // A fork put a new media item under this clip: the project is read again.
      if (result.forked) await editorStore.getState().loadProject().then(() => editorStore.getState().select([clip.id]));
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : String(failure));
    }
  };

  if (!structure) return <ErrorText message={error} id="graphic-error" />;
  const placed = placedBeats(placements, clip.id);
  const retime = (beat: GraphicBeat, start: number, duration: number | null) => void send(retimeOp(beat, start, duration, structure.duration_secs));
  return (
    <div className="graphic-panel" id="graphic-panel" data-edits={edits}>
      <h3>Graphic</h3>
      <p className="param">
        {structure.width}×{structure.height}, {structure.duration_secs.toFixed(2)} s
      </p>
      {structure.variables.map((v, i) => (
        <VariableField key={v.name} variable={v} index={i} onCommit={(value) => void send(variableOp(v, value))} />
      ))}
      {structure.beats.length > 0 && <h4>Beats</h4>}
      {structure.beats.map((b, i) => (
        <div key={b.id} className="graphic-beat" data-beat={b.id}>
          <span className="param">
            {b.label}
            {placed[b.id] !== undefined ? ` · at ${placed[b.id]!.toFixed(2)} s in the sequence` : ""}
          </span>
          <NumberField id={`graphic-beat-${i}-start`} label="Start (s)" value={b.start_secs} step={0.1} min={0} onCommit={(v) => retime(b, v, b.duration_secs)} />
          {b.duration_secs !== null && <NumberField id={`graphic-beat-${i}-length`} label="Length (s)" value={b.duration_secs} step={0.1} min={0} onCommit={(v) => retime(b, b.start_secs, v)} />}
        </div>
      ))}
      <ErrorText message={error} id="graphic-error" />
    </div>
  );
}
