// Where a person's head turns: towards what they look at, nodding or
// shaking, and never straight into the lens.

const clamp = (v, lo, hi) => Math.max(lo, Math.min(hi, v));

// The head's yaw and pitch (radians, relative to the body's facing in
// degrees) to look from `eye` at `point`; the head turns at most 1.3 rad
// each way and tilts between -0.5 (up) and 0.8 (down), downward looks at
// 60 %.
export function headTowards(facing, eye, point) {
  const dx = point[0] - eye[0];
  const dy = point[1] - eye[1];
  const dz = point[2] - eye[2];
  const flat = Math.hypot(dx, dz);
  const f = (facing * Math.PI) / 180;
  let yaw = Math.atan2(dx, dz) - f;
  yaw = Math.atan2(Math.sin(yaw), Math.cos(yaw));
  // The turn fades as the point goes behind the figure.
  const behind = Math.abs(yaw) > Math.PI / 2 ? Math.max(0, 1 - (Math.abs(yaw) - Math.PI / 2) / (Math.PI / 2)) : 1;
  const near = Math.min(1, Math.hypot(dx, dy, dz) / 0.4);
  let pitch = -Math.atan2(dy, flat);
  if (pitch > 0) pitch *= 0.6;
  return { yaw: clamp(yaw, -1.3, 1.3) * behind * near, pitch: clamp(pitch, -0.5, 0.8) * near };
}

// The head's extra dip (pitch) and turn (yaw) of a nod or shake at s.
export function gestureAt(mark, s, ends) {
  const action = mark?.action;
  if (action !== 'nod' && action !== 'shake') return { yaw: 0, pitch: 0 };
  const length = action === 'nod' ? 0.9 : 1.1;
  const end = Math.min(mark.t + length, ends ?? Infinity);
  if (s < mark.t || s >= end) return { yaw: 0, pitch: 0 };
  const age = s - mark.t;
  const fade = Math.min(1, age / 0.35, (end - s) / 0.35);
  if (action === 'nod') return { yaw: 0, pitch: 0.2 * fade * Math.max(0, Math.sin((Math.PI * age) / 0.45)) };
  return { yaw: 0.3 * fade * Math.sin((2 * Math.PI * age) / 0.55), pitch: 0 };
}

// Turns a head yaw so that the face points at least 25° away from the lens.
export function awayFromLens(facing, headYaw, eye, lens) {
  const toLens = Math.atan2(lens[0] - eye[0], lens[2] - eye[2]) - (facing * Math.PI) / 180;
  const rel = Math.atan2(Math.sin(headYaw - toLens), Math.cos(headYaw - toLens));
  const limit = (25 * Math.PI) / 180;
  if (Math.abs(rel) >= limit) return headYaw;
  return toLens + (rel >= 0 ? limit : -limit);
}

// How far a head has turned towards a new look `age` seconds after it: a
// damped spring (damping ratio 0.7) that first reaches the look after
// 0.34 s, overshooting it slightly, and settles.
const LOOK_DAMPING = 0.7;
const LOOK_FIRST_REACH = 0.34;
const LOOK_DAMPED = Math.sqrt(1 - LOOK_DAMPING * LOOK_DAMPING);
const LOOK_OMEGA = (Math.PI - Math.acos(LOOK_DAMPING)) / (LOOK_DAMPED * LOOK_FIRST_REACH);
export function lookSpring(age) {
  if (!(age > 0)) return 0;
  const wd = LOOK_OMEGA * LOOK_DAMPED;
  return 1 - Math.exp(-LOOK_DAMPING * LOOK_OMEGA * age) * (Math.cos(wd * age) + (LOOK_DAMPING / LOOK_DAMPED) * Math.sin(wd * age));
}

// The chest follows a new look from 0.1 s after it, over 0.7 s.
export function chestFollow(age) {
  const u = Math.max(0, Math.min(1, (age - 0.1) / 0.7));
  return u * u * (3 - 2 * u);
}
