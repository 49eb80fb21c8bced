// A clip's masks as the page draws and edits them on the Program monitor.
// Mask geometry is in fractions of the clip's picture (0..1 across and
// down, before its transform): a rectangle by its top left corner and
// size, an ellipse by its centre and radii, a free-form mask by its points.
// The page maps those onto the monitor through the clip's outline, so a
// moved, scaled or turned clip keeps its masks where they belong.

import type { EditCommand } from "../api/editCommands.gen";
import type { Point } from "../transform/geometry";

export interface BezierPoint {
  x: number;
  y: number;
  in_x: number;
  in_y: number;
  out_x: number;
  out_y: number;
}

export type MaskShape =
  | { shape_type: "Rect"; x: number; y: number; width: number; height: number }
  | { shape_type: "Ellipse"; center_x: number; center_y: number; radius_x: number; radius_y: number }
  | { shape_type: "FreeForm"; points: BezierPoint[]; closed: boolean };

export type MaskBlendMode = "Add" | "Subtract" | "Intersect";
export const MASK_BLEND_MODES: readonly MaskBlendMode[] = ["Add", "Subtract", "Intersect"];

export interface MaskParams {
  feather: number;
  expansion: number;
  opacity: number;
  inverted: boolean;
  blend_mode: MaskBlendMode;
}

export interface Mask {
  id: string;
  shape: MaskShape;
  params: MaskParams;
  path_keyframes?: unknown;
}

export type MaskKind = MaskShape["shape_type"];

/** A shape needs this much room on each axis; a click without a drag draws nothing. */
export const MIN_MASK_SIZE = 0.01;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** The rectangle or ellipse a drag from `a` to `b` spans; null when it spans too little. */
export function shapeFromDrag(kind: "Rect" | "Ellipse", a: Point, b: Point): MaskShape | null {
  const x = Math.min(a.x, b.x);
  const y = Math.min(a.y, b.y);
  const width = Math.abs(b.x - a.x);
  const height = Math.abs(b.y - a.y);
  if (width < MIN_MASK_SIZE || height < MIN_MASK_SIZE) return null;
  return kind === "Rect"
    ? { shape_type: "Rect", x, y, width, height }
    : { shape_type: "Ellipse", center_x: x + width / 2, center_y: y + height / 2, radius_x: width / 2, radius_y: height / 2 };
}

/**
 * A free-form vertex without curvature. The handles are offsets from their
 * vertex, as the render reads them, so a corner's are zero.
 */
export function cornerPoint(p: Point): BezierPoint {
  return { x: p.x, y: p.y, in_x: 0, in_y: 0, out_x: 0, out_y: 0 };
}

/** A closed free-form shape of the clicked points; null for fewer than three. */
export function freeForm(points: readonly Point[]): MaskShape | null {
  return points.length >= 3 ? { shape_type: "FreeForm", points: points.map(cornerPoint), closed: true } : null;
}

/** The points a press can take hold of: a rectangle's corners, an ellipse's four extremes, a free-form shape's points. */
export function maskHandles(shape: MaskShape): Point[] {
  switch (shape.shape_type) {
    case "Rect":
      return [
        { x: shape.x, y: shape.y },
        { x: shape.x + shape.width, y: shape.y },
        { x: shape.x + shape.width, y: shape.y + shape.height },
        { x: shape.x, y: shape.y + shape.height },
      ];
    case "Ellipse":
      return [
        { x: shape.center_x, y: shape.center_y - shape.radius_y },
        { x: shape.center_x + shape.radius_x, y: shape.center_y },
        { x: shape.center_x, y: shape.center_y + shape.radius_y },
        { x: shape.center_x - shape.radius_x, y: shape.center_y },
      ];
    case "FreeForm":
      return shape.points.map((p) => ({ x: p.x, y: p.y }));
  }
}

export function insideMask(shape: MaskShape, p: Point): boolean {
  switch (shape.shape_type) {
    case "Rect":
      return p.x >= shape.x && p.x <= shape.x + shape.width && p.y >= shape.y && p.y <= shape.y + shape.height;
    case "Ellipse": {
      if (!(shape.radius_x > 0 && shape.radius_y > 0)) return false;
      const dx = (p.x - shape.center_x) / shape.radius_x;
      const dy = (p.y - shape.center_y) / shape.radius_y;
      return dx * dx + dy * dy <= 1;
    }
    case "FreeForm": {
      // Even-odd crossings of a ray to the right.
      let inside = false;
      const pts = shape.points;
      for (let i = 0, j = pts.length - 1; i < pts.length; j = i++) {
        const a = pts[i]!;
        const b = pts[j]!;
        if (a.y > p.y !== b.y > p.y && p.x < ((b.x - a.x) * (p.y - a.y)) / (b.y - a.y) + a.x) inside = !inside;
      }
      return inside;
    }
  }
}

export type MaskGrip = { kind: "handle"; index: number } | { kind: "body" };

/** What a press at `p` takes hold of: a handle within `reach`, else the inside of the shape; null outside. */
export function maskGripAt(shape: MaskShape, p: Point, reach: number): MaskGrip | null {
  const handles = maskHandles(shape);
  let best = -1;
  let bestDistance = reach;
  handles.forEach((h, i) => {
    const d = Math.hypot(h.x - p.x, h.y - p.y);
    if (d <= bestDistance) {
      best = i;
      bestDistance = d;
    }
  });
  if (best >= 0) return { kind: "handle", index: best };
  return insideMask(shape, p) ? { kind: "body" } : null;
}

function moved(shape: MaskShape, dx: number, dy: number): MaskShape {
  switch (shape.shape_type) {
    case "Rect":
      return { ...shape, x: shape.x + dx, y: shape.y + dy };
    case "Ellipse":
      return { ...shape, center_x: shape.center_x + dx, center_y: shape.center_y + dy };
    case "FreeForm":
      return {
        ...shape,
        // The handles are offsets from their vertex and go with it.
        points: shape.points.map((q) => ({ ...q, x: q.x + dx, y: q.y + dy })),
      };
  }
}

/**
 * The shape after its grip was dragged from `from` to `to`: the body moves
 * it whole; a rectangle's corner moves that corner (the opposite one stays),
 * an ellipse's extreme sets that radius, a free-form point moves alone.
 */
export function dragMask(shape: MaskShape, grip: MaskGrip, from: Point, to: Point): MaskShape {
  if (grip.kind === "body") return moved(shape, to.x - from.x, to.y - from.y);
  const i = grip.index;
  switch (shape.shape_type) {
    case "Rect": {
      const corners = maskHandles(shape);
      const opposite = corners[(i + 2) % 4]!;
      const x = Math.min(opposite.x, to.x);
      const y = Math.min(opposite.y, to.y);
      return {
        shape_type: "Rect",
        x,
        y,
        width: Math.max(MIN_MASK_SIZE, Math.abs(to.x - opposite.x)),
        height: Math.max(MIN_MASK_SIZE, Math.abs(to.y - opposite.y)),
      };
    }
    case "Ellipse":
      return i % 2 === 0
        ? { ...shape, radius_y: Math.max(MIN_MASK_SIZE, Math.abs(to.y - shape.center_y)) }
        : { ...shape, radius_x: Math.max(MIN_MASK_SIZE, Math.abs(to.x - shape.center_x)) };
    case "FreeForm": {
      const dx = to.x - from.x;
      const dy = to.y - from.y;
      return {
        ...shape,
        points: shape.points.map((q, k) => (k === i ? { ...q, x: q.x + dx, y: q.y + dy } : q)),
      };
    }
  }
}

/** The box around a shape: its four corners, top left first, clockwise. */
export function maskBox(shape: MaskShape): [Point, Point, Point, Point] {
  const hs = maskHandles(shape);
  const xs = hs.map((h) => h.x);
  const ys = hs.map((h) => h.y);
  const x0 = Math.min(...xs);
  const y0 = Math.min(...ys);
  const x1 = Math.max(...xs);
  const y1 = Math.max(...ys);
  return [
    { x: x0, y: y0 },
    { x: x1, y: y0 },
    { x: x1, y: y1 },
    { x: x0, y: y1 },
  ];
}

// The picture's fractions map onto the sequence through the clip's outline (transform/geometry.ts).
export { pictureToSequence, sequenceToPicture } from "../transform/geometry";

// ---- the edits ----

export const DEFAULT_MASK_PARAMS: MaskParams = { feather: 0, expansion: 0, opacity: 1, inverted: false, blend_mode: "Add" };

export function addMask(clipId: string, shape: MaskShape): EditCommand {
  return { type: "AddMask", clip_id: clipId, shape: shape as unknown as Record<string, unknown> };
}

export function updateMaskPath(clipId: string, maskId: string, shape: MaskShape): EditCommand {
  return { type: "UpdateMaskPath", clip_id: clipId, mask_id: maskId, shape: shape as unknown as Record<string, unknown> };
}

/** The mask's parameters with one changed, in its domain: feather and expansion in pixels, opacity 0..1. */
export function updateMaskParams(clipId: string, mask: Mask, change: Partial<MaskParams>): EditCommand {
  const next = { ...mask.params, ...change };
  next.feather = Math.max(0, next.feather);
  next.opacity = clamp(next.opacity, 0, 1);
  return { type: "UpdateMaskParams", clip_id: clipId, mask_id: mask.id, params: next as unknown as Record<string, unknown> };
}

export function masksOf(clip: { masks?: unknown }): Mask[] {
  return Array.isArray(clip.masks) ? (clip.masks as Mask[]) : [];
}
