// Where things are on the timeline canvas: time ⇄ pixels at a zoom and
// scroll, the rows of the tracks, snapping, and which clip edge or body lies
// under the pointer. Pure functions of their arguments, shared by drawing,
// the pointer gestures and the tests.

import type { ClipItem, Sequence, Track } from "../api/records";
import { seconds, snapToFrame } from "./time";

/** The visible window onto the timeline. `scrollX` is in pixels from time 0. */
export interface Viewport {
  pxPerSecond: number;
  scrollX: number;
  width: number;
}

/** From a whole-sequence view to a handful of frames across the screen. */
export const MIN_PX_PER_SECOND = 0.05;
export const MAX_PX_PER_SECOND = 4800;

export const RULER_HEIGHT = 28;
export const HEADER_WIDTH = 148;
/** How close (in pixels) the pointer must be to an edge to grab it. */
export const TRIM_HANDLE_PX = 6;
export const SNAP_PX = 8;
export const DEFAULT_TRACK_HEIGHT = 56;
export const MIN_TRACK_HEIGHT = 24;
export const MAX_TRACK_HEIGHT = 240;

export function timeToX(secs: number, vp: Viewport): number {
  return secs * vp.pxPerSecond - vp.scrollX;
}

export function xToTime(x: number, vp: Viewport): number {
  return (x + vp.scrollX) / vp.pxPerSecond;
}

export function clampZoom(pxPerSecond: number): number {
  return Math.min(MAX_PX_PER_SECOND, Math.max(MIN_PX_PER_SECOND, pxPerSecond));
}

/**
 * Zooms by `factor`, keeping the instant under `anchorX` where it is on the
 * screen; the scroll never goes before time 0.
 */
export function zoomAround(vp: Viewport, anchorX: number, factor: number): Viewport {
  const anchorTime = xToTime(anchorX, vp);
  const pxPerSecond = clampZoom(vp.pxPerSecond * factor);
  const scrollX = Math.max(0, anchorTime * pxPerSecond - anchorX);
  return { ...vp, pxPerSecond, scrollX };
}

/** The zoom that shows `durationSecs` across the viewport, with a little room at the end. */
export function zoomToFit(vp: Viewport, durationSecs: number): Viewport {
  const span = Math.max(durationSecs, 1) * 1.05;
  return { ...vp, pxPerSecond: clampZoom(vp.width / span), scrollX: 0 };
}

export function scrollBy(vp: Viewport, dx: number): Viewport {
  return { ...vp, scrollX: Math.max(0, vp.scrollX + dx) };
}

/** A step of the ruler's labels that leaves at least `minPx` between them, on whole frames or seconds. */
export function rulerStep(pxPerSecond: number, fps: number, minPx = 80): number {
  const frame = 1 / fps;
  const steps = [1, 2, 5, 10].map((n) => n * frame);
  for (const s of [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 18000]) steps.push(s);
  for (const s of steps) if (s * pxPerSecond >= minPx) return s;
  return steps[steps.length - 1]!;
}

// ---- track rows ----

export interface TrackRow {
  track: Track;
  index: number;
  top: number;
  height: number;
}

export function trackHeight(track: Track): number {
  const h = track.height_override ?? track.height;
  return Math.min(MAX_TRACK_HEIGHT, Math.max(MIN_TRACK_HEIGHT, h || DEFAULT_TRACK_HEIGHT));
}

/**
 * The rows top to bottom: video tracks with the highest one first (as
 * editors stack them), then captions, then audio in their own order.
 */
export function trackRows(sequence: Sequence, top = RULER_HEIGHT): TrackRow[] {
  const indexed = sequence.tracks.map((track, index) => ({ track, index }));
  const video = indexed.filter((t) => t.track.track_type === "video").reverse();
  const captions = indexed.filter((t) => t.track.track_type === "caption" || t.track.track_type === "subtitle");
  const audio = indexed.filter((t) => t.track.track_type === "audio");
  const rows: TrackRow[] = [];
  let y = top;
  for (const { track, index } of [...captions, ...video, ...audio]) {
    const height = trackHeight(track);
    rows.push({ track, index, top: y, height });
    y += height;
  }
  return rows;
}

export function rowAt(rows: TrackRow[], y: number): TrackRow | undefined {
  return rows.find((r) => y >= r.top && y < r.top + r.height);
}

// ---- visible clips ----

/**
 * The index range [first, end) of `clips` (sorted by start, not
 * overlapping, as a track keeps them) that may touch [t0, t1]: a binary
 * search, so that drawing a track of thousands of clips only looks at the
 * visible ones.
 */
export function visibleClipRange(clips: readonly ClipItem[], t0: number, t1: number): [number, number] {
  let lo = 0;
  let hi = clips.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (seconds(clips[mid]!.timeline_out) <= t0) lo = mid + 1;
    else hi = mid;
  }
  let end = lo;
  while (end < clips.length && seconds(clips[end]!.timeline_in) <= t1) end++;
  return [lo, end];
}

// ---- snapping ----

/** The instants an edge may snap to: clip edges (but those of the clips being dragged), the playhead and markers. */
export function snapTargets(sequence: Sequence, exclude: ReadonlySet<string>, playhead: number): number[] {
  const targets = [0, playhead];
  for (const track of sequence.tracks) {
    for (const clip of track.clips) {
      if (exclude.has(clip.id)) continue;
      targets.push(seconds(clip.timeline_in), seconds(clip.timeline_out));
    }
  }
  for (const marker of sequence.markers ?? []) targets.push(marker.time_secs);
  return targets;
}

export interface Snapped {
  secs: number;
  /** The target it snapped to, or null when it only went to the frame grid. */
  target: number | null;
}

/**
 * `secs` moved to the nearest target within `SNAP_PX` on screen, else to
 * the nearest frame; with snapping off, only to the frame.
 */
export function snap(secs: number, targets: readonly number[], pxPerSecond: number, fps: number, enabled = true): Snapped {
  if (enabled) {
    let best: number | null = null;
    let bestPx = SNAP_PX;
    for (const t of targets) {
      const px = Math.abs(t - secs) * pxPerSecond;
      if (px <= bestPx) {
        best = t;
        bestPx = px;
      }
    }
    if (best !== null) return { secs: best, target: best };
  }
  return { secs: seconds(snapToFrame(secs, fps)), target: null };
}

/**
 * A moved clip's new start: its start shifted by `delta`, snapped by
 * whichever of its two edges lies nearer a target.
 */
export function snapMove(start: number, end: number, delta: number, targets: readonly number[], pxPerSecond: number, fps: number, enabled = true): number {
  const atStart = snap(start + delta, targets, pxPerSecond, fps, enabled);
  const atEnd = snap(end + delta, targets, pxPerSecond, fps, enabled);
  let chosen: number;
  if (atStart.target !== null && atEnd.target !== null) {
    chosen = Math.abs(atStart.secs - (start + delta)) <= Math.abs(atEnd.secs - (end + delta)) ? atStart.secs : atEnd.secs - (end - start);
  } else if (atEnd.target !== null) {
    chosen = atEnd.secs - (end - start);
  } else {
    chosen = atStart.secs;
  }
  return Math.max(0, chosen);
}

// ---- hit-testing ----

export type Hit =
  | { kind: "none" }
  | { kind: "empty"; row: TrackRow; secs: number }
  | { kind: "body" | "trim-start" | "trim-end"; row: TrackRow; clip: ClipItem; secs: number };

/**
 * What lies under (x, y) of the clip area (x from the clip area's left
 * edge). An edge is grabbed within `TRIM_HANDLE_PX` of it, but never more
 * than a third of the clip's width, so that a short clip can still be moved;
 * where two clips meet, the pointer takes the edge on its own side.
 */
export function hitTest(x: number, y: number, rows: TrackRow[], vp: Viewport): Hit {
  const row = rowAt(rows, y);
  if (!row) return { kind: "none" };
  const secs = xToTime(x, vp);
  const clips = row.track.clips;
  const slack = TRIM_HANDLE_PX / vp.pxPerSecond;
  const [first, end] = visibleClipRange(clips, secs - slack, secs + slack);
  let best: Hit | null = null;
  for (let i = first; i < end; i++) {
    const clip = clips[i]!;
    const x0 = timeToX(seconds(clip.timeline_in), vp);
    const x1 = timeToX(seconds(clip.timeline_out), vp);
    const handle = Math.min(TRIM_HANDLE_PX, (x1 - x0) / 3);
    if (x >= x0 && x < x0 + handle) return { kind: "trim-start", row, clip, secs };
    if (x > x1 - handle && x <= x1) {
      best = { kind: "trim-end", row, clip, secs };
      continue;
    }
    if (x >= x0 && x < x1) return { kind: "body", row, clip, secs };
  }
  return best ?? { kind: "empty", row, secs };
}
