// Video transitions on the timeline: where each one lies, the default one
// Ctrl+D puts on the cut at the playhead, and the duration a drag of its edge
// asks for. A transition belongs to one edge of a media clip; the compiler
// overlaps the two clips of the cut by its length, split around the cut by
// its alignment, and freezes a frame where a source has no handle left, so
// the only length that cannot play is one that would swallow a clip.

import type { ClipEdge, MediaClip, Sequence, Time, Track } from "../api/records";
import type { EditCommand } from "../api/editCommands.gen";
import { isMediaClip, neighbour } from "./edits";
import { type TrackRow, type Viewport, timeToX } from "./geometry";
import { frameTime, nearestFrame, sameTime, seconds } from "./time";

/** The transition the menu and Ctrl+D apply: a one-second dissolve, centred on the cut. */
export const DEFAULT_TRANSITION = { transition_type: "Dissolve", alignment: "Center", seconds: 1 } as const;

interface TransitionRecord {
  duration: Time;
  alignment?: unknown;
}

/** One transition as the timeline draws and hits it. */
export interface TransitionSpan {
  track: Track;
  clip: MediaClip;
  edge: ClipEdge;
  /** The cut it lies on, and the range it covers, in seconds. */
  cut: number;
  start: number;
  end: number;
  alignment: "Start" | "End" | "Center";
}

export interface TransitionKey {
  clipId: string;
  edge: ClipEdge;
}

function alignmentOf(record: TransitionRecord): TransitionSpan["alignment"] {
  return record.alignment === "Start" || record.alignment === "End" ? record.alignment : "Center";
}

function span(track: Track, clip: MediaClip, edge: ClipEdge, record: TransitionRecord): TransitionSpan {
  const cut = seconds(edge === "Out" ? clip.timeline_out : clip.timeline_in);
  const d = seconds(record.duration);
  const alignment = alignmentOf(record);
  const before = alignment === "Start" ? 0 : alignment === "End" ? d : d / 2;
  return { track, clip, edge, cut, start: cut - before, end: cut - before + d, alignment };
}

// A sequence the back end answered is never changed in place: its spans are
// found once, not at every pointer move over the timeline.
const spansOf = new WeakMap<Sequence, TransitionSpan[]>();

/** Every video transition of the sequence, track by track. */
export function transitionSpans(sequence: Sequence): TransitionSpan[] {
  const known = spansOf.get(sequence);
  if (known) return known;
  const spans: TransitionSpan[] = [];
  for (const track of sequence.tracks) {
    if (track.track_type !== "video") continue;
    for (const clip of track.clips) {
      if (!isMediaClip(clip)) continue;
      const into = clip.transition_in as TransitionRecord | null | undefined;
      const out = clip.transition_out as TransitionRecord | null | undefined;
      if (into?.duration) spans.push(span(track, clip, "In", into));
      if (out?.duration) spans.push(span(track, clip, "Out", out));
    }
  }
  spansOf.set(sequence, spans);
  return spans;
}

export function sameTransition(a: TransitionKey | null, b: TransitionKey | null): boolean {
  return a !== null && b !== null && a.clipId === b.clipId && a.edge === b.edge;
}

/**
 * The longest transition in frames that leaves both clips of the cut some
 * length: the part before the cut must stay shorter than the outgoing clip,
 * the part after it shorter than the incoming one.
 */
function longestFrames(outgoing: MediaClip, incoming: MediaClip, alignment: TransitionSpan["alignment"], fps: number): number {
  const frames = (c: MediaClip) => nearestFrame(seconds(c.timeline_out), fps) - nearestFrame(seconds(c.timeline_in), fps);
  const a = frames(outgoing) - 1;
  const b = frames(incoming) - 1;
  if (alignment === "Start") return b;
  if (alignment === "End") return a;
  // Centred: floor(d / 2) frames before the cut, the rest after it.
  return Math.min(2 * a + 1, 2 * b);
}

interface Cut {
  track: Track;
  outgoing: MediaClip;
  incoming: MediaClip;
  at: number;
}

/** The cut nearest the playhead on a video track, between two clips the playhead lies on. */
function cutAtPlayhead(sequence: Sequence, playhead: number, preferTrackIds: ReadonlySet<string>): Cut | null {
  let best: Cut | null = null;
  let bestScore = Infinity;
  for (const track of sequence.tracks) {
    if (track.track_type !== "video" || track.is_locked) continue;
    for (let i = 0; i + 1 < track.clips.length; i++) {
      const a = track.clips[i]!;
      const b = track.clips[i + 1]!;
      if (!isMediaClip(a) || !isMediaClip(b) || !sameTime(a.timeline_out, b.timeline_in)) continue;
      if (playhead < seconds(a.timeline_in) || playhead > seconds(b.timeline_out)) continue;
      const at = seconds(a.timeline_out);
      // A track with a selected clip wins over a nearer cut elsewhere.
      const score = Math.abs(at - playhead) + (preferTrackIds.has(track.id) ? 0 : 1e6);
      if (score < bestScore) {
        best = { track, outgoing: a, incoming: b, at };
        bestScore = score;
      }
    }
  }
  return best;
}

/** A transition of `kind` on the cut: a second long (shortened so no clip is swallowed), centred, on the outgoing clip. */
function transitionOnCut(cut: Cut, kind: string, fps: number): { command: EditCommand } | { error: string } {
  const frames = Math.min(nearestFrame(DEFAULT_TRANSITION.seconds, fps), longestFrames(cut.outgoing, cut.incoming, DEFAULT_TRANSITION.alignment, fps));
  if (frames < 2) return { error: "The clips at this cut are too short for a transition" };
  return {
    command: {
      type: "ApplyTransition",
      clip_id: cut.outgoing.id,
      edge: "Out",
      transition_type: kind,
      duration: frameTime(frames, fps),
      alignment: DEFAULT_TRANSITION.alignment,
    },
  };
}

/** What Ctrl+D does: the default transition on the cut at the playhead, or why there is none. */
export function defaultTransitionAt(
  sequence: Sequence,
  playhead: number,
  selection: readonly string[],
): { command: EditCommand } | { error: string } {
  const fps = sequence.fps || 30;
  const selected = new Set(selection);
  const preferred = new Set(sequence.tracks.filter((t) => t.clips.some((c) => selected.has(c.id))).map((t) => t.id));
  const cut = cutAtPlayhead(sequence, playhead, preferred);
  if (!cut) return { error: "There is no cut between two clips at the playhead" };
  return transitionOnCut(cut, DEFAULT_TRANSITION.transition_type, fps);
}

/** What a transition dragged from the browser and let go over `track` at `secs` does: the nearest cut within `reachSecs`. */
export function droppedTransition(
  sequence: Sequence,
  track: Track,
  secs: number,
  kind: string,
  reachSecs: number,
): { command: EditCommand } | { error: string } {
  if (track.track_type !== "video") return { error: "Transitions go on the cuts of video tracks" };
  if (track.is_locked) return { error: "The track is locked" };
  let best: Cut | null = null;
  for (let i = 0; i + 1 < track.clips.length; i++) {
    const a = track.clips[i]!;
    const b = track.clips[i + 1]!;
    if (!isMediaClip(a) || !isMediaClip(b) || !sameTime(a.timeline_out, b.timeline_in)) continue;
    const at = seconds(a.timeline_out);
    if (Math.abs(at - secs) <= reachSecs && (!best || Math.abs(at - secs) < Math.abs(best.at - secs))) best = { track, outgoing: a, incoming: b, at };
  }
  if (!best) return { error: "Let the transition go over a cut between two clips" };
  return transitionOnCut(best, kind, sequence.fps || 30);
}

/** The media clip on the other side of a transition's cut, when one abuts it there. */
function partner(spanned: TransitionSpan): MediaClip | null {
  const other = neighbour(spanned.track, spanned.clip, spanned.edge === "Out" ? "end" : "start");
  return other && isMediaClip(other) ? other : null;
}

/** `frames` held to what the cut's clips leave room for, and at least one frame. */
function heldFrames(spanned: TransitionSpan, frames: number, alignment: TransitionSpan["alignment"], fps: number): number {
  let held = Math.max(1, frames);
  const other = partner(spanned);
  if (other) {
    const [outgoing, incoming] = spanned.edge === "Out" ? [spanned.clip, other] : [other, spanned.clip];
    held = Math.min(held, Math.max(1, longestFrames(outgoing, incoming, alignment, fps)));
  }
  return held;
}

/** The duration a drag of one edge of the transition to `toSecs` asks for; null when it does not change. */
export function resizeTransition(spanned: TransitionSpan, side: "start" | "end", toSecs: number, fps: number): EditCommand | null {
  // The edge on the cut itself does not move.
  if ((side === "start" && spanned.alignment === "Start") || (side === "end" && spanned.alignment === "End")) return null;
  const dragged = draggedRange(spanned, toSecs);
  return durationCommand(spanned, dragged.end - dragged.start, fps);
}

/** The edit that gives the transition `secs` (on the frame grid, held to what its clips allow); null when it does not change. */
export function durationCommand(spanned: TransitionSpan, secs: number, fps: number): EditCommand | null {
  const frames = heldFrames(spanned, nearestFrame(secs, fps), spanned.alignment, fps);
  if (frames === nearestFrame(spanned.end - spanned.start, fps)) return null;
  return { type: "SetTransitionDuration", clip_id: spanned.clip.id, edge: spanned.edge, duration: frameTime(frames, fps) };
}

/**
 * The edits of a new alignment: the transition keeps its length when its
 * clips leave room for it there, else it is shortened first.
 */
export function alignmentCommands(spanned: TransitionSpan, alignment: TransitionSpan["alignment"], fps: number): EditCommand[] {
  if (alignment === spanned.alignment) return [];
  const frames = nearestFrame(spanned.end - spanned.start, fps);
  const held = heldFrames(spanned, frames, alignment, fps);
  const key = { clip_id: spanned.clip.id, edge: spanned.edge };
  return [
    ...(held !== frames ? [{ type: "SetTransitionDuration", ...key, duration: frameTime(held, fps) } as EditCommand] : []),
    { type: "SetTransitionAlignment", ...key, alignment },
  ];
}

/** The range the transition covers while one of its edges is dragged to `toSecs`: it keeps its place on the cut. */
export function draggedRange(spanned: TransitionSpan, toSecs: number): { start: number; end: number } {
  const { cut, alignment } = spanned;
  if (alignment === "Start") return { start: cut, end: Math.max(cut, toSecs) };
  if (alignment === "End") return { start: Math.min(cut, toSecs), end: cut };
  const half = Math.abs(toSecs - cut);
  return { start: cut - half, end: cut + half };
}

export function removeTransition(key: TransitionKey): EditCommand {
  return { type: "RemoveTransition", clip_id: key.clipId, edge: key.edge };
}

// ---- on the canvas ----

/** A transition is drawn over the lower part of its cut, so the clips above it stay grabbable. */
export function transitionBox(spanned: TransitionSpan, row: TrackRow, vp: Viewport): { x: number; y: number; w: number; h: number } {
  const x0 = timeToX(spanned.start, vp);
  const x1 = timeToX(spanned.end, vp);
  const mid = timeToX(spanned.cut, vp);
  const w = Math.max(10, x1 - x0);
  const x = x1 - x0 >= 10 ? x0 : mid - 5;
  const h = Math.max(8, Math.round(row.height * 0.4));
  return { x, y: row.top + row.height - 3 - h, w, h };
}

const EDGE_PX = 5;

/** The transition under (x, y), and whether one of its edges (to resize it) or its body is grabbed. */
export function hitTransition(
  x: number,
  y: number,
  rows: readonly TrackRow[],
  vp: Viewport,
  spans: readonly TransitionSpan[],
): { span: TransitionSpan; part: "start" | "end" | "body" } | null {
  for (const spanned of spans) {
    const row = rows.find((r) => r.track.id === spanned.track.id);
    if (!row) continue;
    const box = transitionBox(spanned, row, vp);
    if (y < box.y || y > box.y + box.h || x < box.x - 2 || x > box.x + box.w + 2) continue;
    const edge = Math.min(EDGE_PX, box.w / 3);
    if (x <= box.x + edge) return { span: spanned, part: "start" };
    if (x >= box.x + box.w - edge) return { span: spanned, part: "end" };
    return { span: spanned, part: "body" };
  }
  return null;
}
