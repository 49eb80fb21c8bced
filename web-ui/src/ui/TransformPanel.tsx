// The selected clip's transform in the inspector: position, scale and
// rotation as numbers, each with a keyframe at the playhead, the crop (as
// numbers, or dragged on the monitor), and the safe areas on the Program
// monitor. The same values are dragged on the monitor (TransformOverlay);
// both send the whole transform.

import { useEffect, useState } from "react";
import { api } from "../api/commands";
import type { EditCommand } from "../api/editCommands.gen";
import type { MediaClip, Time } from "../api/records";
import { placementOf, withPlacement, type Placement, type Spatial } from "../transform/geometry";
import { withCrop, cropOf, type CropSide } from "../transform/crop";
import { cropEditing, useCropEditing } from "../transform/useCropEditing";
import { NumberField } from "./NumberField";
import { useEditor } from "../store/useEditor";
import { clipLocalTime } from "../timeline/time";

function Field({ id, label, value, step, onCommit, keyframe }: { id: string; label: string; value: number; step: number; onCommit: (v: number) => void; keyframe?: () => void }) {
  return (
    <NumberField id={id} label={label} value={value} step={step} onCommit={onCommit}>
      {keyframe && (
        <button type="button" className="keyframe-toggle" title="Add a keyframe at the playhead" onClick={keyframe}>
          ◆
        </button>
      )}
    </NumberField>
  );
}

/** Safe areas and the frame's outline drawn by the Program monitor over its own place. */
function SafeAreas() {
  const [on, setOn] = useState(false);
  useEffect(() => {
    const place = () => {
      const r = document.getElementById("monitor-program")?.getBoundingClientRect();
      const frame: [number, number, number, number] | null = on && r && r.width > 0 ? [r.left, r.top, r.width, r.height] : null;
      void api.updateMetalGuideOverlay(frame, frame).catch(() => undefined);
    };
    place();
    if (!on) return;
    window.addEventListener("resize", place);
    return () => window.removeEventListener("resize", place);
  }, [on]);
  useEffect(() => () => void api.updateMetalGuideOverlay(null, null).catch(() => undefined), []);
  return (
    <label className="field">
      <span>Safe areas</span>
      <input id="transform-safe-areas" type="checkbox" checked={on} onChange={(e) => setOn(e.target.checked)} />
    </label>
  );
}

export function TransformPanel({ clip, frame, edit }: { clip: MediaClip; frame: { width: number; height: number }; edit: (c: EditCommand) => void }) {
  const playhead = useEditor((s) => s.playhead);
  const fps = useEditor((s) => s.sequence?.fps ?? 30);
  const local: Time = clipLocalTime(clip, playhead, fps);
  const spatial = clip.spatial as Spatial;
  const place = placementOf(spatial, frame);
  const set = (change: Partial<Placement>) => edit({ type: "SetClipSpatial", clip_id: clip.id, spatial: withPlacement(spatial, { ...place, ...change }) });
  const key = (property: "PositionX" | "PositionY" | "ScaleWidth" | "ScaleHeight" | "Rotation", value: number) =>
    edit({
      type: "AddKeyframe",
      clip_id: clip.id,
      property,
      time: local,
      value: property === "Rotation" ? { kind: "Float", value } : { kind: "Dimension", value: { unit: "percent", value } },
    });
  const x = 50 + place.tx * 100;
  const y = 50 + place.ty * 100;
  const crop = cropOf(spatial);
  const cropping = useCropEditing((s) => s.clipId === clip.id);
  const setCrop = (side: CropSide, v: number) => edit({ type: "SetClipSpatial", clip_id: clip.id, spatial: withCrop(spatial, side, v) });
  return (
    <fieldset className="transform-panel" id="transform-panel">
      <legend>Transform</legend>
      <Field id="transform-x" label="Position X %" value={x} step={1} onCommit={(v) => set({ tx: (v - 50) / 100 })} keyframe={() => key("PositionX", x)} />
      <Field id="transform-y" label="Position Y %" value={y} step={1} onCommit={(v) => set({ ty: (v - 50) / 100 })} keyframe={() => key("PositionY", y)} />
      <Field id="transform-width" label="Scale W %" value={place.sx * 100} step={1} onCommit={(v) => set({ sx: v / 100 })} keyframe={() => key("ScaleWidth", place.sx * 100)} />
      <Field id="transform-height" label="Scale H %" value={place.sy * 100} step={1} onCommit={(v) => set({ sy: v / 100 })} keyframe={() => key("ScaleHeight", place.sy * 100)} />
      <Field id="inspector-rotation" label="Rotation°" value={place.rotation} step={1} onCommit={(v) => set({ rotation: v })} keyframe={() => key("Rotation", place.rotation)} />
      {(["left", "top", "right", "bottom"] as const).map((side) => (
        <Field key={side} id={`transform-crop-${side}`} label={`Crop ${side} %`} value={crop[side]} step={1} onCommit={(v) => setCrop(side, v)} />
      ))}
      <button type="button" id="transform-crop-mode" aria-pressed={cropping} onClick={() => cropEditing.getState().crop(cropping ? null : clip.id)}>
        {cropping ? "Done cropping" : "Crop on monitor"}
      </button>
      <SafeAreas />
    </fieldset>
  );
}
