// A clip's crop as four sides in percent of its picture. The transform
// keeps it as the visible rectangle (`x`, `y`, `width`, `height`); the
// inspector edits how much is taken off each side, so that one side moves
// without the others.

import type { AnimatableValue } from "../api/records";
import type { Dimension, Spatial } from "./geometry";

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
