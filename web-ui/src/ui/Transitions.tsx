// Video transitions: the browser lists every kind, each dragged onto a cut
// of the timeline to put it there; the transition selected on the timeline
// shows its kind, length, alignment, direction and feather, each changed by
// its own transition edit.

import { editorStore, useEditor } from "../store/useEditor";
import type { EditCommand } from "../api/editCommands.gen";
import { NumberField } from "./NumberField";
import { alignmentCommands, durationCommand, removeTransition, type TransitionSpan } from "../timeline/transitions";
import { drawsDirection, shownTransition, TRANSITION_DIRECTIONS, TRANSITION_DRAG_TYPE, TRANSITION_GROUPS, transitionLabel } from "../timeline/transitionKinds";

export function TransitionBrowser() {
  return (
    <div className="transition-browser" id="transition-browser">
      <p className="param">Drag a transition onto a cut between two clips.</p>
      {TRANSITION_GROUPS.map((g) => (
        <div key={g.name} className="effect-group">
          <span className="effect-group-name">{g.name}</span>
          {g.kinds.map((kind) => (
            <span
              key={kind}
              className="transition-kind"
              data-transition-kind={kind}
              draggable
              onDragStart={(e) => {
                e.dataTransfer.setData(TRANSITION_DRAG_TYPE, kind);
                e.dataTransfer.effectAllowed = "copy";
              }}
            >
              {transitionLabel(kind)}
            </span>
          ))}
        </div>
      ))}
    </div>
  );
}

const ALIGNMENTS: { value: TransitionSpan["alignment"]; label: string }[] = [
  { value: "Center", label: "Centred on the cut" },
  { value: "Start", label: "Starting at the cut" },
  { value: "End", label: "Ending at the cut" },
];

export function TransitionInspector() {
  const sequence = useEditor((s) => s.sequence);
  const key = useEditor((s) => s.transitionSelection);
  const shown = shownTransition(sequence, key);
  if (!shown || !sequence) return null;
  const { span, kind } = shown;
  const fps = sequence.fps || 30;
  const at = { clip_id: span.clip.id, edge: span.edge };
  const edit = (command: EditCommand | null) => command && void editorStore.getState().applyEdit(command, "inspector");
  return (
    <div className="transition-inspector" id="transition-inspector" data-kind={kind}>
      <h3>{transitionLabel(kind)} transition</h3>
      <label className="field">
        <span>Kind</span>
        <select id="transition-kind" value={kind} onChange={(e) => edit({ type: "SetTransitionType", ...at, transition_type: e.target.value })}>
          {TRANSITION_GROUPS.map((g) => (
            <optgroup key={g.name} label={g.name}>
              {g.kinds.map((k) => (
                <option key={k} value={k}>
                  {transitionLabel(k)}
                </option>
              ))}
            </optgroup>
          ))}
        </select>
      </label>
      <NumberField id="transition-duration" label="Length (s)" value={Math.round((span.end - span.start) * 1000) / 1000} step={1 / fps} min={1 / fps} onCommit={(secs) => edit(durationCommand(span, secs, fps))} />
      <label className="field">
        <span>Alignment</span>
        <select
          id="transition-alignment"
          value={span.alignment}
          onChange={(e) => {
            const steps = alignmentCommands(span, e.target.value as TransitionSpan["alignment"], fps);
            if (steps.length === 1) edit(steps[0]!);
            else if (steps.length > 1) void editorStore.getState().applyEdits(steps, "Align Transition", "inspector");
          }}
        >
          {ALIGNMENTS.map((a) => (
            <option key={a.value} value={a.value}>
              {a.label}
            </option>
          ))}
        </select>
      </label>
      <label className="field">
        <span>Direction</span>
        <select
          id="transition-direction"
          disabled={!drawsDirection(kind)}
          title={drawsDirection(kind) ? undefined : "This kind draws no direction"}
          value={shown.direction ?? ""}
          onChange={(e) => edit({ type: "SetTransitionDirection", ...at, direction: e.target.value || null })}
        >
          <option value="">Default</option>
          {TRANSITION_DIRECTIONS.map((d) => (
            <option key={d} value={d}>
              {d}
            </option>
          ))}
        </select>
      </label>
      <NumberField id="transition-feather" label="Feather (%)" value={Math.round((shown.feather ?? 0) * 100)} step={1} min={0} max={100} onCommit={(v) => edit({ type: "SetTransitionFeather", ...at, feather: v / 100 })} />
      <button type="button" id="transition-remove" onClick={() => void editorStore.getState().applyEdit(removeTransition({ clipId: span.clip.id, edge: span.edge }), "inspector").then((done) => done && editorStore.getState().selectTransition(null))}>
        Remove transition
      </button>
    </div>
  );
}
