// The framing solver's measures: how much frame a shot size covers, its
// focal length, camera height and angle round the subject.

export const SHOT_SPANS = {
  'extreme-close-up': 0.22, 'close-up': 0.42, 'medium-close-up': 0.65, medium: 0.95, 'medium-wide': 1.35,
  full: 2.1, wide: 3.2,
};
export const SHOT_FOCALS = {
  'extreme-close-up': 100, 'close-up': 85, 'medium-close-up': 65, medium: 50, 'medium-wide': 40, full: 32, wide: 24,
};
export const ANGLES = { front: 0, 'three-quarter': 40, profile: 90, back: 180 };
export const HEIGHT_OFFSETS = { low: -0.55, eye: 0, high: 0.6 };

// Frame height in metres for a subject of `height` metres.
export function shotSpan(size, height = 1.75) {
  const base = SHOT_SPANS[size] ?? SHOT_SPANS.medium;
  return size === 'wide' ? base : (base * height) / 1.75;
}

export const shotFocal = (size, focal) => (Number.isFinite(focal) ? focal : SHOT_FOCALS[size] ?? 50);

// Vertical field of view in radians of a sensor height and focal (mm).
export const verticalFov = (sensorHeight, focal) => 2 * Math.atan(sensorHeight / (2 * focal));

export const distanceFor = (span, sensorHeight, focal) => span / (2 * Math.tan(verticalFov(sensorHeight, focal) / 2));

export function cameraHeight(eye, height) {
  return Math.max(0.25, eye + (HEIGHT_OFFSETS[height] ?? 0));
}

export function frameCentreHeight(eye, subjectHeight, span) {
  return Math.max(eye + (0.11 * subjectHeight) / 1.75 + 0.1 * span - span / 2, Math.min(0.8, eye));
}

// Sizes from extreme close-up to medium-wide leave lead room, unless from
// the back or for a pair.
export const leavesLeadRoom = (frame) =>
  ['extreme-close-up', 'close-up', 'medium-close-up', 'medium', 'medium-wide'].includes(frame.size) &&
  frame.angle !== 'back' && !frame.with;

// The camera placement for a framing of one subject standing at `eyePoint`
// ([x, y, z]) and facing `facing` degrees, on `sideSign` (+1 left, -1 right).
// Answers { position, target, focal, span }.
export function placeFraming(frame, subject, sensor, sideSign = 1) {
  const span0 = shotSpan(frame.size, subject.height);
  let span = span0;
  let centre = [subject.eye[0], 0, subject.eye[2]];
  if (subject.partner) {
    const dx = subject.partner.eye[0] - subject.eye[0];
    const dz = subject.partner.eye[2] - subject.eye[2];
    const apart = Math.hypot(dx, dz) + 0.9;
    const aspect = sensor.width / sensor.height;
    span = Math.max(span, apart / aspect);
    centre = [(subject.eye[0] + subject.partner.eye[0]) / 2, 0, (subject.eye[2] + subject.partner.eye[2]) / 2];
  }
  const focal = shotFocal(frame.size, frame.focal);
  const distance = distanceFor(span, sensor.height, focal);
  const angle = ((subject.facing + sideSign * (ANGLES[frame.angle] ?? 40)) * Math.PI) / 180;
  const y = cameraHeight(subject.eye[1], frame.height);
  const cy = frameCentreHeight(subject.eye[1], subject.height, span);
  const target = [centre[0], cy, centre[2]];
  if (leavesLeadRoom(frame)) {
    const f = (subject.facing * Math.PI) / 180;
    const shift = (span * (sensor.width / sensor.height)) / 6;
    // Towards where the subject looks, seen across the frame.
    target[0] += Math.sin(f) * shift * 0.5;
    target[2] += Math.cos(f) * shift * 0.5;
  }
  const position = [target[0] + Math.sin(angle) * distance, y, target[2] + Math.cos(angle) * distance];
  return { position, target, focal, span, distance };
}

// The pose over a framed mark's span for its `move`, at eased progress u:
// "push-in" closes to 70 % of the distance, "pull-out" backs off to 135 %,
// "locked" keeps the placement, and the others stay placed while turning to
// follow the subject's current frame centre.
export function framedMovePose(placed, move, u, followTarget) {
  const k = move === 'push-in' ? 1 - 0.3 * u : move === 'pull-out' ? 1 + 0.35 * u : 1;
  const target = move === 'locked' || !followTarget ? placed.target : followTarget;
  const position = [0, 1, 2].map((i) => placed.target[i] + (placed.position[i] - placed.target[i]) * k);
  return { position, target: target.slice(), focal: placed.focal };
}

// A "track" move's travel at s: the subject's horizontal travel from its
// place at the mark's time t0, smoothed over ±0.8 s with triangular weights.
export function trackOffset(subjectAt, t0, s) {
  const start = subjectAt(t0);
  if (!start) return [0, 0, 0];
  let x = 0;
  let z = 0;
  let total = 0;
  for (let k = -4; k <= 4; k += 1) {
    const w = 5 - Math.abs(k);
    const p = subjectAt(s + (k * 0.8) / 4) || start;
    x += w * (p[0] - start[0]);
    z += w * (p[2] - start[2]);
    total += w;
  }
  return [x / total, 0, z / total];
}
