// A mask's outline animated by keyframes at the playhead. Each key holds
// the whole outline (every vertex with its handles) at a time counted from
// the clip's start; the render samples the track for free-form masks only,
// so keying a rectangle or an ellipse first turns it into the free-form
// outline it draws, in the same undo step. Handles are offsets from their
// vertex, as the render reads them (zero for a corner).

import type { EditCommand } from "../api/editCommands.gen";
import type { Keyframe, KeyframeTrack, Time } from "../api/records";
import type { BezierPoint, Mask, MaskShape } from "./shapes";

export type BezierPath = BezierPoint[];
export type PathTrack = KeyframeTrack<BezierPath>;

/** The handle length that makes four cubic segments a near-perfect ellipse. */
const ELLIPSE_KAPPA = 0.5522847498;

const secs = (t: Time) => t.num / t.den;
const sameTime = (a: Time, b: Time) => Math.abs(secs(a) - secs(b)) < 1e-9;

const corner = (x: number, y: number): BezierPoint => ({ x, y, in_x: 0, in_y: 0, out_x: 0, out_y: 0 });

/** The outline a shape draws, as a closed bezier path. */
export function pathOf(shape: MaskShape): BezierPath {
  switch (shape.shape_type) {
    case "Rect":
      return [
        corner(shape.x, shape.y),
        corner(shape.x + shape.width, shape.y),
        corner(shape.x + shape.width, shape.y + shape.height),
        corner(shape.x, shape.y + shape.height),
      ];
    case "Ellipse": {
      const { center_x: cx, center_y: cy, radius_x: rx, radius_y: ry } = shape;
      const kx = rx * ELLIPSE_KAPPA;
      const ky = ry * ELLIPSE_KAPPA;
      // Clockwise on the screen from the top, as the shape's handles run.
      return [
        { x: cx, y: cy - ry, in_x: -kx, in_y: 0, out_x: kx, out_y: 0 },
        { x: cx + rx, y: cy, in_x: 0, in_y: -ky, out_x: 0, out_y: ky },
        { x: cx, y: cy + ry, in_x: kx, in_y: 0, out_x: -kx, out_y: 0 },
        { x: cx - rx, y: cy, in_x: 0, in_y: ky, out_x: 0, out_y: -ky },
      ];
    }
    case "FreeForm":
      return shape.points;
  }
}

export function trackOf(mask: Mask): PathTrack | null {
  const t = mask.path_keyframes as PathTrack | null | undefined;
  return t && Array.isArray(t.keyframes) ? t : null;
}

function eased(a: BezierPath, b: BezierPath, e: number): BezierPath {
  const mix = (p: number, q: number) => p + (q - p) * e;
  return a.map((p, i) => {
    const q = b[i]!;
    return { x: mix(p.x, q.x), y: mix(p.y, q.y), in_x: mix(p.in_x, q.in_x), in_y: mix(p.in_y, q.in_y), out_x: mix(p.out_x, q.out_x), out_y: mix(p.out_y, q.out_y) };
  });
}

/**
 * The outline at `time` (from the clip's start) as the monitor shows it:
 * without a track the shape's own; before the first key the first, after
 * the last the last; between two keys of as many points each point moves
 * straight from one to the other (the render eases the segment by the
 * earlier key's easing; the handles drawn on the monitor only need to sit
 * on the keys), and between keys of unlike counts the earlier holds.
 */
export function pathAt(mask: Mask, time: number): BezierPath {
  const track = trackOf(mask);
  if (!track) return pathOf(mask.shape);
  const keys = track.keyframes;
  if (keys.length === 0) return [];
  const first = keys[0]!;
  if (time <= secs(first.time)) return first.value;
  for (let i = 0; i + 1 < keys.length; i++) {
    const a = keys[i]!;
    const b = keys[i + 1]!;
    const ta = secs(a.time);
    const tb = secs(b.time);
    if (time >= tb) continue;
    if (a.value.length !== b.value.length) return a.value;
    const e = tb > ta ? Math.min(1, Math.max(0, (time - ta) / (tb - ta))) : 0;
    return eased(a.value, b.value, e);
  }
  return keys[keys.length - 1]!.value;
}

/** Whether the mask has a key at `time`. */
export function hasPathKeyAt(mask: Mask, time: Time): boolean {
  return !!trackOf(mask)?.keyframes.some((k) => sameTime(k.time, time));
}

/** The track with `path` keyed at `time`, replacing a key already there, kept in time order. */
export function withPathKey(track: PathTrack | null, time: Time, path: BezierPath): PathTrack {
  const kept = (track?.keyframes ?? []).filter((k) => !sameTime(k.time, time));
  const key: Keyframe<BezierPath> = { time, value: path };
  return { keyframes: [...kept, key].sort((a, b) => secs(a.time) - secs(b.time)) };
}

/**
 * The edits that key the mask's outline `path` at `time`. The first key of
 * an unkeyed mask also keys its own outline at the clip's start, so that
 * what came before the playhead stays as it was; a rectangle or an ellipse
 * becomes the free-form outline it draws first.
 */
export function keyPathEdits(clipId: string, mask: Mask, time: Time, path: BezierPath): EditCommand[] {
  const edits: EditCommand[] = [];
  if (mask.shape.shape_type !== "FreeForm") {
    const shape: MaskShape = { shape_type: "FreeForm", points: pathOf(mask.shape), closed: true };
    edits.push({ type: "UpdateMaskPath", clip_id: clipId, mask_id: mask.id, shape: shape as unknown as Record<string, unknown> });
  }
  let track = trackOf(mask);
  if (!track && secs(time) > 0) track = withPathKey(null, { num: 0, den: time.den }, pathOf(mask.shape));
  const keyed = withPathKey(track, time, path);
  edits.push({ type: "SetMaskPathKeyframes", clip_id: clipId, mask_id: mask.id, keyframes: keyed as unknown as KeyframeTrack<Record<string, unknown>[]> });
  return edits;
}

/** The edit that takes the key at `time` away; the last key gone, the outline is the shape's again. */
export function removePathKeyEdit(clipId: string, mask: Mask, time: Time): EditCommand | null {
  const track = trackOf(mask);
  if (!track) return null;
  const kept = track.keyframes.filter((k) => !sameTime(k.time, time));
  if (kept.length === track.keyframes.length) return null;
  return { type: "SetMaskPathKeyframes", clip_id: clipId, mask_id: mask.id, keyframes: kept.length ? ({ keyframes: kept } as unknown as KeyframeTrack<Record<string, unknown>[]>) : null };
}
