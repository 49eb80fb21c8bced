// Exact timeline times on the page. The back end keeps every boundary as a
// fraction of seconds; the page builds the times it sends on the frame grid
// of the sequence's rate, so that a clip moved or cut on a 29.97 timeline
// lands exactly on a frame and never drifts by a float's rounding.

import type { Time } from "../api/records";

function gcd(a: number, b: number): number {
  a = Math.abs(a);
  b = Math.abs(b);
  while (b) [a, b] = [b, a % b];
  return a || 1;
}

/** num/den reduced, with the sign on the numerator. */
export function makeTime(num: number, den: number): Time {
  if (!Number.isInteger(num) || !Number.isInteger(den) || den === 0) {
    throw new RangeError(`not a time: ${num}/${den}`);
  }
  if (den < 0) {
    num = -num;
    den = -den;
  }
  const g = gcd(num, den);
  return { num: num / g, den: den / g };
}

export const ZERO: Time = { num: 0, den: 1 };

export function seconds(t: Time): number {
  return t.num / t.den;
}

export function addTime(a: Time, b: Time): Time {
  return makeTime(a.num * b.den + b.num * a.den, a.den * b.den);
}

export function subTime(a: Time, b: Time): Time {
  return makeTime(a.num * b.den - b.num * a.den, a.den * b.den);
}

export function sameTime(a: Time, b: Time): boolean {
  return a.num * b.den === b.num * a.den;
}

/**
 * The frame rate as a fraction: the NTSC rates (23.976, 29.97, 47.952,
 * 59.94, 119.88) as n·1000/1001, whole rates as themselves, any other rate
 * to a thousandth.
 */
export function exactRate(fps: number): { num: number; den: number } {
  if (!(fps > 0) || !Number.isFinite(fps)) throw new RangeError(`fps must be > 0, got ${fps}`);
  const ntsc = Math.round(fps * 1.001);
  if (Math.abs(fps - (ntsc * 1000) / 1001) < 0.0015 && Math.abs(fps - Math.round(fps)) > 0.001) {
    return { num: ntsc * 1000, den: 1001 };
  }
  if (Math.abs(fps - Math.round(fps)) < 1e-9) return { num: Math.round(fps), den: 1 };
  const r = makeTime(Math.round(fps * 1000), 1000);
  return { num: r.num, den: r.den };
}

/** The instant frame `frames` begins at `fps`. */
export function frameTime(frames: number, fps: number): Time {
  const rate = exactRate(fps);
  return makeTime(Math.round(frames) * rate.den, rate.num);
}

/** The frame nearest to `secs` at `fps` (halves away from zero). */
export function nearestFrame(secs: number, fps: number): number {
  const rate = exactRate(fps);
  const f = (secs * rate.num) / rate.den;
  // Guard against 0.49999… from the division landing just below a half.
  const r = Math.sign(f) * Math.round(Math.abs(f) + 1e-9);
  return r === 0 ? 0 : r;
}

/** `secs` on the frame grid of `fps`, as an exact time. */
export function snapToFrame(secs: number, fps: number): Time {
  return frameTime(nearestFrame(secs, fps), fps);
}

/**
 * "HH:MM:SS:FF" at the sequence's rate, counted in whole frames of the
 * nominal rate (30 for 29.97), as editors show non-drop timecode; a
 * negative time carries a leading "-".
 */
export function timecode(secs: number, fps: number): string {
  const nominal = Math.max(1, Math.round(fps));
  const totalFrames = nearestFrame(Math.abs(secs), fps);
  const ff = totalFrames % nominal;
  const totalSeconds = Math.floor(totalFrames / nominal);
  const ss = totalSeconds % 60;
  const mm = Math.floor(totalSeconds / 60) % 60;
  const hh = Math.floor(totalSeconds / 3600);
  const two = (n: number) => String(n).padStart(2, "0");
  const digits = String(nominal - 1).length;
  return `${secs < 0 && totalFrames > 0 ? "-" : ""}${two(hh)}:${two(mm)}:${two(ss)}:${String(ff).padStart(Math.max(2, digits), "0")}`;
}

/** Reads "HH:MM:SS:FF" (or fewer fields from the right) into seconds on the frame grid; null when unreadable. */
export function parseTimecode(text: string, fps: number): number | null {
  const parts = text.trim().split(/[:;.]/);
  if (parts.length === 0 || parts.length > 4 || parts.some((p) => !/^\d+$/.test(p))) return null;
  const values = parts.map(Number);
  while (values.length < 4) values.unshift(0);
  const [hh, mm, ss, ff] = values as [number, number, number, number];
  const nominal = Math.max(1, Math.round(fps));
  if (ff >= nominal || mm >= 60 || ss >= 60) return null;
  const frames = ((hh * 60 + mm) * 60 + ss) * nominal + ff;
  return seconds(frameTime(frames, fps));
}

/** The playhead as a time of the clip (counted from its start on the timeline), on a frame: where its keys go. */
export function clipLocalTime(clip: { timeline_in: Time }, playhead: number, fps: number): Time {
  return snapToFrame(Math.max(0, playhead - seconds(clip.timeline_in)), fps);
}
