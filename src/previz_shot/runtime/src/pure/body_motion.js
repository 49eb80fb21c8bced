// The small motions that make a previz figure read as alive: the walk
// cycle, breathing and sway, the lean into acceleration and the bank into
// turns. All from the time and the person's path, nothing simulated.

export const STRIDE = { walk: 0.7, run: 1.25 };
export const BOB = { walk: 0.03, run: 0.055 };
export const ROLL = { walk: 0.012, run: 0.01 };
export const TWIST = { walk: 0.08, run: 0.12 };
export const BACK_BEND = 0.38;

// The walk cycle of a walking place ({ walking, walked, speed, gait }), or
// of the small steps of one turning in place (`stepping`):
// the bob (metres, up twice a stride), the roll and the twist (radians,
// once a stride), eased in with the speed.
export function walkCycle(place) {
  if (!place || !(place.walking || place.stepping)) return { bob: 0, roll: 0, twist: 0 };
  const gait = place.gait === 'run' ? 'run' : 'walk';
  const phase = (2 * Math.PI * place.walked) / STRIDE[gait];
  const weight = Math.min(1, (place.speed || 0) / 0.5);
  return {
    bob: BOB[gait] * weight * (0.5 - 0.5 * Math.cos(2 * phase)),
    roll: ROLL[gait] * weight * Math.sin(phase),
    twist: TWIST[gait] * weight * Math.sin(phase),
  };
}

// A 31-multiplier hash of an id, for phases that differ by person.
export function idHash(id) {
  let h = 0;
  const text = String(id ?? '');
  for (let i = 0; i < text.length; i += 1) h = (Math.imul(h, 31) + text.charCodeAt(i)) >>> 0;
  return h;
}

const phaseOf = (h, k) => (((h >>> (k * 7)) % 997) / 997) * 2 * Math.PI;

// Breathing (a swell of the chest of up to 0.025 at 0.24 Hz) and a slight
// sway (0.01 rad at 0.1 and 0.23 Hz), their phases from the id's hash.
export function breathing(id, s) {
  const h = idHash(id);
  const wave = (f, k) => Math.sin(2 * Math.PI * f * s + phaseOf(h, k));
  return {
    swell: 0.025 * (0.5 + 0.5 * wave(0.24, 0)),
    swayX: (0.01 * (wave(0.1, 1) + wave(0.23, 2))) / 2,
    swayZ: (0.01 * (wave(0.1, 3) + wave(0.23, 4))) / 2,
  };
}

// The lean into acceleration (forward, radians) and the bank into turns
// (towards the figure's right, radians): a damped response at 1.4 Hz with
// damping 0.42 to the tilt atan(acceleration / 9.81), reading the motion
// 0.12 s ahead, each limited to 0.1 rad. `pointAt(t)` answers [x, z];
// `moving(t0, t1)` whether the person moves at all between those times.
export function leanAndBank(pointAt, s, moving = () => true, options = {}) {
  const { freq = 1.4, damping = 0.42, ahead = 0.12, limit = 0.1, window = 2.5, dt = 1 / 60 } = options;
  const t0 = s - window;
  if (!moving(t0 - dt + ahead, s + ahead + dt)) return { lean: 0, bank: 0 };
  const n = Math.round(window / dt);
  // Positions from one step before the window to one after its end.
  const points = [];
  for (let k = -1; k <= n + 1; k += 1) points.push(pointAt(t0 + k * dt + ahead));
  const w = 2 * Math.PI * freq;
  let lean = 0;
  let leanRate = 0;
  let bank = 0;
  let bankRate = 0;
  for (let k = 0; k <= n; k += 1) {
    const [p0, p1, p2] = [points[k], points[k + 1], points[k + 2]];
    const v = [(p2[0] - p0[0]) / (2 * dt), (p2[1] - p0[1]) / (2 * dt)];
    const a = [(p2[0] - 2 * p1[0] + p0[0]) / (dt * dt), (p2[1] - 2 * p1[1] + p0[1]) / (dt * dt)];
    const speed = Math.hypot(v[0], v[1]);
    let forward = 0;
    let right = 0;
    if (speed > 1e-4) {
      const f = [v[0] / speed, v[1] / speed];
      forward = a[0] * f[0] + a[1] * f[1];
      // The figure's right, facing f, is (−f.z, f.x).
      right = -(a[0] * f[1]) + a[1] * f[0];
    }
    const inputs = [Math.atan(forward / 9.81), Math.atan(right / 9.81)];
    const leanAcc = w * w * (inputs[0] - lean) - 2 * damping * w * leanRate;
    leanRate += leanAcc * dt;
    lean += leanRate * dt;
    const bankAcc = w * w * (inputs[1] - bank) - 2 * damping * w * bankRate;
    bankRate += bankAcc * dt;
    bank += bankRate * dt;
  }
  const clamp = (x) => Math.max(-limit, Math.min(limit, x));
  return { lean: clamp(lean), bank: clamp(bank) };
}

// How far a leaning figure is lifted so its lowest point stays on the
// floor: its base column (0.15 m radius, 0.7 as deep) tipping by the pitch
// and roll (radians).
export const leanLift = (pitch, roll) => 0.15 * 0.7 * Math.abs(Math.sin(pitch)) + 0.15 * Math.abs(Math.sin(roll));
