// Masks drawn and edited on the Program monitor. A rectangle or an ellipse
// is drawn by a drag, a free-form mask by clicking its points (a
// double-click, or a click on its first point, closes it); a mask taken
// hold of in the inspector shows its box on the monitor, and its handles
// and inside drag it. Each finished gesture is one edit; on a mask whose
// outline is keyed it keys the outline at the playhead instead.

import { useEffect, useRef, useState } from "react";
import { api } from "../api/commands";
import { keyPathEdits, pathAt, pathOf, trackOf } from "../masks/pathKeys";
import { addMask, cornerPoint, dragMask, freeForm, maskBox, maskGripAt, masksOf, pictureToSequence, sequenceToPicture, shapeFromDrag, updateMaskPath, type MaskGrip, type MaskShape } from "../masks/shapes";
import { maskEditing, useMaskEditing } from "../masks/useMaskEditing";
import { editorStore, useEditor } from "../store/useEditor";
import { findClip, isMediaClip } from "../timeline/edits";
import { clipLocalTime, seconds } from "../timeline/time";
import { fromPage, outlineOf, placementOf, type Outline, type Point, type Spatial } from "../transform/geometry";
import { chromeOf, type PageRect } from "../transform/livePreview";

/** How near a handle a press must land, in page pixels. */
const GRIP_PX = 9;

type Gesture = { kind: "draw"; from: Point; shape: MaskShape | null } | { kind: "edit"; grip: MaskGrip; from: Point; shape: MaskShape };

/** The mask's box as the monitor's drag outline. */
function boxChrome(shape: MaskShape, outline: Outline, frame: { width: number; height: number }, place: PageRect) {
  const corners = maskBox(shape).map((p) => pictureToSequence(outline, p)) as Outline["corners"];
  const centre = { x: (corners[0].x + corners[2].x) / 2, y: (corners[0].y + corners[2].y) / 2 };
  const top = { x: (corners[0].x + corners[1].x) / 2, y: (corners[0].y + corners[1].y) / 2 };
  return chromeOf({ corners, anchor: centre, rotate: top }, frame, place);
}

export function MaskOverlay() {
  const sequence = useEditor((s) => s.sequence);
  const selection = useEditor((s) => s.selection);
  const playhead = useEditor((s) => s.playhead);
  const media = useEditor((s) => s.media);
  const editing = useMaskEditing((s) => s);
  const ref = useRef<HTMLDivElement>(null);
  const gesture = useRef<Gesture | null>(null);
  const [points, setPoints] = useState<Point[]>([]);
  const [draft, setDraft] = useState<MaskShape | null>(null);

  const found = sequence && selection.length === 1 ? findClip(sequence, selection[0]!) : null;
  const clip = found && isMediaClip(found.clip) ? found.clip : null;
  const onScreen = !!clip && seconds(clip.timeline_in) <= playhead && playhead < seconds(clip.timeline_out);
  const active = onScreen && editing.clipId === clip?.id && (editing.drawing !== null || editing.maskId !== null);
  const frame = sequence ? { width: sequence.width, height: sequence.height } : { width: 1, height: 1 };
  const item = clip ? media.find((m) => m.id === clip.media_ref) : undefined;
  const source = item ? { width: item.media_info.width, height: item.media_info.height } : frame;
  const outline = outlineOf(placementOf((clip?.spatial ?? {}) as Spatial, frame), source, frame);
  const mask = clip && editing.maskId ? masksOf(clip).find((m) => m.id === editing.maskId) : undefined;
  const fps = useEditor((s) => s.sequence?.fps ?? 30);
  const local = clip ? clipLocalTime(clip, playhead, fps) : { num: 0, den: 1 };
  const keyed = !!mask && !!trackOf(mask);
  // A keyed outline is edited where the playhead has it.
  const maskShape: MaskShape | null = mask ? (keyed ? { shape_type: "FreeForm", points: pathAt(mask, seconds(local)), closed: true } : mask.shape) : null;

  // Another clip selected, or the clip gone: the monitor's mask work ends.
  useEffect(() => {
    if (editing.clipId && editing.clipId !== clip?.id) maskEditing.getState().stop();
  }, [clip?.id, editing.clipId]);

  const pageRect = (): PageRect | null => {
    const r = ref.current?.getBoundingClientRect();
    return r && r.width > 0 ? { left: r.left, top: r.top, width: r.width, height: r.height } : null;
  };

  // The monitor shows the box of the shape drawn or edited.
  const shown = draft ?? freeForm(points) ?? (points.length ? { shape_type: "FreeForm" as const, points: points.map(cornerPoint), closed: false } : null) ?? maskShape;
  const sent = useRef("");
  useEffect(() => {
    // Without mask work the clip's own outline (the transform overlay) is the monitor's.
    if (!active) {
      sent.current = "";
      return;
    }
    const place = pageRect();
    const chrome = shown && place ? boxChrome(shown, outline, frame, place) : null;
    const key = JSON.stringify(chrome);
    if (key === sent.current) return;
    sent.current = key;
    void api.updateMetalDragOverlay(chrome?.rect ?? null, chrome?.chrome ?? null).catch(() => undefined);
  });

  useEffect(() => {
    if (!active) return;
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        setPoints([]);
        maskEditing.getState().stop();
      }
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, [active]);

  if (!active || !clip) return null;
  const at = (e: React.PointerEvent | React.MouseEvent): Point | null => {
    const place = pageRect();
    return place ? sequenceToPicture(outline, fromPage({ x: e.clientX, y: e.clientY }, frame, place)) : null;
  };
  const reach = () => {
    const place = pageRect();
    const c = outline.corners;
    const widthPx = place ? (Math.hypot(c[1].x - c[0].x, c[1].y - c[0].y) / frame.width) * place.width : 1;
    return GRIP_PX / Math.max(widthPx, 1);
  };
  const added = async (shape: MaskShape) => {
    const before = new Set(masksOf(clip).map((m) => m.id));
    if (!(await editorStore.getState().applyEdit(addMask(clip.id, shape), "inspector"))) return;
    const now = editorStore.getState().sequence;
    const after = now ? findClip(now, clip.id)?.clip : undefined;
    const created = after ? masksOf(after as { masks?: unknown }).find((m) => !before.has(m.id)) : undefined;
    maskEditing.getState().edit(clip.id, created?.id ?? null);
  };

  return (
    <div
      ref={ref}
      className="mask-overlay"
      id="mask-overlay"
      data-drawing={editing.drawing ?? ""}
      data-mask={editing.maskId ?? ""}
      onPointerDown={(e) => {
        const p = at(e);
        if (!p || e.button !== 0) return;
        if (editing.drawing === "FreeForm") {
          // A click on the first point closes the shape.
          const first = points[0];
          if (first && points.length >= 3 && Math.hypot(first.x - p.x, first.y - p.y) <= reach()) {
            const shape = freeForm(points);
            setPoints([]);
            if (shape) void added(shape);
          } else {
            setPoints([...points, p]);
          }
          return;
        }
        if (editing.drawing) {
          e.currentTarget.setPointerCapture(e.pointerId);
          gesture.current = { kind: "draw", from: p, shape: null };
          return;
        }
        if (!maskShape) return;
        const grip = maskGripAt(maskShape, p, reach());
        if (!grip) return;
        e.currentTarget.setPointerCapture(e.pointerId);
        gesture.current = { kind: "edit", grip, from: p, shape: maskShape };
      }}
      onPointerMove={(e) => {
        const g = gesture.current;
        const p = at(e);
        if (!g || !p) return;
        const next = g.kind === "draw" ? shapeFromDrag(editing.drawing === "Ellipse" ? "Ellipse" : "Rect", g.from, p) : dragMask(g.shape, g.grip, g.from, p);
        setDraft(next);
      }}
      onPointerUp={() => {
        const g = gesture.current;
        gesture.current = null;
        const shape = draft;
        setDraft(null);
        if (!g || !shape) return;
        if (g.kind === "draw") void added(shape);
        else if (mask && keyed) void editorStore.getState().applyEdits(keyPathEdits(clip.id, mask, local, pathOf(shape)), "Key mask outline", "inspector");
        else if (mask) void editorStore.getState().applyEdit(updateMaskPath(clip.id, mask.id, shape), "inspector");
      }}
      onDoubleClick={() => {
        if (editing.drawing !== "FreeForm") return;
        // The double-click's own two presses added the last point twice.
        const shape = freeForm(points.filter((p, i) => i === 0 || p.x !== points[i - 1]!.x || p.y !== points[i - 1]!.y));
        setPoints([]);
        if (shape) void added(shape);
      }}
    />
  );
}
