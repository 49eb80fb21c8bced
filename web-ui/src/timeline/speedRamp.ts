// A clip's speed ramp as the inspector edits it: speed factors keyed at
// times of the clip's source (not of the timeline), each easing to the
// next. The inspector keeps a draft, asks the back end how long the clip
// would last under it, and sends the whole ramp in one edit.

import type { EditCommand } from "../api/editCommands.gen";
import type { Keyframe, Time } from "../api/records";
import { seconds } from "./time";

export type RampPoint = Keyframe<number>;

/** Speeds the ramp allows: slower than a hundredth stalls the clip, faster than a hundred skips it. */
export const MIN_SPEED = 0.01;
export const MAX_SPEED = 100;

const clampSpeed = (v: number) => Math.min(MAX_SPEED, Math.max(MIN_SPEED, v));

export function rampOf(clip: object): RampPoint[] {
  const points = (clip as { source_speed_points?: unknown }).source_speed_points;
  return Array.isArray(points) ? (points as RampPoint[]) : [];
}

/** The ramp with `speed` at source time `at` (a point already there takes it), in time order. */
export function withRampPoint(points: readonly RampPoint[], at: Time, speed: number): RampPoint[] {
  const kept = points.filter((p) => Math.abs(seconds(p.time) - seconds(at)) > 1e-9);
  return [...kept, { time: at, value: clampSpeed(speed) }].sort((a, b) => seconds(a.time) - seconds(b.time));
}

export function withoutRampPoint(points: readonly RampPoint[], index: number): RampPoint[] {
  return points.filter((_, i) => i !== index);
}

/** Where the playhead stands in the clip's source, read at the clip's plain speed. */
export function sourceTimeAt(clip: { timeline_in: Time; source_in: Time; source_out: Time }, playheadSecs: number): number {
  const s = seconds(clip.source_in) + Math.max(0, playheadSecs - seconds(clip.timeline_in));
  return Math.min(seconds(clip.source_out), s);
}

export function setSpeedRamp(clipId: string, points: readonly RampPoint[]): EditCommand {
  return { type: "SetClipSpeedRamp", clip_id: clipId, source_points: points.map((p) => ({ ...p })) };
}
