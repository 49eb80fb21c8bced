// The pose a scene camera's marks ask for at a scene time, before the
// operator's lag and shake.
import { ease, sampleKeyed, keyIndex } from './curves.js';

export const DEFAULT_POSITION = [0, 1.6, 6];
export const DEFAULT_TARGET = [0, 1, 0];
export const DEFAULT_FOCAL = 35;
export const DEFAULT_SENSOR = { width: 36, height: 24 };

const lerp = (a, b, u) => a + (b - a) * u;

// A mark's own pose. `resolveAim(id)` answers the point an aim names (a
// person's eyes, a rider's eyes for a ridden vehicle, a piece's centre) or
// null; `solveFrame(mark)` answers a framed mark's placement.
export function markPose(mark, { resolveAim, solveFrame }) {
  if (mark.frame && solveFrame) {
    const solved = solveFrame(mark);
    if (solved) return { position: solved.position, target: solved.target, focal: solved.focal, roll: mark.roll ?? 0 };
  }
  const aimed = mark.aim && resolveAim ? resolveAim(mark.aim) : null;
  return {
    position: (mark.position ?? DEFAULT_POSITION).slice(),
    target: (aimed ?? mark.target ?? DEFAULT_TARGET).slice(),
    focal: mark.focal ?? DEFAULT_FOCAL,
    roll: mark.roll ?? 0,
  };
}

// The camera pose at s: { position, target, focal, roll }.
export function cameraPoseAt(camera, s, hooks = {}) {
  const marks = (camera.marks || []).slice().sort((a, b) => a.t - b.t);
  if (marks.length === 0) return markPose({}, hooks);
  const poses = marks.map((m) => markPose(m, hooks));
  const times = marks.map((m) => m.t);
  const i = keyIndex(times, s);
  if (i < 0) return poses[0];
  if (i === marks.length - 1) return poses[i];
  const a = marks[i];
  const b = marks[i + 1];
  const plain = (m) => m.curve === undefined && !m.frame;
  if (plain(a) && plain(b)) {
    // The Hermite curves through the run of plain marks holding s.
    let lo = i;
    let hi = i + 1;
    while (lo > 0 && plain(marks[lo - 1])) lo -= 1;
    while (hi + 1 < marks.length && plain(marks[hi + 1])) hi += 1;
    const run = marks.slice(lo, hi + 1);
    const runPoses = poses.slice(lo, hi + 1);
    const under = {
      start: camera.in !== undefined && Math.abs(run[0].t - camera.in) <= 1 / 120,
      end: camera.out !== undefined && Math.abs(run[run.length - 1].t - camera.out) <= 1 / 120,
    };
    const keys = (pick) => run.map((m, k) => ({ t: m.t, v: pick(runPoses[k]) }));
    return {
      position: [0, 1, 2].map((k) => sampleKeyed(keys((p) => p.position[k]), s, under)),
      target: [0, 1, 2].map((k) => sampleKeyed(keys((p) => p.target[k]), s, under)),
      focal: sampleKeyed(keys((p) => p.focal), s, under),
      roll: sampleKeyed(keys((p) => p.roll), s, under),
    };
  }
  const u = ease((s - a.t) / (b.t - a.t), a.curve);
  const pa = poses[i];
  const pb = poses[i + 1];
  return {
    position: [0, 1, 2].map((k) => lerp(pa.position[k], pb.position[k], u)),
    target: [0, 1, 2].map((k) => lerp(pa.target[k], pb.target[k], u)),
    focal: lerp(pa.focal, pb.focal, u),
    roll: lerp(pa.roll, pb.roll, u),
  };
}

// The operator's shake offsets (yaw, pitch, roll in radians) at s, stronger
// for a handheld camera.
export function shakeAt(cameraId, s, handheld) {
  let h = 0;
  for (let i = 0; i < cameraId.length; i += 1) h = (Math.imul(h, 31) + cameraId.charCodeAt(i)) >>> 0;
  const phase = (h % 6283) / 1000;
  const wave = (k) =>
    Math.sin(2 * Math.PI * 0.19 * s + phase + k) +
    0.5 * Math.sin(2 * Math.PI * 0.43 * s + 2 * phase + k) +
    0.25 * Math.sin(2 * Math.PI * 0.97 * s + 3 * phase + k);
  const gain = handheld ? 5 : 1;
  return { yaw: 0.0025 * gain * wave(0), pitch: 0.002 * gain * wave(1.3), roll: 0.002 * gain * wave(2.6) };
}
