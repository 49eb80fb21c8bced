// The selected title on the Program monitor: the monitor draws the box its
// text is drawn in; a drag of the box moves the title (one SetTextPosition
// on release) and a double-click opens its words for typing in place. The
// field lies over the native monitor, so a hole is cut in the monitor where
// it stands while it is open.

import { useEffect, useRef, useState } from "react";
import { api } from "../api/commands";
import type { AnimatableValue, TextItem } from "../api/records";
import { editorStore, useEditor } from "../store/useEditor";
import { positionPercent, setTextPosition } from "../text/layers";
import { draggedPosition, insideBox, textBox } from "../text/onMonitor";
import type { TextDressing } from "../text/style";
import { useMeasuredText } from "../text/useMeasuredText";
import { findClip, isMediaClip } from "../timeline/edits";
import { seconds } from "../timeline/time";
import { fromPage, toPage, type Point, type PositionValue } from "../transform/geometry";
import { chromeOf, type PageRect } from "../transform/livePreview";

type Title = TextItem & TextDressing;

export function TextOverlay() {
  const sequence = useEditor((s) => s.sequence);
  const selection = useEditor((s) => s.selection);
  const playhead = useEditor((s) => s.playhead);
  const ref = useRef<HTMLDivElement>(null);
  const drag = useRef<{ from: Point; at: { x: number; y: number } } | null>(null);
  const [moved, setMoved] = useState<{ x: number; y: number } | null>(null);
  const [typing, setTyping] = useState<string | null>(null);

  const found = sequence && selection.length === 1 ? findClip(sequence, selection[0]!) : null;
  const clip = found && found.clip.type === "text" ? (found.clip as Title) : null;
  const active = !!clip && seconds(clip.timeline_in) <= playhead && playhead < seconds(clip.timeline_out);
  const frame = sequence ? { width: sequence.width, height: sequence.height } : { width: 1, height: 1 };
  const size = useMeasuredText(active ? clip : null);
  const at = moved ?? positionPercent(clip?.position as AnimatableValue<PositionValue> | undefined, frame);
  const box = size ? textBox(at, size, frame) : null;

  const pageRect = (): PageRect | null => {
    const r = ref.current?.getBoundingClientRect();
    return r && r.width > 0 ? { left: r.left, top: r.top, width: r.width, height: r.height } : null;
  };

  // The box on the monitor, sent again only when it changes; hidden when the title is not shown.
  const sent = useRef("");
  useEffect(() => {
    const place = pageRect();
    const chrome = active && box && place ? chromeOf(box, frame, place) : null;
    const key = JSON.stringify(chrome);
    if (key === sent.current) return;
    // A media clip selected instead shows its own outline, sent just before this.
    const hid = sent.current !== "" && chrome === null && !(found && isMediaClip(found.clip));
    sent.current = chrome ? key : "";
    if (chrome || hid) void api.updateMetalDragOverlay(chrome?.rect ?? null, chrome?.chrome ?? null).catch(() => undefined);
  });

  // The typing field's hole in the monitor, closed with it.
  const field = useRef<HTMLTextAreaElement>(null);
  const closing = useRef(false);
  useEffect(() => {
    if (typing === null) return;
    closing.current = false;
    const r = field.current?.getBoundingClientRect();
    if (r) void api.updateMetalMask([[r.left, r.top, r.width, r.height, 4]]).catch(() => undefined);
    field.current?.focus();
    field.current?.select();
    return () => void api.updateMetalMask([]).catch(() => undefined);
  }, [typing !== null]);

  // Another title selected or the playhead away: typing ends unsent.
  useEffect(() => setTyping(null), [clip?.id, active]);

  if (!active || !clip) return null;
  const at_ = (e: React.PointerEvent | React.MouseEvent): Point | null => {
    const place = pageRect();
    return place ? fromPage({ x: e.clientX, y: e.clientY }, frame, place) : null;
  };
  const finish = (send: boolean) => {
    // Enter closes the field, and its going away may blur it once more.
    if (typing === null || closing.current) return;
    closing.current = true;
    if (send && typing !== null && typing !== (clip.content ?? "")) void editorStore.getState().applyEdit({ type: "SetTextContent", clip_id: clip.id, content: typing }, "inspector");
    setTyping(null);
  };

  const place = pageRect();
  const fieldBox = box && place ? { a: toPage(box.corners[0], frame, place), c: toPage(box.corners[2], frame, place) } : null;
  return (
    <div
      ref={ref}
      className="text-overlay"
      id="text-overlay"
      data-box={box ? "true" : "false"}
      onPointerDown={(e) => {
        const p = at_(e);
        if (!p || !box || e.button !== 0 || typing !== null || !insideBox(box, p)) return;
        e.currentTarget.setPointerCapture(e.pointerId);
        drag.current = { from: p, at };
      }}
      onPointerMove={(e) => {
        const d = drag.current;
        const p = at_(e);
        if (d && p) setMoved(draggedPosition(d.at, d.from, p, frame));
      }}
      onPointerUp={() => {
        const d = drag.current;
        drag.current = null;
        const to = moved;
        if (!d || !to) return;
        void editorStore
          .getState()
          .applyEdit(setTextPosition(clip.id, to.x, to.y), "inspector")
          .finally(() => setMoved(null));
      }}
      onDoubleClick={(e) => {
        const p = at_(e);
        if (p && box && insideBox(box, p)) setTyping(clip.content ?? "");
      }}
    >
      {typing !== null && fieldBox && (
        <textarea
          ref={field}
          id="text-on-monitor"
          className="text-on-monitor"
          aria-label="Title text"
          style={{
            left: fieldBox.a.x - (place?.left ?? 0),
            top: fieldBox.a.y - (place?.top ?? 0),
            minWidth: Math.max(120, fieldBox.c.x - fieldBox.a.x),
            minHeight: Math.max(32, fieldBox.c.y - fieldBox.a.y),
          }}
          value={typing}
          onChange={(e) => setTyping(e.target.value)}
          onPointerDown={(e) => e.stopPropagation()}
          onDoubleClick={(e) => e.stopPropagation()}
          onKeyDown={(e) => {
            e.stopPropagation();
            if (e.key === "Escape") finish(false);
            else if (e.key === "Enter" && !e.shiftKey) {
              e.preventDefault();
              finish(true);
            }
          }}
          onBlur={() => finish(true)}
        />
      )}
    </div>
  );
}
