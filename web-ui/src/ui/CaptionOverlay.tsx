// The caption cue drawn on the Program monitor, under the pointer: a press
// on its words selects it (the monitor draws its box with handles), a drag
// shows it moved by the monitor while the pointer moves and leaves it there
// on release (one SetCaptionCuePosition). It takes the pointer only over
// the words and only while no clip is selected, so the selected clip's
// handles and title box keep the monitor otherwise.

import { useEffect, useRef, useState } from "react";
import { api } from "../api/commands";
import type { TextItem } from "../api/records";
import { CaptionDragPreview } from "../captions/dragPreview";
import { cueBox, cueLayout, dragOffset, drawnText, HIDDEN_SELECTION, positionCommand, selectionOf, shownCues, styleOf } from "../captions/onMonitor";
import { monitors } from "../monitors/useMonitors";
import { editorStore, useEditor } from "../store/useEditor";
import type { TextDressing } from "../text/style";
import { useMeasuredText } from "../text/useMeasuredText";
import { fromPage, type Point } from "../transform/geometry";

/** A drag shorter than this (fraction of the frame) is a click: it selects and moves nothing. */
const STILL = 0.002;

export function CaptionOverlay() {
  const sequence = useEditor((s) => s.sequence);
  const selection = useEditor((s) => s.selection);
  const playhead = useEditor((s) => s.playhead);
  const ref = useRef<HTMLDivElement>(null);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [moved, setMoved] = useState<{ dx: number; dy: number } | null>(null);
  const [dragShown, setDragShown] = useState(0);
  const drag = useRef<{ from: Point; preview: CaptionDragPreview } | null>(null);

  const frame = sequence ? { width: sequence.width, height: sequence.height } : { width: 1, height: 1 };
  const shown = sequence && selection.length === 0 ? shownCues(sequence, playhead) : [];
  // The selected cue while it is drawn, else the one drawn on top.
  const target = shown.find((s) => s.cue.id === selectedId) ?? shown[shown.length - 1] ?? null;
  const style = target ? styleOf(target.cue, target.file, target.doc) : null;
  const layout = target ? cueLayout(target.cue, style, target.file) : null;
  const words = target && layout
    ? ({
        content: drawnText(target.cue.text),
        font_family: style?.font_family || "system-ui",
        font_size: style?.font_size || 48,
        bold: style?.bold ?? false,
        italic: style?.italic ?? false,
        text_align: layout.textAlign,
      } as unknown as TextItem & TextDressing)
    : null;
  const size = useMeasuredText(words);
  const box = layout && size ? cueBox(layout, size, frame) : null;
  const selected = !!target && target.cue.id === selectedId;

  // The selected cue gone from the monitor: nothing is selected.
  const onScreen = shown.some((s) => s.cue.id === selectedId);
  useEffect(() => {
    if (selectedId && !onScreen && !drag.current) setSelectedId(null);
  }, [selectedId, onScreen]);

  // Another sequence shown: its cues are not selected.
  const sequenceId = sequence?.id ?? null;
  useEffect(() => setSelectedId(null), [sequenceId]);

  // The monitor's selection box, sent again only when it changes. The
  // monitor is asked to paint it again only while the same sequence stays
  // shown: after a switch (or a deleted sequence) the new sequence's own
  // scrub paints the monitor, and a repaint would ask for the one before.
  const sent = useRef("");
  const paintedFor = useRef(sequenceId);
  useEffect(() => {
    const sameSequence = paintedFor.current === sequenceId;
    paintedFor.current = sequenceId;
    const chrome = selected && layout && box ? selectionOf(layout, box, style, moved ?? undefined) : null;
    const key = JSON.stringify(chrome);
    if (key === sent.current || (sent.current === "" && chrome === null)) return;
    sent.current = chrome ? key : "";
    void api.updateCaptionSelection(chrome ?? HIDDEN_SELECTION).catch(() => undefined);
    if (sameSequence) monitors.repaint("program");
  });
  useEffect(() => () => void api.updateCaptionSelection(HIDDEN_SELECTION).catch(() => undefined), []);

  if (!target || !layout || !box) return null;
  const at = (e: React.PointerEvent): Point | null => {
    const r = ref.current?.parentElement?.getBoundingClientRect();
    return r && r.width > 0 ? fromPage({ x: e.clientX, y: e.clientY }, frame, { left: r.left, top: r.top, width: r.width, height: r.height }) : null;
  };
  const offset = moved ?? { dx: 0, dy: 0 };
  return (
    <div
      ref={ref}
      className="caption-overlay"
      id="caption-overlay"
      data-cue-id={target.cue.id}
      data-selected={selected ? "true" : "false"}
      data-drag-shown={dragShown}
      data-x={layout.x}
      data-y={layout.y}
      title="Drag the caption to move it"
      style={{
        left: `${box.left + offset.dx * 100}%`,
        top: `${box.top + offset.dy * 100}%`,
        width: `${box.width}%`,
        height: `${box.height}%`,
      }}
      onPointerDown={(e) => {
        const p = at(e);
        if (!p || e.button !== 0) return;
        e.stopPropagation();
        e.currentTarget.setPointerCapture(e.pointerId);
        setSelectedId(target.cue.id);
        drag.current = { from: p, preview: new CaptionDragPreview(api, target.cue.id, () => monitors.repaint("program")) };
      }}
      onPointerMove={(e) => {
        const d = drag.current;
        const p = at(e);
        if (!d || !p) return;
        const next = dragOffset(layout, d.from, p, frame);
        setMoved(next);
        d.preview.move(next.dx, next.dy);
        setDragShown(d.preview.shown);
      }}
      onPointerUp={() => {
        const d = drag.current;
        drag.current = null;
        if (!d) return;
        const to = moved;
        const still = !to || (Math.abs(to.dx) < STILL && Math.abs(to.dy) < STILL);
        // The monitor keeps showing the cue moved until the edit put it there.
        const placed = still ? Promise.resolve(true) : editorStore.getState().applyEdit(positionCommand(target.doc, target.file, target.cue, layout, to), "captions");
        void placed.finally(async () => {
          setMoved(null);
          await d.preview.end();
          setDragShown(d.preview.shown);
        });
      }}
    />
  );
}
