// Keyframes of one effect parameter, edited at the playhead. The back end
// stores a parameter's animation beside the effect's own value; the page
// sends the whole animation back with each change.

import type { AnimatableValue, Keyframe } from "../api/records";
import type { Time } from "../api/records";

type Animated = { type: "animated"; keyframes: Keyframe<number>[] };

const secs = (t: Time) => t.num / t.den;
const sameTime = (a: Time, b: Time) => Math.abs(secs(a) - secs(b)) < 1e-9;

/**
 * The animation with a key of `value` at `time` (a key already there is
 * replaced). A parameter without keys starts from its current value at the
 * clip's start, so adding the first key does not change what came before it.
 */
export function keyframeAt(animation: AnimatableValue<number> | undefined, current: number, time: Time, value: number): Animated {
  const keys = animation?.type === "animated" ? animation.keyframes : [{ time: { num: 0, den: time.den }, value: current }];
  const kept = keys.filter((k) => !sameTime(k.time, time));
  return { type: "animated", keyframes: [...kept, { time, value }].sort((a, b) => secs(a.time) - secs(b.time)) };
}

/** The animation without its key at `time`; one key left becomes a static value. */
export function withoutKeyframeAt(animation: Animated, time: Time, fallback: number): AnimatableValue<number> {
  const kept = animation.keyframes.filter((k) => !sameTime(k.time, time));
  if (kept.length === animation.keyframes.length) return animation;
  if (kept.length <= 1) return { type: "static", value: kept[0]?.value ?? fallback };
  return { type: "animated", keyframes: kept };
}
