// The selected clip's masks in the inspector: a shape to draw on the
// Program monitor, and for each mask its feather, expansion, opacity,
// inversion and blend, a button that takes hold of it on the monitor, one
// that removes it, and a key of its outline at the playhead.

import type { EditCommand } from "../api/editCommands.gen";
import type { MediaClip } from "../api/records";
import { MASK_BLEND_MODES, masksOf, updateMaskParams, type Mask, type MaskBlendMode, type MaskKind } from "../masks/shapes";
import { maskEditing, useMaskEditing } from "../masks/useMaskEditing";
import { hasPathKeyAt, keyPathEdits, pathAt, removePathKeyEdit, trackOf } from "../masks/pathKeys";
import { editorStore, useEditor } from "../store/useEditor";
import { clipLocalTime, seconds } from "../timeline/time";
import { NumberField } from "./NumberField";

const KIND_LABELS: Record<MaskKind, string> = { Rect: "Rectangle", Ellipse: "Ellipse", FreeForm: "Free-form" };

function MaskRow({ clip, mask, index, edit }: { clip: MediaClip; mask: Mask; index: number; edit: (c: EditCommand) => void }) {
  const held = useMaskEditing((s) => s.maskId === mask.id);
  const set = (change: Partial<Mask["params"]>) => edit(updateMaskParams(clip.id, mask, change));
  const id = (name: string) => `mask-${index}-${name}`;
  const playhead = useEditor((s) => s.playhead);
  const fps = useEditor((s) => s.sequence?.fps ?? 30);
  const local = clipLocalTime(clip, playhead, fps);
  const keys = trackOf(mask)?.keyframes.length ?? 0;
  const keyedHere = hasPathKeyAt(mask, local);
  const keyHere = () => void editorStore.getState().applyEdits(keyPathEdits(clip.id, mask, local, pathAt(mask, seconds(local))), "Key mask outline", "inspector");
  const unkeyHere = () => edit(removePathKeyEdit(clip.id, mask, local)!);
  return (
    <div className="mask-row" data-mask-id={mask.id}>
      <span>
        {KIND_LABELS[mask.shape.shape_type]} {index + 1}
      </span>
      <button type="button" id={id("edit")} aria-pressed={held} onClick={() => (held ? maskEditing.getState().stop() : maskEditing.getState().edit(clip.id, mask.id))}>
        {held ? "Done" : "Edit on monitor"}
      </button>
      <button type="button" onClick={() => edit({ type: "RemoveMask", clip_id: clip.id, mask_id: mask.id })}>Remove</button>
      <span className="mask-keys" id={id("keys")} data-keys={keys}>
        <button type="button" id={id("key")} className="keyframe-toggle" title="Key the outline at the playhead" aria-pressed={keyedHere} onClick={keyHere}>
          ◆
        </button>
        {keyedHere && (
          <button type="button" id={id("unkey")} title="Take the outline's key at the playhead away" onClick={unkeyHere}>
            Remove key
          </button>
        )}
        {keys > 0 ? `${keys} key${keys === 1 ? "" : "s"}` : "Outline not keyed"}
      </span>
      <NumberField id={id("feather")} label="Feather" value={mask.params.feather} step={1} min={0} onCommit={(v) => set({ feather: v })} />
      <NumberField id={id("expansion")} label="Expansion" value={mask.params.expansion} step={1} onCommit={(v) => set({ expansion: v })} />
      <NumberField id={id("opacity")} label="Opacity" value={mask.params.opacity} step={0.05} min={0} max={1} onCommit={(v) => set({ opacity: v })} />
      <label className="field">
        <span>Inverted</span>
        <input id={id("inverted")} type="checkbox" checked={mask.params.inverted} onChange={(e) => set({ inverted: e.target.checked })} />
      </label>
      <label className="field">
        <span>Blend</span>
        <select value={mask.params.blend_mode} onChange={(e) => set({ blend_mode: e.target.value as MaskBlendMode })}>
          {MASK_BLEND_MODES.map((m) => (
            <option key={m} value={m}>
              {m}
            </option>
          ))}
        </select>
      </label>
    </div>
  );
}

export function MaskPanel({ clip, edit }: { clip: MediaClip; edit: (c: EditCommand) => void }) {
  const masks = masksOf(clip);
  const drawing = useMaskEditing((s) => (s.clipId === clip.id ? s.drawing : null));
  return (
    <fieldset className="mask-panel" id="mask-panel">
      <legend>Masks</legend>
      <div className="mask-draw">
        <span>Draw on the monitor:</span>
        {(Object.keys(KIND_LABELS) as MaskKind[]).map((kind) => (
          <button
            type="button"
            key={kind}
            id={`mask-draw-${kind}`}
            aria-pressed={drawing === kind}
            onClick={() => (drawing === kind ? maskEditing.getState().stop() : maskEditing.getState().draw(clip.id, kind))}
          >
            {KIND_LABELS[kind]}
          </button>
        ))}
      </div>
      {drawing && (
        <p className="param" id="mask-draw-hint">
          {drawing === "FreeForm" ? "Click the points on the monitor; double-click or click the first point to close (Esc stops)." : "Drag on the monitor (Esc stops)."}
        </p>
      )}
      {masks.length === 0 && <p className="empty">No masks.</p>}
      {masks.map((mask, i) => (
        <MaskRow key={mask.id} clip={clip} mask={mask} index={i} edit={edit} />
      ))}
    </fieldset>
  );
}
