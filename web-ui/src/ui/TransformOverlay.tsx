// The selected clip's transform on the Program monitor: the monitor draws
// its outline, corner and edge handles, anchor and rotation knob (the page
// cannot draw over the native monitor), and the page, which gets the
// pointer through it, turns a drag into the clip's new transform: inside
// the outline moves it, a corner scales it evenly, an edge along one axis,
// the knob turns it. The picture follows a move live; the release is one
// SetClipSpatial. While the clip is cropped on the monitor, the outline is
// the kept rectangle and its corners and edges drag the crop's sides.

import { useEffect, useRef, useState } from "react";
import { api } from "../api/commands";
import { isMediaClip, findClip } from "../timeline/edits";
import { seconds } from "../timeline/time";
import { editorStore, useEditor } from "../store/useEditor";
import { dragged, fromPage, handleAt, outlineOf, placementOf, sequenceToPicture, withPlacement, type Handle, type Placement, type Point, type Spatial } from "../transform/geometry";
import { chromeOf, SpatialPreview, type PageRect } from "../transform/livePreview";
import { inputEpochMs } from "../color/useGradeDrag";
import { useMaskEditing } from "../masks/useMaskEditing";
import { cropDraggedTo, cropGripAt, cropOf, cropOutline, type CropGrip } from "../transform/crop";
import { cropEditing, useCropEditing } from "../transform/useCropEditing";

/** How near a handle a press must land, in page pixels. */
const HANDLE_REACH_PX = 9;

const CURSORS: Record<Handle["kind"], string> = { move: "move", corner: "nwse-resize", edge: "ew-resize", rotate: "grab" };

interface Drag {
  handle: Handle;
  from: Point;
  start: Placement;
  place: Placement;
  preview: SpatialPreview;
}

export function TransformOverlay() {
  const sequence = useEditor((s) => s.sequence);
  const selection = useEditor((s) => s.selection);
  const playhead = useEditor((s) => s.playhead);
  const media = useEditor((s) => s.media);
  const ref = useRef<HTMLDivElement>(null);
  const drag = useRef<Drag | null>(null);
  const cropDrag = useRef<{ grip: CropGrip; spatial: Spatial } | null>(null);
  const [cursor, setCursor] = useState("default");
  const [live, setLive] = useState(0);
  const [liveReason, setLiveReason] = useState<string | null>(null);

  const found = sequence && selection.length === 1 ? findClip(sequence, selection[0]!) : null;
  const clip = found && isMediaClip(found.clip) ? found.clip : null;
  // While its masks are worked on, the monitor's pointer and outline are theirs.
  const masking = useMaskEditing((s) => s.clipId !== null && s.clipId === clip?.id);
  const active = !!clip && !masking && seconds(clip.timeline_in) <= playhead && playhead < seconds(clip.timeline_out);
  const item = clip ? media.find((m) => m.id === clip.media_ref) : undefined;
  const frame = sequence ? { width: sequence.width, height: sequence.height } : { width: 1, height: 1 };
  const source = item ? { width: item.media_info.width, height: item.media_info.height } : frame;
  const spatial = (clip?.spatial ?? {}) as Spatial;
  const cropClip = useCropEditing((s) => s.clipId);
  const cropping = active && cropClip === clip?.id;

  // Another clip selected: the monitor's crop ends.
  useEffect(() => {
    if (cropClip && cropClip !== clip?.id) cropEditing.getState().crop(null);
  }, [clip?.id, cropClip]);

  const pageRect = (): PageRect | null => {
    const r = ref.current?.getBoundingClientRect();
    return r && r.width > 0 ? { left: r.left, top: r.top, width: r.width, height: r.height } : null;
  };

  // The monitor shows the selected clip's outline while it is on screen at
  // the playhead, sent again only when it changes (its place too).
  const [, relaid] = useState(0);
  const sent = useRef("");
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const observer = new ResizeObserver(() => relaid((n) => n + 1));
    observer.observe(el);
    const moved = () => relaid((n) => n + 1);
    window.addEventListener("resize", moved);
    return () => {
      observer.disconnect();
      window.removeEventListener("resize", moved);
      void api.updateMetalDragOverlay(null, null).catch(() => undefined);
    };
  }, []);
  useEffect(() => {
    if (drag.current || cropDrag.current) return;
    const place = pageRect();
    const outline = outlineOf(placementOf(spatial, frame), source, frame);
    const shown = active && place ? chromeOf(cropping ? cropOutline(outline, cropOf(spatial)) : outline, frame, place) : null;
    const key = JSON.stringify(shown);
    if (key === sent.current) return;
    sent.current = key;
    void api.updateMetalDragOverlay(shown?.rect ?? null, shown?.chrome ?? null).catch(() => undefined);
  });

  const at = (e: React.PointerEvent): { seq: Point; place: PageRect } | null => {
    const place = pageRect();
    return place ? { seq: fromPage({ x: e.clientX, y: e.clientY }, frame, place), place } : null;
  };
  const reach = () => (HANDLE_REACH_PX / (pageRect()?.width ?? 1)) * frame.width;

  return (
    <div
      ref={ref}
      className="transform-overlay"
      id="transform-overlay"
      data-active={active ? "true" : "false"}
      data-cropping={cropping ? "true" : "false"}
      data-live-presented={live}
      data-live-reason={liveReason ?? ""}
      title={liveReason ? `The picture follows once you let go (${liveReason})` : undefined}
      style={{ cursor: active ? cursor : "default" }}
      onPointerMove={(e) => {
        const p = at(e);
        if (!p || !clip || !active) return;
        if (cropping) {
          const outline = outlineOf(placementOf(spatial, frame), source, frame);
          const c = cropDrag.current;
          if (!c) {
            const grip = cropGripAt(outline, cropOf(spatial), p.seq, reach());
            setCursor(grip ? (grip.length === 2 ? "nwse-resize" : "ew-resize") : "default");
            return;
          }
          const to = sequenceToPicture(outline, p.seq);
          if (!to) return;
          c.spatial = cropDraggedTo(spatial, c.grip, to);
          const chrome = chromeOf(cropOutline(outline, cropOf(c.spatial)), frame, p.place);
          void api.updateMetalDragOverlay(chrome.rect, chrome.chrome).catch(() => undefined);
          return;
        }
        const d = drag.current;
        if (!d) {
          const handle = handleAt(outlineOf(placementOf(spatial, frame), source, frame), p.seq, reach());
          setCursor(handle ? CURSORS[handle.kind] : "default");
          return;
        }
        d.place = dragged(d.start, outlineOf(d.start, source, frame), d.handle, d.from, p.seq, frame);
        const chrome = chromeOf(outlineOf(d.place, source, frame), frame, p.place);
        d.preview.show(p.seq.x - d.from.x, p.seq.y - d.from.y, chrome, inputEpochMs(e.nativeEvent));
        setLive(d.preview.presented);
        setLiveReason(d.preview.reason);
      }}
      onPointerDown={(e) => {
        const p = at(e);
        const sequenceId = sequence?.id;
        if (!p || !clip || !active || !sequenceId || e.button !== 0) return;
        if (cropping) {
          const grip = cropGripAt(outlineOf(placementOf(spatial, frame), source, frame), cropOf(spatial), p.seq, reach());
          if (!grip) return;
          e.currentTarget.setPointerCapture(e.pointerId);
          cropDrag.current = { grip, spatial };
          return;
        }
        const start = placementOf(spatial, frame);
        const outline = outlineOf(start, source, frame);
        const handle = handleAt(outline, p.seq, reach());
        if (!handle) return;
        e.currentTarget.setPointerCapture(e.pointerId);
        const preview = new SpatialPreview(api);
        preview.begin({
          sequenceId,
          clipId: clip.id,
          timeSecs: editorStore.getState().playhead,
          frame,
          move: handle.kind === "move",
          start: chromeOf(outline, frame, p.place),
          place: p.place,
        });
        drag.current = { handle, from: p.seq, start, place: start, preview };
      }}
      onPointerUp={() => {
        const c = cropDrag.current;
        cropDrag.current = null;
        if (c && clip) {
          sent.current = "";
          if (c.spatial !== spatial) void editorStore.getState().applyEdit({ type: "SetClipSpatial", clip_id: clip.id, spatial: c.spatial }, "inspector");
          else relaid((n) => n + 1);
          return;
        }
        const d = drag.current;
        drag.current = null;
        if (!d || !clip) return;
        setLive(d.preview.presented);
        void (async () => {
          await d.preview.end();
          sent.current = "";
          const same = d.place.tx === d.start.tx && d.place.ty === d.start.ty && d.place.sx === d.start.sx && d.place.sy === d.start.sy && d.place.rotation === d.start.rotation;
          if (!same) await editorStore.getState().applyEdit({ type: "SetClipSpatial", clip_id: clip.id, spatial: withPlacement(spatial, d.place) }, "inspector");
        })();
      }}
    />
  );
}
