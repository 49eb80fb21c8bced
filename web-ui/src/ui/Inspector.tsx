// The inspector of the selected clip: name and in/out, transform, opacity,
// blend, speed, volume, and its effects with their parameters and
// keyframes. Every field edits through the same edit commands as the
// timeline; a field shows the back end's value again after each answer.

import { useEffect, useState } from "react";
import type { EditCommand } from "../api/editCommands.gen";
import { BLEND_MODES, type AnimatableValue, type MediaClip, type Sequence } from "../api/records";
import { findClip, isMediaClip } from "../timeline/edits";
import { parseTimecode, seconds, snapToFrame, subTime, timecode } from "../timeline/time";
import { editorStore, useEditor } from "../store/useEditor";
import { ErrorText } from "./ErrorText";
import { Markers } from "./Markers";

function staticOf(value: AnimatableValue<number> | undefined, fallback: number): number {
  if (!value) return fallback;
  return value.type === "static" ? value.value : (value.keyframes[0]?.value ?? fallback);
}

/** A number field that sends its value when the user commits it (Enter or leaving the field). */
function NumberField({ label, value, step, min, max, onCommit, id }: { label: string; value: number; step: number; min?: number; max?: number; onCommit: (v: number) => void; id?: string }) {
  const [text, setText] = useState(String(value));
  useEffect(() => setText(String(Number(value.toFixed(4)))), [value]);
  const commit = () => {
    const v = Number(text);
    if (!Number.isFinite(v) || (min !== undefined && v < min) || (max !== undefined && v > max)) {
      setText(String(value));
      return;
    }
    if (v !== value) onCommit(v);
  };
  return (
    <label className="field">
      <span>{label}</span>
      <input id={id} type="number" step={step} min={min} max={max} value={text} onChange={(e) => setText(e.target.value)} onBlur={commit} onKeyDown={(e) => e.key === "Enter" && commit()} />
    </label>
  );
}

function TimecodeField({ label, secs, fps, onCommit, id }: { label: string; secs: number; fps: number; onCommit: (s: number) => void; id?: string }) {
  const [text, setText] = useState(timecode(secs, fps));
  useEffect(() => setText(timecode(secs, fps)), [secs, fps]);
  const commit = () => {
    const v = parseTimecode(text, fps);
    if (v === null) {
      setText(timecode(secs, fps));
      return;
    }
    if (Math.abs(v - secs) > 1e-9) onCommit(v);
  };
  return (
    <label className="field">
      <span>{label}</span>
      <input id={id} className="timecode" value={text} onChange={(e) => setText(e.target.value)} onBlur={commit} onKeyDown={(e) => e.key === "Enter" && commit()} />
    </label>
  );
}

// The transform's parts come as the back end writes them; the page edits
// the rotation (a plain number) and shows the rest.
function rotationOf(clip: MediaClip): number {
  return staticOf(clip.spatial["rotation"] as AnimatableValue<number> | undefined, 0);
}

function describeSpatial(part: unknown): string {
  if (part === null || part === undefined) return "default";
  const value = (part as { type?: string; value?: unknown }).type === "static" ? (part as { value: unknown }).value : part;
  return JSON.stringify(value);
}

function Effects({ clip, edit }: { clip: MediaClip; edit: (c: EditCommand) => void }) {
  const [newType, setNewType] = useState("");
  const playhead = useEditor((s) => s.playhead);
  const fps = useEditor((s) => s.sequence?.fps ?? 30);
  const local = snapToFrame(Math.max(0, playhead - seconds(clip.timeline_in)), fps);
  return (
    <fieldset className="effects">
      <legend>Effects</legend>
      {clip.effects.length === 0 && <p className="empty">No effects.</p>}
      {clip.effects.map((effect) => (
        <div key={effect.id} className="effect">
          <label>
            <input type="checkbox" checked={effect.enabled !== false} onChange={(e) => edit({ type: "SetVideoEffectEnabled", clip_id: clip.id, effect_id: effect.id, enabled: e.target.checked })} />
            {effect.effect_type}
          </label>
          <button type="button" onClick={() => edit({ type: "RemoveVideoEffect", clip_id: clip.id, effect_id: effect.id })}>Remove</button>
          {Object.entries(effect.params ?? {}).map(([name, value]) =>
            typeof value === "number" ? (
              <NumberField
                key={name}
                label={name}
                value={value}
                step={0.01}
                onCommit={(v) =>
                  edit({ type: "UpdateVideoEffect", clip_id: clip.id, effect_id: effect.id, params: { ...(effect.params ?? {}), [name]: v } })
                }
              />
            ) : (
              <span key={name} className="param">{name}: {JSON.stringify(value)}</span>
            ),
          )}
        </div>
      ))}
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (newType.trim()) edit({ type: "AddVideoEffect", clip_id: clip.id, effect_type: newType.trim() });
          setNewType("");
        }}
      >
        <input aria-label="Effect type" placeholder="effect type" value={newType} onChange={(e) => setNewType(e.target.value)} />
        <button type="submit">Add effect</button>
      </form>
      <div className="keyframes">
        <span>Keyframe at the playhead:</span>
        <button type="button" onClick={() => edit({ type: "AddKeyframe", clip_id: clip.id, property: "Opacity", time: local, value: { kind: "Float", value: staticOf(clip.opacity, 1) } })}>Opacity</button>
        <button type="button" onClick={() => edit({ type: "AddKeyframe", clip_id: clip.id, property: "Volume", time: local, value: { kind: "Float", value: staticOf(clip.audio_volume, 1) } })}>Volume</button>
        {clip.opacity.type === "animated" && <span className="param">opacity keys: {clip.opacity.keyframes.length}</span>}
      </div>
    </fieldset>
  );
}

function ClipInspector({ sequence, clipId }: { sequence: Sequence; clipId: string }) {
  const found = findClip(sequence, clipId);
  const names = useEditor((s) => s.media);
  if (!found) return null;
  const { clip } = found;
  const fps = sequence.fps || 30;
  const edit = (command: EditCommand) => void editorStore.getState().applyEdit(command, "inspector");
  const name = isMediaClip(clip) ? (names.find((m) => m.id === clip.media_ref)?.file_name ?? "Media") : clip.type;
  const inS = seconds(clip.timeline_in);
  const outS = seconds(clip.timeline_out);
  return (
    <div className="inspector-clip" data-clip-id={clip.id}>
      <p className="inspector-name">{name}</p>
      <TimecodeField id="inspector-in" label="In" secs={inS} fps={fps} onCommit={(s) => s < outS && edit({ type: "TrimClipStart", clip_id: clip.id, new_timeline_in: snapToFrame(s, fps), new_source_in: isMediaClip(clip) ? snapToFrame(Math.max(0, seconds(clip.source_in) + s - inS), fps) : snapToFrame(s, fps) })} />
      <TimecodeField id="inspector-out" label="Out" secs={outS} fps={fps} onCommit={(s) => s > inS && edit({ type: "TrimClipEnd", clip_id: clip.id, new_timeline_out: snapToFrame(s, fps), new_source_out: isMediaClip(clip) ? snapToFrame(seconds(clip.source_out) + s - outS, fps) : snapToFrame(s, fps) })} />
      <p className="param">Duration {timecode(seconds(subTime(clip.timeline_out, clip.timeline_in)), fps)}</p>
      {isMediaClip(clip) && (
        <>
          <fieldset>
            <legend>Transform</legend>
            <NumberField
              id="inspector-rotation"
              label="Rotation°"
              value={rotationOf(clip)}
              step={1}
              onCommit={(v) => edit({ type: "SetClipSpatial", clip_id: clip.id, spatial: { ...clip.spatial, rotation: { type: "static", value: v } } })}
            />
            <p className="param">Position {describeSpatial(clip.spatial["position"])} · Scale {describeSpatial(clip.spatial["scale"])}</p>
          </fieldset>
          <NumberField id="inspector-opacity" label="Opacity" value={staticOf(clip.opacity, 1)} step={0.05} min={0} max={1} onCommit={(v) => edit({ type: "SetClipOpacity", clip_id: clip.id, value: { type: "static", value: v } })} />
          <label className="field">
            <span>Blend</span>
            <select value={clip.blend_mode ?? "Normal"} onChange={(e) => edit({ type: "SetBlendMode", clip_id: clip.id, blend_mode: e.target.value })}>
              {BLEND_MODES.map((m) => (
                <option key={m} value={m}>{m}</option>
              ))}
            </select>
          </label>
          <NumberField id="inspector-speed" label="Speed" value={staticOf(clip.speed, 1)} step={0.1} min={0.01} max={100} onCommit={(v) => edit({ type: "SetClipSpeed", clip_id: clip.id, speed: { type: "static", value: v }, ripple: false })} />
          <NumberField id="inspector-volume" label="Volume" value={staticOf(clip.audio_volume, 1)} step={0.05} min={0} max={4} onCommit={(v) => edit({ type: "SetClipVolume", clip_id: clip.id, value: { type: "static", value: v } })} />
          <label className="field">
            <span>Enabled</span>
            <input type="checkbox" checked={clip.is_enabled} onChange={(e) => edit({ type: "SetClipEnabled", clip_id: clip.id, enabled: e.target.checked })} />
          </label>
          <Effects clip={clip} edit={edit} />
        </>
      )}
    </div>
  );
}

export function Inspector() {
  const sequence = useEditor((s) => s.sequence);
  const selection = useEditor((s) => s.selection);
  const error = useEditor((s) => s.errors.inspector);
  return (
    <section className="inspector" aria-label="Inspector">
      <header className="panel-header">
        <h2>Inspector</h2>
      </header>
      <ErrorText message={error} id="inspector-error" />
      {sequence && selection.length === 1 ? (
        <ClipInspector key={selection[0]} sequence={sequence} clipId={selection[0]!} />
      ) : (
        <>
          <p className="empty">{selection.length > 1 ? `${selection.length} clips selected` : "Select a clip."}</p>
          <h3>Markers</h3>
          <Markers />
        </>
      )}
    </section>
  );
}
