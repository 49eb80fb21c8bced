// The splitters between the editor's panels and the layout they move. A
// drag follows the pointer (captured, so it keeps going outside the bar),
// the arrow keys move a focused splitter, a double click puts that panel
// back to its default; the layout is kept for the next start.

import { useCallback, useLayoutEffect, useRef, useState } from "react";
import { DEFAULT_LAYOUT, dragSplitter, panelSizes, readLayout, splitterAxis, type PanelLayout, type PanelSizes, type Room, type SplitterName } from "./layout";

const STORAGE_KEY = "tavik.editor.layout";
const KEY_STEP_PX = 16;

function stored(): PanelLayout {
  try {
    return readLayout(window.localStorage.getItem(STORAGE_KEY));
  } catch {
    return DEFAULT_LAYOUT;
  }
}

function store(layout: PanelLayout) {
  try {
    window.localStorage.setItem(STORAGE_KEY, JSON.stringify(layout));
  } catch {
    // A page without storage keeps its layout for this run only.
  }
}

/** The native monitors are placed again on a window resize: a splitter moves them as one does. */
function replaceOverlays() {
  requestAnimationFrame(() => window.dispatchEvent(new Event("resize")));
}

export interface PanelLayoutState {
  /** Put on the element whose box is the panels' room. */
  roomRef: React.RefObject<HTMLDivElement | null>;
  room: Room;
  sizes: PanelSizes;
  layout: PanelLayout;
  setLayout: (next: PanelLayout) => void;
}

export function usePanelLayout(): PanelLayoutState {
  const roomRef = useRef<HTMLDivElement>(null);
  const [room, setRoom] = useState<Room>({ width: 0, height: 0 });
  const [layout, setLayoutState] = useState<PanelLayout>(stored);
  useLayoutEffect(() => {
    const el = roomRef.current;
    if (!el) return;
    const measure = () =>
      setRoom((was) => (was.width === el.clientWidth && was.height === el.clientHeight ? was : { width: el.clientWidth, height: el.clientHeight }));
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  const setLayout = useCallback((next: PanelLayout) => {
    setLayoutState(next);
    store(next);
    replaceOverlays();
  }, []);
  return { roomRef, room, sizes: panelSizes(layout, room), layout, setLayout };
}

export function Splitter({ name, state, label }: { name: SplitterName; state: PanelLayoutState; label: string }) {
  const drag = useRef<{ pointer: number; from: number; start: PanelLayout } | null>(null);
  const axis = splitterAxis(name);
  const at = (e: React.PointerEvent) => (axis === "x" ? e.clientX : e.clientY);
  const move = (delta: number, start: PanelLayout) => state.setLayout(dragSplitter(start, name, delta, state.room));
  return (
    <div
      className={`splitter splitter-${axis}`}
      data-splitter={name}
      role="separator"
      aria-orientation={axis === "x" ? "vertical" : "horizontal"}
      aria-label={label}
      aria-valuenow={Math.round(state.sizes[name])}
      tabIndex={0}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        e.preventDefault();
        e.currentTarget.setPointerCapture(e.pointerId);
        drag.current = { pointer: e.pointerId, from: at(e), start: state.layout };
      }}
      onPointerMove={(e) => {
        const d = drag.current;
        if (d && d.pointer === e.pointerId) move(at(e) - d.from, d.start);
      }}
      onPointerUp={(e) => {
        if (drag.current?.pointer === e.pointerId) drag.current = null;
      }}
      onPointerCancel={() => (drag.current = null)}
      onDoubleClick={() => state.setLayout({ ...state.layout, [name]: DEFAULT_LAYOUT[name] })}
      onKeyDown={(e) => {
        const keys = axis === "x" ? { ArrowLeft: -1, ArrowRight: 1 } : { ArrowUp: -1, ArrowDown: 1 };
        const sign = (keys as Record<string, number>)[e.key];
        if (!sign) return;
        e.preventDefault();
        e.stopPropagation();
        move(sign * KEY_STEP_PX, state.layout);
      }}
    />
  );
}
