// The two native monitors' places on the page. The page lays out two empty
// areas; the native views lie exactly over them, kept in step on resize,
// scroll and window moves. The Program monitor shows the sequence at the
// playhead; the Source monitor shows the bin item last clicked, with a slider
// to scrub it. Under the Program monitor: the transport and a timecode field
// that takes typed timecode. Either monitor can be dragged out by its grip
// into a window of its own; its place here then gives up its room until
// that window closes.

import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from "react";
import { listen } from "../ipc";
import { commands } from "../api/commands.gen";
import { monitors, transport } from "../monitors/useMonitors";
import { MaskOverlay } from "./MaskOverlay";
import { TransformOverlay } from "./TransformOverlay";
import { TextOverlay } from "./TextOverlay";
import { CaptionOverlay } from "./CaptionOverlay";
import { SourceTransport } from "./SourceTransport";
import { MONITOR_DROP_EVENT, MONITOR_WINDOW_PLACED_EVENT, type MonitorDrop, type MonitorName } from "../monitors/tearoff";
import { tearOffs } from "../monitors/useTearOff";
import type { Layout, Rect } from "../monitors/controller";
import { parseTimecode, timecode } from "../timeline/time";
import { editorStore, useEditor } from "../store/useEditor";
import { sequenceDuration } from "../store/editorStore";
import { ErrorText } from "./ErrorText";

function rectOf(element: HTMLElement | null): Rect | null {
  if (!element) return null;
  const r = element.getBoundingClientRect();
  if (r.width < 1 || r.height < 1) return null;
  return { x: r.left, y: r.top, width: r.width, height: r.height };
}

/** How far the pointer moves on a grip before the press becomes a drag, in points. */
const GRIP_SLOP = 4;

/** The handle a monitor is dragged out by; the native side carries the drag from there. */
function TearOffGrip({ monitor }: { monitor: MonitorName }) {
  const start = useRef<{ x: number; y: number } | null>(null);
  return (
    <button
      type="button"
      className="monitor-grip"
      id={`monitor-${monitor}-grip`}
      title="Drag out to open this monitor in a window of its own"
      onPointerDown={(e) => {
        // The moves that follow come here even once the pointer left the grip.
        e.currentTarget.setPointerCapture(e.pointerId);
        start.current = { x: e.clientX, y: e.clientY };
      }}
      onPointerUp={() => (start.current = null)}
      onPointerMove={(e) => {
        const from = start.current;
        if (!from || Math.hypot(e.clientX - from.x, e.clientY - from.y) < GRIP_SLOP) return;
        start.current = null;
        // The ghost is left to the native side's empty picture.
        void commands.previewDragMonitorAsWindow({ monitor, ghostPngB64: "" }).catch((failure) =>
          editorStore.getState().setError("monitor", failure instanceof Error ? failure.message : String(failure)),
        );
      }}
    >
      ⇱
    </button>
  );
}

/** The largest box of `aspect` (width over height) inside `slot`, in whole CSS pixels. */
export function fitBox(slot: { width: number; height: number }, aspect: number): { width: number; height: number } {
  if (!(slot.width > 0 && slot.height > 0 && aspect > 0)) return { width: 0, height: 0 };
  const width = Math.floor(Math.min(slot.width, slot.height * aspect));
  return { width, height: Math.floor(width / aspect) };
}

/**
 * A monitor's place: the room its column leaves after the name and the
 * controls, with the picture's box as large as fits in it. The native view
 * lies exactly over that box, so it never covers the controls, the slider
 * or a neighbouring panel, whatever the window's size.
 */
function MonitorSlot({ id, aspect, hidden, monitorRef, children, overlay }: { id: string; aspect: number; hidden: boolean; monitorRef: React.RefObject<HTMLDivElement | null>; children?: React.ReactNode; overlay?: React.ReactNode }) {
  const slotRef = useRef<HTMLDivElement>(null);
  const [box, setBox] = useState({ width: 0, height: 0 });
  useLayoutEffect(() => {
    const slot = slotRef.current;
    if (!slot) return;
    const fit = () => setBox((was) => {
      const next = fitBox({ width: slot.clientWidth, height: slot.clientHeight }, aspect);
      return next.width === was.width && next.height === was.height ? was : next;
    });
    fit();
    const observer = new ResizeObserver(fit);
    observer.observe(slot);
    return () => observer.disconnect();
  }, [aspect]);
  return (
    <div className="monitor-slot" ref={slotRef}>
      {children}
      <div className="monitor" id={id} ref={monitorRef} style={{ width: box.width, height: box.height, ...(hidden ? { display: "none" } : {}) }}>
        {overlay}
      </div>
    </div>
  );
}

/** What stands in a monitor's place while the monitor is in its own window. */
function AwayNotice({ monitor }: { monitor: MonitorName }) {
  return (
    <div className="monitor-away" id={`monitor-${monitor}-away`}>
      <span>{monitor === "program" ? "Program" : "Source"} monitor is in its own window</span>
      <button type="button" id={`monitor-${monitor}-return`} onClick={() => void tearOffs.bringBack(monitor)}>
        Bring back
      </button>
    </div>
  );
}

function TimecodeInput({ fps }: { fps: number }) {
  const playhead = useEditor((s) => s.playhead);
  const [text, setText] = useState(timecode(playhead, fps));
  const [editing, setEditing] = useState(false);
  useEffect(() => {
    if (!editing) setText(timecode(playhead, fps));
  }, [playhead, fps, editing]);
  const commit = () => {
    setEditing(false);
    const secs = parseTimecode(text, fps);
    if (secs === null) setText(timecode(editorStore.getState().playhead, fps));
    else editorStore.getState().setPlayhead(secs);
  };
  return (
    <input
      id="monitor-timecode"
      className="timecode"
      aria-label="Playhead timecode"
      value={text}
      onFocus={() => setEditing(true)}
      onChange={(e) => setText(e.target.value)}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === "Enter") e.currentTarget.blur();
        if (e.key === "Escape") {
          setText(timecode(editorStore.getState().playhead, fps));
          e.currentTarget.blur();
        }
      }}
    />
  );
}

export function Monitors({ modal }: { modal: boolean }) {
  const sequence = useEditor((s) => s.sequence);
  const media = useEditor((s) => s.media);
  const sourceId = useEditor((s) => s.sourceMediaId);
  const inPoint = useEditor((s) => s.inPoint);
  const outPoint = useEditor((s) => s.outPoint);
  const error = useEditor((s) => s.errors.monitor);
  const programRef = useRef<HTMLDivElement>(null);
  const sourceRef = useRef<HTMLDivElement>(null);
  const fps = sequence?.fps || 30;
  const aspect = sequence && sequence.height ? sequence.width / sequence.height : 16 / 9;
  const sourceItem = media.find((m) => m.id === sourceId) ?? null;
  const sourceAspect = sourceItem && sourceItem.media_info.height ? sourceItem.media_info.width / sourceItem.media_info.height : undefined;

  const away = useSyncExternalStore(
    (changed) => tearOffs.subscribe(changed),
    () => tearOffs.awayMonitors(),
  );
  // A monitor in its own window takes no place here: the snapshot says it
  // is not wanted in this window and no geometry of this page reaches it.
  const layout = (): Layout => ({
    program: away.has("program") ? null : rectOf(programRef.current),
    source: away.has("source") ? null : rectOf(sourceRef.current),
    scaleFactor: window.devicePixelRatio || 1,
    content: sequence ? { width: sequence.width, height: sequence.height } : null,
    ...(sourceAspect ? { sourceAspect } : {}),
  });
  const layoutRef = useRef(layout);
  layoutRef.current = layout;

  // Geometry: on every resize of either area, window resize and scroll, at most once a frame.
  useLayoutEffect(() => {
    let frame = 0;
    const place = () => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => void monitors.place(layoutRef.current()));
    };
    place();
    const observer = new ResizeObserver(place);
    if (programRef.current) observer.observe(programRef.current);
    if (sourceRef.current) observer.observe(sourceRef.current);
    window.addEventListener("resize", place);
    window.addEventListener("scroll", place, true);
    return () => {
      cancelAnimationFrame(frame);
      observer.disconnect();
      window.removeEventListener("resize", place);
      window.removeEventListener("scroll", place, true);
    };
  }, [aspect, sourceAspect, away]);

  // Drags that end away from where they began tear the monitor off; its
  // window says when it placed the monitor, which is then painted again.
  useEffect(() => {
    const stops = [
      listen<MonitorDrop>(MONITOR_DROP_EVENT, (drop) => void tearOffs.dropped(drop)),
      listen<{ monitor: MonitorName }>(MONITOR_WINDOW_PLACED_EVENT, (placed) => tearOffs.placed(placed.monitor)),
    ];
    return () => stops.forEach((stop) => stop());
  }, []);

  useEffect(() => {
    void monitors.setModal(modal, layoutRef.current());
  }, [modal]);

  // The Program monitor follows the playhead and every edit.
  useEffect(() => {
    const show = () => {
      const { sequence: seq, playhead } = editorStore.getState();
      if (!seq) {
        monitors.forgetProgram();
        return;
      }
      monitors.followPlayhead(seq.id, playhead);
    };
    show();
    return editorStore.subscribe((s, before) => {
      if (s.playhead !== before.playhead || s.sequence !== before.sequence) show();
    });
  }, []);

  // The Source monitor shows the bin item last clicked, from its start, and follows its position slider.
  const sourcePath = sourceItem?.file_path ?? null;
  const sourceFps = sourceItem?.media_info.fps || fps;
  const [scrubbed, setScrubbed] = useState<{ path: string; secs: number } | null>(null);
  const sourceSecs = scrubbed && scrubbed.path === sourcePath ? scrubbed.secs : 0;
  useEffect(() => {
    if (sourcePath) void monitors.scrubSource(sourcePath, sourceSecs);
  }, [sourcePath, sourceSecs]);

  const store = editorStore.getState();
  return (
    <section className="monitors" aria-label="Monitors">
      <div className="monitor-column">
        <MonitorSlot id="monitor-source" aspect={sourceAspect ?? aspect} hidden={away.has("source")} monitorRef={sourceRef}>
          {away.has("source") ? <AwayNotice monitor="source" /> : null}
        </MonitorSlot>
        <span className="monitor-name" id="monitor-source-name">
          {sourceItem ? (sourceItem.clip_name ?? sourceItem.file_name) : "Source: click an item in the bin"}
          {away.has("source") ? null : <TearOffGrip monitor="source" />}
        </span>
        <SourceTransport item={sourceItem} secs={sourceSecs} fps={sourceFps} onScrub={(secs) => sourcePath && setScrubbed({ path: sourcePath, secs })} />
      </div>
      <div className="monitor-column">
        <MonitorSlot id="monitor-program" aspect={aspect} hidden={away.has("program")} monitorRef={programRef} overlay={<><TransformOverlay /><MaskOverlay /><TextOverlay /><CaptionOverlay /></>}>
          {away.has("program") ? <AwayNotice monitor="program" /> : null}
        </MonitorSlot>
        <div className="transport" aria-label="Transport">
          {away.has("program") ? null : <TearOffGrip monitor="program" />}
          <button type="button" title="Go to in (or start)" onClick={() => store.setPlayhead(inPoint ?? 0)}>⏮</button>
          <button type="button" id="transport-back" title="Shuttle back (J)" onClick={() => void transport.back()}>◀◀</button>
          <button type="button" id="transport-play" title="Play / pause (Space)" onClick={() => void transport.playPause()}>▶ ❚❚</button>
          <button type="button" id="transport-forward" title="Shuttle forward (L)" onClick={() => void transport.forward()}>▶▶</button>
          <button type="button" title="Go to out (or end)" onClick={() => store.setPlayhead(outPoint ?? sequenceDuration(sequence))}>⏭</button>
          <TimecodeInput fps={fps} />
        </div>
      </div>
      <ErrorText message={error} id="monitor-error" />
    </section>
  );
}
