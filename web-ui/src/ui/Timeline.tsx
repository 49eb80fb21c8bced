// The timeline: track headers (lock, mute, solo, visibility, height,
// remove) beside a canvas with the ruler, clips, markers and playhead.
// Pointer gestures select, move and trim clips and scrub the playhead; each
// finished gesture is one edit command, and the canvas then draws what the
// back end answered.

import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { api } from "../api/commands";
import type { ClipItem, Track } from "../api/records";
import { ClipArt, decodePng } from "../timeline/clipArt";
import { addTrack, moveClip, newTextLayer, placeMedia, trimClip, type Edge, type TrimMode } from "../timeline/edits";
import { drawTimeline, mediaNameMap, clipLabel, type Ghost } from "../timeline/draw";
import {
  HEADER_WIDTH,
  MAX_TRACK_HEIGHT,
  MIN_TRACK_HEIGHT,
  RULER_HEIGHT,
  hitTest,
  rowAt,
  scrollBy,
  snap,
  snapMove,
  snapTargets,
  timeToX,
  trackHeight,
  trackRows,
  xToTime,
  zoomAround,
  type TrackRow,
} from "../timeline/geometry";
import { seconds, timecode } from "../timeline/time";
import { draggedRange, droppedTransition, hitTransition, resizeTransition, transitionSpans, type TransitionSpan } from "../timeline/transitions";
import { TRANSITION_DRAG_TYPE } from "../timeline/transitionKinds";
import { editorStore, useEditor } from "../store/useEditor";
import { ErrorText } from "./ErrorText";
import { MEDIA_DRAG_TYPE } from "./MediaBin";

/** A text layer at the playhead, selected so the inspector edits it. */
export async function addTextLayer(): Promise<void> {
  const store = editorStore.getState();
  if (!store.sequence) return;
  const { commands, clipId } = newTextLayer(store.sequence, store.playhead, store.sequence.fps || 30);
  if (await store.applyEdits(commands, "New Text Layer")) store.select([clipId]);
}

/** How far from a cut a transition may be let go and still land on it, in pixels. */
const TRANSITION_REACH_PX = 24;

type Drag =
  | { kind: "scrub" }
  | { kind: "move"; clip: ClipItem; row: TrackRow; grabSecs: number; start: number; end: number; toRow: TrackRow; toStart: number; snapped: number | null; moved: boolean }
  | { kind: "trim"; clip: ClipItem; row: TrackRow; edge: Edge; mode: TrimMode; grabSecs: number; from: number; to: number; snapped: number | null }
  | { kind: "transition"; span: TransitionSpan; row: TrackRow; side: "start" | "end"; to: number };

function trimModeOf(e: { shiftKey: boolean; altKey: boolean }): TrimMode {
  return e.altKey ? "roll" : e.shiftKey ? "ripple" : "trim";
}

function TrackHeader({ row }: { row: TrackRow }) {
  const applyEdit = useEditor((s) => s.applyEdit);
  const t: Track = row.track;
  const toggle = (label: string, pressed: boolean, run: () => void, title: string) => (
    <button type="button" className="track-toggle" aria-pressed={pressed} title={title} onClick={run}>
      {label}
    </button>
  );
  const height = trackHeight(t);
  return (
    <div className={`track-header track-${t.track_type}`} style={{ top: row.top, height: row.height }} data-track-id={t.id}>
      <span className="track-name" title={t.name}>{t.name}</span>
      <span className="track-buttons">
        {toggle("L", t.is_locked, () => void applyEdit({ type: "SetTrackLocked", track_id: t.id, locked: !t.is_locked }), "Lock")}
        {t.track_type === "audio"
          ? toggle("M", t.is_muted, () => void applyEdit({ type: "SetTrackMuted", track_id: t.id, muted: !t.is_muted }), "Mute")
          : toggle("V", !t.is_visible, () => void applyEdit({ type: "SetTrackVisible", track_id: t.id, visible: !t.is_visible }), "Hide")}
        {t.track_type === "audio" &&
          toggle("S", !!t.is_solo, () => void applyEdit({ type: "SetTrackSolo", track_id: t.id, solo: !t.is_solo }), "Solo")}
        <button type="button" title="Taller" disabled={height >= MAX_TRACK_HEIGHT} onClick={() => void applyEdit({ type: "SetTrackHeight", track_id: t.id, height: Math.min(MAX_TRACK_HEIGHT, height + 16) })}>+</button>
        <button type="button" title="Shorter" disabled={height <= MIN_TRACK_HEIGHT} onClick={() => void applyEdit({ type: "SetTrackHeight", track_id: t.id, height: Math.max(MIN_TRACK_HEIGHT, height - 16) })}>−</button>
        <button type="button" title="Remove track" onClick={() => void applyEdit({ type: "RemoveTrack", track_id: t.id })}>×</button>
      </span>
    </div>
  );
}

export function Timeline() {
  const sequence = useEditor((s) => s.sequence);
  const media = useEditor((s) => s.media);
  const viewport = useEditor((s) => s.viewport);
  const playhead = useEditor((s) => s.playhead);
  const selection = useEditor((s) => s.selection);
  const inPoint = useEditor((s) => s.inPoint);
  const outPoint = useEditor((s) => s.outPoint);
  const snapping = useEditor((s) => s.snapping);
  const error = useEditor((s) => s.errors.timeline);
  const transitionSelection = useEditor((s) => s.transitionSelection);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const areaRef = useRef<HTMLDivElement>(null);
  const drag = useRef<Drag | null>(null);
  // Whether the press under way came with its pointerdown: after a drag and
  // drop, WebKit misses the drop's release and takes the next press for a
  // second button of the same chord, which it reports as a pointermove only.
  const pressHeard = useRef(false);
  const [, redrawDrag] = useState(0);
  // Filmstrips and waveforms: asked for while drawing, drawn again when one arrives.
  const [artVersion, artArrived] = useState(0);
  const art = useMemo(
    () =>
      new ClipArt(
        {
          strip: (mediaId, count, cellWidth) => api.getThumbnailStrip(mediaId, count, cellWidth),
          waveform: (mediaId, sourceIn, sourceOut, maxPeaks) => api.extractAudioWaveform(mediaId, sourceIn, sourceOut, maxPeaks),
        },
        decodePng,
        () => artArrived((v) => v + 1),
      ),
    [],
  );
  art.setMedia(media);
  // The rows' vertical scroll: the ruler is drawn (and hit) at its top.
  const [rulerTop, setRulerTop] = useState(0);

  const rows = useMemo(() => (sequence ? trackRows(sequence) : []), [sequence]);
  const last = rows[rows.length - 1];
  const height = Math.max(160, (last?.top ?? RULER_HEIGHT) + (last?.height ?? 0) + 24);
  const names = useMemo(() => mediaNameMap(media), [media]);
  const transitions = useMemo(() => (sequence ? transitionSpans(sequence) : []), [sequence]);
  const selected = useMemo(() => new Set(selection), [selection]);
  const fps = sequence?.fps || 30;

  // Keep the viewport's width the canvas's width.
  useLayoutEffect(() => {
    const area = areaRef.current;
    if (!area) return;
    const observer = new ResizeObserver(() => {
      const width = Math.max(100, Math.floor(area.clientWidth));
      const vp = editorStore.getState().viewport;
      if (vp.width !== width) editorStore.getState().setViewport({ ...vp, width });
    });
    observer.observe(area);
    return () => observer.disconnect();
  }, [sequence === null]);

  const draw = useCallback(() => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    const ratio = window.devicePixelRatio || 1;
    const w = viewport.width;
    if (canvas.width !== Math.round(w * ratio) || canvas.height !== Math.round(height * ratio)) {
      canvas.width = Math.round(w * ratio);
      canvas.height = Math.round(height * ratio);
      canvas.style.width = `${w}px`;
      canvas.style.height = `${height}px`;
    }
    const ctx = canvas.getContext("2d");
    if (!ctx) return;
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    const d = drag.current;
    let ghost: Ghost | null = null;
    let snapLine: number | null = null;
    if (d?.kind === "move" && d.moved) {
      ghost = { rowTop: d.toRow.top, rowHeight: d.toRow.height, start: d.toStart, end: d.toStart + (d.end - d.start), label: clipLabel(d.clip, names) };
      snapLine = d.snapped;
    } else if (d?.kind === "trim") {
      const [a, b] = d.edge === "start" ? [d.to, seconds(d.clip.timeline_out)] : [seconds(d.clip.timeline_in), d.to];
      ghost = { rowTop: d.row.top, rowHeight: d.row.height, start: a, end: b, label: "" };
      snapLine = d.snapped;
    } else if (d?.kind === "transition") {
      const { start, end } = draggedRange(d.span, d.to);
      ghost = { rowTop: d.row.top, rowHeight: d.row.height, start, end, label: "" };
    }
    drawTimeline(ctx, { sequence, rows, viewport, height, playhead, inPoint, outPoint, selection: selected, mediaNames: names, ghost, snapLine, rulerTop, art, transitions, selectedTransition: transitionSelection });
  }, [sequence, rows, viewport, height, playhead, inPoint, outPoint, selected, names, rulerTop, art, artVersion, transitions, transitionSelection]);

  useEffect(() => {
    const frame = requestAnimationFrame(draw);
    return () => cancelAnimationFrame(frame);
  });

  const local = (e: { clientX: number; clientY: number }) => {
    const rect = canvasRef.current!.getBoundingClientRect();
    return { x: e.clientX - rect.left, y: e.clientY - rect.top };
  };

  // The pointer handlers read the store's current viewport and rows, not
  // this render's: a zoom or scroll may not have rendered yet.
  const live = () => {
    const st = editorStore.getState();
    return { viewport: st.viewport, rows: st.sequence ? trackRows(st.sequence) : [], transitions: st.sequence ? transitionSpans(st.sequence) : [] };
  };

  function onPointerDown(e: React.PointerEvent<HTMLCanvasElement>) {
    pressHeard.current = true;
    if (!sequence || e.button !== 0) return;
    try {
      canvasRef.current?.setPointerCapture(e.pointerId);
    } catch {
      // A pointer the window does not track (a synthetic one) cannot be captured; the drag still works inside the canvas.
    }
    press(e);
  }

  // The mouse events come after the pointer events of the same press or
  // release: a press or release that had none of its own is handled here.
  function onMouseDown(e: React.MouseEvent<HTMLCanvasElement>) {
    if (pressHeard.current) {
      pressHeard.current = false;
      return;
    }
    press(e);
  }

  function onMouseUp() {
    pressHeard.current = false;
    if (drag.current) void onPointerUp();
  }

  function press(e: React.MouseEvent<HTMLCanvasElement>) {
    if (!sequence || e.button !== 0) return;
    const { viewport, rows, transitions } = live();
    const { x, y } = local(e);
    const store = editorStore.getState();
    if (y >= rulerTop && y < rulerTop + RULER_HEIGHT) {
      drag.current = { kind: "scrub" };
      store.setPlayhead(snap(xToTime(x, viewport), [], viewport.pxPerSecond, fps, false).secs);
      return;
    }
    const onTransition = hitTransition(x, y, rows, viewport, transitions);
    if (onTransition) {
      const { span, part } = onTransition;
      store.selectTransition({ clipId: span.clip.id, edge: span.edge });
      const row = rows.find((r) => r.track.id === span.track.id);
      if (part !== "body" && row && !span.track.is_locked) drag.current = { kind: "transition", span, row, side: part, to: xToTime(x, viewport) };
      return;
    }
    const hit = hitTest(x, y, rows, viewport);
    if (hit.kind === "none" || hit.kind === "empty") {
      if (!e.shiftKey) store.select([]);
      return;
    }
    if (e.shiftKey && hit.kind === "body") {
      store.select(selection.includes(hit.clip.id) ? selection.filter((id) => id !== hit.clip.id) : [...selection, hit.clip.id]);
    } else if (!selection.includes(hit.clip.id)) {
      store.select([hit.clip.id]);
    }
    if (hit.row.track.is_locked) return;
    const start = seconds(hit.clip.timeline_in);
    const end = seconds(hit.clip.timeline_out);
    if (hit.kind === "body") {
      drag.current = { kind: "move", clip: hit.clip, row: hit.row, grabSecs: hit.secs, start, end, toRow: hit.row, toStart: start, snapped: null, moved: false };
    } else {
      const edge: Edge = hit.kind === "trim-start" ? "start" : "end";
      // The edge keeps its distance to the pointer: grabbing a few pixels
      // inside it does not make it jump.
      const from = edge === "start" ? start : end;
      drag.current = { kind: "trim", clip: hit.clip, row: hit.row, edge, mode: trimModeOf(e), grabSecs: hit.secs, from, to: from, snapped: null };
    }
  }

  function onPointerMove(e: React.PointerEvent<HTMLCanvasElement>) {
    const { viewport, rows, transitions } = live();
    const d = drag.current;
    if (!d || !sequence) {
      if (canvasRef.current && sequence) {
        const { x, y } = local(e);
        const onTransition = hitTransition(x, y, rows, viewport, transitions);
        const hit = hitTest(x, y, rows, viewport);
        canvasRef.current.style.cursor = onTransition
          ? onTransition.part === "body" ? "pointer" : "ew-resize"
          : hit.kind === "trim-start" || hit.kind === "trim-end" ? "ew-resize" : hit.kind === "body" ? "grab" : "default";
      }
      return;
    }
    const { x, y } = local(e);
    const secs = xToTime(x, viewport);
    const store = editorStore.getState();
    if (d.kind === "scrub") {
      store.setPlayhead(snap(secs, [], viewport.pxPerSecond, fps, false).secs);
      return;
    }
    if (d.kind === "transition") {
      d.to = secs;
      redrawDrag((n) => n + 1);
      return;
    }
    const targets = snapTargets(sequence, new Set([d.clip.id]), store.playhead);
    if (d.kind === "move") {
      const over = rowAt(rows, y);
      if (over && over.track.track_type === d.row.track.track_type && !over.track.is_locked) d.toRow = over;
      d.toStart = snapMove(d.start, d.end, secs - d.grabSecs, targets, viewport.pxPerSecond, fps, snapping);
      d.snapped = targets.find((t) => Math.abs(t - d.toStart) < 1e-9 || Math.abs(t - (d.toStart + d.end - d.start)) < 1e-9) ?? null;
      d.moved = d.moved || Math.abs(x - timeToX(d.grabSecs, viewport)) > 3 || d.toRow !== d.row;
    } else {
      d.mode = trimModeOf(e);
      const s = snap(d.from + (secs - d.grabSecs), targets, viewport.pxPerSecond, fps, snapping);
      d.to = Math.max(0, s.secs);
      d.snapped = s.target;
    }
    redrawDrag((n) => n + 1);
  }

  async function onPointerUp() {
    const d = drag.current;
    drag.current = null;
    redrawDrag((n) => n + 1);
    if (!d || !sequence || d.kind === "scrub") return;
    const store = editorStore.getState();
    if (d.kind === "transition") {
      const command = resizeTransition(d.span, d.side, d.to, fps);
      if (command) await store.applyEdit(command);
      return;
    }
    if (d.kind === "move") {
      if (!d.moved || (Math.abs(d.toStart - d.start) < 1e-9 && d.toRow === d.row)) return;
      await store.applyEdit(moveClip(d.clip, d.toRow.track.id, d.toStart, fps));
    } else {
      const command = trimClip(sequence, d.clip, d.edge, d.to, d.mode, fps);
      if (command) await store.applyEdit(command);
      else if (Math.abs(d.to - seconds(d.edge === "start" ? d.clip.timeline_in : d.clip.timeline_out)) > 1e-9) {
        store.setError("timeline", d.mode === "roll" ? "A roll needs a clip right next to this edge" : "That trim would leave the clip without length");
      }
    }
  }

  function onWheel(e: React.WheelEvent<HTMLCanvasElement>) {
    const store = editorStore.getState();
    if (e.ctrlKey || e.metaKey) {
      store.setViewport(zoomAround(store.viewport, local(e).x, e.deltaY < 0 ? 1.25 : 0.8));
    } else {
      store.setViewport(scrollBy(store.viewport, (Math.abs(e.deltaX) > Math.abs(e.deltaY) ? e.deltaX : e.deltaY) * 1.5));
    }
  }

  function onDrop(e: React.DragEvent<HTMLCanvasElement>) {
    const kind = e.dataTransfer.getData(TRANSITION_DRAG_TYPE);
    if (kind && sequence) {
      e.preventDefault();
      dropTransition(kind, local(e));
      return;
    }
    const id = e.dataTransfer.getData(MEDIA_DRAG_TYPE);
    if (!id || !sequence) return;
    e.preventDefault();
    const item = editorStore.getState().media.find((m) => m.id === id);
    const { x, y } = local(e);
    const row = rowAt(rows, y);
    const store = editorStore.getState();
    if (!item) return;
    if (!row || row.track.track_type === "caption" || row.track.track_type === "subtitle") {
      store.setError("timeline", "Drop media on a video or audio track");
      return;
    }
    const at = snap(xToTime(x, viewport), snapTargets(sequence, new Set(), store.playhead), viewport.pxPerSecond, fps, snapping).secs;
    void store.applyEdits(placeMedia(sequence, item, row.track.id, at, fps), "Add Clip");
  }

  /** A transition let go over a track: on the cut nearest the pointer, within a few pixels, then selected. */
  function dropTransition(kind: string, { x, y }: { x: number; y: number }) {
    const store = editorStore.getState();
    const row = rowAt(rows, y);
    if (!sequence || !row) return store.setError("timeline", "Let the transition go over a cut between two clips");
    const dropped = droppedTransition(sequence, row.track, xToTime(x, viewport), kind, TRANSITION_REACH_PX / viewport.pxPerSecond);
    if ("error" in dropped) return store.setError("timeline", dropped.error);
    const command = dropped.command as { clip_id: string };
    void store.applyEdit(dropped.command).then((done) => done && store.selectTransition({ clipId: command.clip_id, edge: "Out" }));
  }

  if (!sequence) {
    return (
      <section className="timeline" aria-label="Timeline">
        <p className="empty">This project has no sequence.</p>
      </section>
    );
  }

  return (
    <section className="timeline" aria-label="Timeline">
      <header className="panel-header">
        <h2>{sequence.name}</h2>
        <span className="timeline-tools">
          <button type="button" onClick={() => void editorStore.getState().applyEdit(addTrack("video"))}>+ Video</button>
          <button type="button" onClick={() => void editorStore.getState().applyEdit(addTrack("audio"))}>+ Audio</button>
          <button type="button" onClick={() => void editorStore.getState().applyEdit(addTrack("caption"))}>+ Captions</button>
          <button type="button" id="timeline-new-text" title="New text layer at the playhead (T)" onClick={() => void addTextLayer()}>+ Text</button>
          <button type="button" aria-pressed={snapping} id="timeline-snap" onClick={() => editorStore.getState().toggleSnapping()}>Snap</button>
          <button type="button" onClick={() => editorStore.getState().zoom(0.8)}>−</button>
          <button type="button" onClick={() => editorStore.getState().zoomToFit()}>Fit</button>
          <button type="button" onClick={() => editorStore.getState().zoom(1.25)}>+</button>
          <span className="timecode" id="timeline-playhead">{timecode(playhead, fps)}</span>
        </span>
      </header>
      <ErrorText message={error} id="timeline-error" />
      <div className="timeline-body" onScroll={(e) => setRulerTop(e.currentTarget.scrollTop)}>
        <div className="track-headers" style={{ width: HEADER_WIDTH, height }}>
          {rows.map((row) => (
            <TrackHeader key={row.track.id} row={row} />
          ))}
        </div>
        <div className="timeline-area" ref={areaRef}>
          <canvas
            id="timeline-canvas"
            ref={canvasRef}
            onPointerDown={onPointerDown}
            onPointerMove={onPointerMove}
            onPointerUp={() => void onPointerUp()}
            onPointerCancel={() => {
              drag.current = null;
              redrawDrag((n) => n + 1);
            }}
            onMouseDown={onMouseDown}
            onMouseUp={onMouseUp}
            onWheel={onWheel}
            onDragOver={(e) => {
              if (e.dataTransfer.types.includes(MEDIA_DRAG_TYPE) || e.dataTransfer.types.includes(TRANSITION_DRAG_TYPE)) e.preventDefault();
            }}
            onDrop={onDrop}
          />
        </div>
      </div>
    </section>
  );
}
