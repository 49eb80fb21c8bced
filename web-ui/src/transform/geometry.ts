// Where a clip's picture lies on the Program monitor and how a drag of its
// outline, handles or rotation knob changes its transform (`spatial`).
//
// The render fits the source into the sequence frame (letterboxed), then
// scales it by `scale` (1 unscaled) and turns it by `rotation` degrees
// (clockwise on the screen) about the anchor (a point of the fitted
// picture, its centre unless set), and moves it by `position` (a fraction
// of the frame: percent with 50 as the centre, or pixels from the centre).
// The page works in sequence pixels and maps them onto the monitor's place,
// which has the sequence's aspect.

import type { AnimatableValue } from "../api/records";

export type Dimension = { unit: "px" | "percent"; value: number };
export interface PositionValue {
  x: Dimension;
  y: Dimension;
}
export interface ScaleValue {
  width: Dimension;
  height: Dimension;
}
export interface Spatial {
  [key: string]: unknown;
  position?: AnimatableValue<PositionValue> | null;
  scale?: AnimatableValue<ScaleValue> | null;
  rotation?: AnimatableValue<number> | null;
  anchor?: AnimatableValue<PositionValue> | null;
}

export interface Point {
  x: number;
  y: number;
}
export interface Size {
  width: number;
  height: number;
}

/** A transform read at one time, in the render's terms. */
export interface Placement {
  /** The move, in fractions of the frame. */
  tx: number;
  ty: number;
  sx: number;
  sy: number;
  rotation: number;
  /** The anchor, in fractions of the fitted picture. */
  ax: number;
  ay: number;
}

function first<T>(value: AnimatableValue<T> | null | undefined): T | null {
  if (!value) return null;
  return value.type === "static" ? value.value : (value.keyframes[0]?.value ?? null);
}

/** A position part as a fraction of the frame from its centre: percent with 50 the centre, or pixels from the centre. */
export const positionFraction = (d: Dimension, extent: number) => (d.unit === "percent" ? (d.value - 50) / 100 : extent ? d.value / extent : 0);
const sizeFraction = (d: Dimension, extent: number) => (d.unit === "percent" ? d.value / 100 : extent ? d.value / extent : 0);

export function placementOf(spatial: Spatial, frame: Size): Placement {
  const p = first(spatial.position);
  const s = first(spatial.scale);
  const a = first(spatial.anchor);
  return {
    tx: p ? positionFraction(p.x, frame.width) : 0,
    ty: p ? positionFraction(p.y, frame.height) : 0,
    sx: s ? sizeFraction(s.width, frame.width) : 1,
    sy: s ? sizeFraction(s.height, frame.height) : 1,
    rotation: first(spatial.rotation) ?? 0,
    ax: a ? sizeFraction(a.x, frame.width) : 0.5,
    ay: a ? sizeFraction(a.y, frame.height) : 0.5,
  };
}

/** The source fitted whole into the frame, centred: its rectangle in sequence pixels. */
export function fittedRect(source: Size, frame: Size): { x: number; y: number; width: number; height: number } {
  if (!(source.width > 0 && source.height > 0)) return { x: 0, y: 0, width: frame.width, height: frame.height };
  const k = Math.min(frame.width / source.width, frame.height / source.height);
  const width = source.width * k;
  const height = source.height * k;
  return { x: (frame.width - width) / 2, y: (frame.height - height) / 2, width, height };
}

export interface Outline {
  /** Top left, top right, bottom right, bottom left, in sequence pixels. */
  corners: [Point, Point, Point, Point];
  /** The anchor where the picture now lies. */
  anchor: Point;
  /** The rotation knob: above the middle of the top edge. */
  rotate: Point;
}

/** How far the rotation knob stands off the top edge, in sequence pixels per unit of the frame's height. */
const KNOB_OFFSET = 0.06;

export function outlineOf(place: Placement, source: Size, frame: Size): Outline {
  const fit = fittedRect(source, frame);
  const anchor = { x: fit.x + place.ax * fit.width, y: fit.y + place.ay * fit.height };
  const moved = { x: anchor.x + place.tx * frame.width, y: anchor.y + place.ty * frame.height };
  const a = (place.rotation * Math.PI) / 180;
  const cos = Math.cos(a);
  const sin = Math.sin(a);
  const map = (u: number, v: number): Point => {
    const dx = (fit.x + u * fit.width - anchor.x) * place.sx;
    const dy = (fit.y + v * fit.height - anchor.y) * place.sy;
    return { x: moved.x + dx * cos - dy * sin, y: moved.y + dx * sin + dy * cos };
  };
  const corners: [Point, Point, Point, Point] = [map(0, 0), map(1, 0), map(1, 1), map(0, 1)];
  const top = { x: (corners[0].x + corners[1].x) / 2, y: (corners[0].y + corners[1].y) / 2 };
  const off = KNOB_OFFSET * frame.height * Math.sign(place.sy || 1);
  return { corners, anchor: moved, rotate: { x: top.x + off * sin, y: top.y - off * cos } };
}

export type Handle =
  | { kind: "corner"; index: 0 | 1 | 2 | 3 }
  | { kind: "edge"; index: 0 | 1 | 2 | 3 }
  | { kind: "rotate" }
  | { kind: "move" };

const mid = (a: Point, b: Point): Point => ({ x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 });
const dist = (a: Point, b: Point) => Math.hypot(a.x - b.x, a.y - b.y);

/** The edge midpoints, edge i running from corner i to corner i + 1. */
export function edgeMidpoints(outline: Outline): Point[] {
  const c = outline.corners;
  return [mid(c[0], c[1]), mid(c[1], c[2]), mid(c[2], c[3]), mid(c[3], c[0])];
}

function inside(corners: readonly Point[], p: Point): boolean {
  let sign = 0;
  for (let i = 0; i < 4; i++) {
    const a = corners[i]!;
    const b = corners[(i + 1) % 4]!;
    const cross = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
    if (cross === 0) continue;
    if (sign === 0) sign = Math.sign(cross);
    else if (Math.sign(cross) !== sign) return false;
  }
  return true;
}

/**
 * What a press at `p` takes hold of: the knob, then a corner, then an
 * edge's middle (each within `reach` sequence pixels), then the picture
 * itself; null outside it.
 */
export function handleAt(outline: Outline, p: Point, reach: number): Handle | null {
  if (dist(outline.rotate, p) <= reach) return { kind: "rotate" };
  const corner = outline.corners.findIndex((c) => dist(c, p) <= reach);
  if (corner >= 0) return { kind: "corner", index: corner as 0 | 1 | 2 | 3 };
  const edge = edgeMidpoints(outline).findIndex((m) => dist(m, p) <= reach);
  if (edge >= 0) return { kind: "edge", index: edge as 0 | 1 | 2 | 3 };
  return inside(outline.corners, p) ? { kind: "move" } : null;
}

/**
 * The placement after dragging `handle` from `from` to `to` (sequence
 * pixels): a move shifts the picture, a corner scales it evenly about the
 * anchor, an edge scales one axis, the knob turns it about the anchor.
 */
export function dragged(place: Placement, outline: Outline, handle: Handle, from: Point, to: Point, frame: Size): Placement {
  const anchor = outline.anchor;
  switch (handle.kind) {
    case "move":
      return { ...place, tx: place.tx + (to.x - from.x) / frame.width, ty: place.ty + (to.y - from.y) / frame.height };
    case "corner": {
      const before = dist(anchor, from);
      const k = before > 0 ? dist(anchor, to) / before : 1;
      return { ...place, sx: place.sx * k, sy: place.sy * k };
    }
    case "edge": {
      // Along the picture's own axis: edges 1 and 3 are its width, 0 and 2 its height.
      const a = (place.rotation * Math.PI) / 180;
      const axis = handle.index % 2 === 1 ? { x: Math.cos(a), y: Math.sin(a) } : { x: -Math.sin(a), y: Math.cos(a) };
      const along = (p: Point) => (p.x - anchor.x) * axis.x + (p.y - anchor.y) * axis.y;
      const before = along(from);
      const k = Math.abs(before) > 1e-9 ? along(to) / before : 1;
      return handle.index % 2 === 1 ? { ...place, sx: place.sx * k } : { ...place, sy: place.sy * k };
    }
    case "rotate": {
      const angle = (p: Point) => Math.atan2(p.y - anchor.y, p.x - anchor.x);
      let turned = place.rotation + ((angle(to) - angle(from)) * 180) / Math.PI;
      turned = ((((turned + 180) % 360) + 360) % 360) - 180;
      return { ...place, rotation: turned };
    }
  }
}

const round = (v: number, places = 4) => Math.round(v * 10 ** places) / 10 ** places;

/**
 * The clip's transform with a dragged placement written back: position and
 * scale in percent, rotation in degrees, each as a static value; the
 * anchor and the crop stay as they were.
 */
export function withPlacement(spatial: Spatial, place: Placement): Spatial {
  const position: PositionValue = {
    x: { unit: "percent", value: round(50 + place.tx * 100) },
    y: { unit: "percent", value: round(50 + place.ty * 100) },
  };
  const scale: ScaleValue = { width: { unit: "percent", value: round(place.sx * 100) }, height: { unit: "percent", value: round(place.sy * 100) } };
  return {
    ...spatial,
    position: { type: "static", value: position },
    scale: { type: "static", value: scale },
    rotation: { type: "static", value: round(place.rotation, 3) },
  };
}

/** Sequence pixels onto the page: the monitor's place has the frame's aspect. */
export function toPage(p: Point, frame: Size, place: { left: number; top: number; width: number; height: number }): Point {
  return { x: place.left + (p.x / frame.width) * place.width, y: place.top + (p.y / frame.height) * place.height };
}

export function fromPage(p: Point, frame: Size, place: { left: number; top: number; width: number; height: number }): Point {
  return { x: ((p.x - place.left) / place.width) * frame.width, y: ((p.y - place.top) / place.height) * frame.height };
}

// ---- the picture's fractions (0..1 across and down, before the transform) and the sequence's pixels ----

/** A point of the picture (fractions) where the clip's outline puts it, in sequence pixels. */
export function pictureToSequence(outline: Outline, p: Point): Point {
  const [c0, c1, , c3] = outline.corners;
  return { x: c0.x + p.x * (c1.x - c0.x) + p.y * (c3.x - c0.x), y: c0.y + p.x * (c1.y - c0.y) + p.y * (c3.y - c0.y) };
}

/** The picture's fractions at a point of the sequence; null when the outline has no area. */
export function sequenceToPicture(outline: Outline, p: Point): Point | null {
  const [c0, c1, , c3] = outline.corners;
  const ax = c1.x - c0.x;
  const ay = c1.y - c0.y;
  const bx = c3.x - c0.x;
  const by = c3.y - c0.y;
  const det = ax * by - ay * bx;
  if (Math.abs(det) < 1e-9) return null;
  const dx = p.x - c0.x;
  const dy = p.y - c0.y;
  return { x: (dx * by - dy * bx) / det, y: (ax * dy - ay * dx) / det };
}
