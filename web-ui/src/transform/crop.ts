// A clip's crop as four sides in percent of its picture. The transform
// keeps it as the visible rectangle (`x`, `y`, `width`, `height`); the
// inspector edits how much is taken off each side, so that one side moves
// without the others. On the Program monitor the kept rectangle is drawn
// inside the clip's outline, and its corners and edges are dragged.

import type { AnimatableValue } from "../api/records";
import { handleAt, pictureToSequence, type Dimension, type Outline, type Point, type Spatial } from "./geometry";

export type CropSide = "left" | "top" | "right" | "bottom";

interface CropRect {
  x: Dimension;
  y: Dimension;
  width: Dimension;
  height: Dimension;
}

/** What stays of the picture: at least this much of it on each axis. */
const MIN_VISIBLE = 1;

function percentOf(d: Dimension | undefined, fallback: number): number {
  return d && d.unit === "percent" && Number.isFinite(d.value) ? d.value : fallback;
}

/** The sides taken off, in percent; a crop in pixels or keyframed reads as its first value's percent parts. */
export function cropOf(spatial: Spatial): Record<CropSide, number> {
  const crop = spatial.crop as AnimatableValue<CropRect> | null | undefined;
  const rect = crop ? (crop.type === "static" ? crop.value : crop.keyframes[0]?.value) : undefined;
  const x = percentOf(rect?.x, 0);
  const y = percentOf(rect?.y, 0);
  const w = percentOf(rect?.width, 100);
  const h = percentOf(rect?.height, 100);
  return { left: x, top: y, right: 100 - x - w, bottom: 100 - y - h };
}

/** The transform with one side's crop set (kept so that something of the picture stays). */
export function withCrop(spatial: Spatial, side: CropSide, value: number): Spatial {
  const sides = { ...cropOf(spatial), [side]: Math.max(0, value) };
  const other: CropSide = side === "left" ? "right" : side === "right" ? "left" : side === "top" ? "bottom" : "top";
  const room = 100 - MIN_VISIBLE - sides[other];
  sides[side] = Math.min(sides[side], Math.max(0, room));
  const pct = (v: number): Dimension => ({ unit: "percent", value: Math.round(v * 1000) / 1000 });
  const rect: CropRect = {
    x: pct(sides.left),
    y: pct(sides.top),
    width: pct(100 - sides.left - sides.right),
    height: pct(100 - sides.top - sides.bottom),
  };
  return { ...spatial, crop: { type: "static", value: rect } };
}

/** The sides a press takes hold of on the monitor: a corner two, an edge one. */
export type CropGrip = readonly CropSide[];

const CORNER_SIDES: readonly CropGrip[] = [["left", "top"], ["right", "top"], ["right", "bottom"], ["left", "bottom"]];
const EDGE_SIDES: readonly CropGrip[] = [["top"], ["right"], ["bottom"], ["left"]];

/** The kept rectangle where the clip's outline puts it, as an outline of its own (knob on its top edge). */
export function cropOutline(outline: Outline, crop: Record<CropSide, number>): Outline {
  const l = crop.left / 100;
  const t = crop.top / 100;
  const r = 1 - crop.right / 100;
  const b = 1 - crop.bottom / 100;
  const at = (x: number, y: number) => pictureToSequence(outline, { x, y });
  return { corners: [at(l, t), at(r, t), at(r, b), at(l, b)], anchor: at((l + r) / 2, (t + b) / 2), rotate: at((l + r) / 2, t) };
}

/** What a press at `p` (sequence pixels) takes hold of: a corner, else an edge's middle, within `reach`; null elsewhere. */
export function cropGripAt(outline: Outline, crop: Record<CropSide, number>, p: Point, reach: number): CropGrip | null {
  // The kept rectangle has no knob: it cannot take the press.
  const handle = handleAt({ ...cropOutline(outline, crop), rotate: { x: Infinity, y: Infinity } }, p, reach);
  if (handle?.kind === "corner") return CORNER_SIDES[handle.index]!;
  if (handle?.kind === "edge") return EDGE_SIDES[handle.index]!;
  return null;
}

/** The transform with the gripped sides dragged to `to`, a point of the picture in fractions. */
export function cropDraggedTo(spatial: Spatial, grip: CropGrip, to: Point): Spatial {
  const side = (s: CropSide) => (s === "left" ? to.x * 100 : s === "right" ? 100 - to.x * 100 : s === "top" ? to.y * 100 : 100 - to.y * 100);
  return grip.reduce((next, s) => withCrop(next, s, side(s)), spatial);
}
