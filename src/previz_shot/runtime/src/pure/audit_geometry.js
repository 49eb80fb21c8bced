// The audits' geometry: where a point falls in the frame, which side of a
// line a camera stands on, and the light on a face.

// Normalised frame coordinates of a point seen from a camera looking from
// `eye` at `target` with vertical field of view `fov` (radians) and aspect.
// Answers null when the point lies behind the lens.
export function projectToFrame(point, eye, target, fov, aspect) {
  const f = normalise(sub(target, eye));
  const r = normalise(cross(f, [0, 1, 0]));
  const u = cross(r, f);
  const d = sub(point, eye);
  const z = dot(d, f);
  if (z <= 1e-6) return null;
  const t = Math.tan(fov / 2);
  return { x: dot(d, r) / (z * t * aspect), y: dot(d, u) / (z * t) };
}

export const onEdge = (p) => p === null || Math.abs(p.x) > 0.8 || Math.abs(p.y) > 0.8;

// +1 or -1 for the side of the line through a and b (floor points [x, z])
// that c stands on; 0 within 5 degrees of the line.
export function sideOfLine(a, b, c) {
  const mid = [(a[0] + b[0]) / 2, (a[1] + b[1]) / 2];
  const line = [b[0] - a[0], b[1] - a[1]];
  const to = [c[0] - mid[0], c[1] - mid[1]];
  const crossValue = line[0] * to[1] - line[1] * to[0];
  const angle = Math.abs(Math.asin(Math.min(1, Math.abs(crossValue) / (Math.hypot(...line) * Math.hypot(...to) || 1))));
  if ((angle * 180) / Math.PI < 5) return 0;
  return Math.sign(crossValue);
}

// The light falling on a head from the scene lights, in lux.
export function luxAt(head, lights) {
  let lux = 0;
  for (const light of lights || []) {
    if (light.kind === 'directional') {
      lux += light.intensity;
      continue;
    }
    const d = Math.hypot(...sub(head, light.position));
    let value = light.intensity / Math.max(d * d, 0.01);
    if (light.range) value *= Math.max(0, 1 - (d / light.range) ** 4) ** 2;
    if (light.kind === 'spot') {
      const axis = normalise(sub(light.target, light.position));
      const to = normalise(sub(head, light.position));
      const half = ((light.angle ?? 45) * Math.PI) / 180;
      if (Math.acos(Math.max(-1, Math.min(1, dot(axis, to)))) > half) value = 0;
    }
    lux += value;
  }
  return lux;
}

// Whether a cut back to the same person jumps: under 30 degrees round them
// and under 1.3 times the size.
export function isJumpCut(turnDegrees, spanBefore, spanAfter) {
  const big = Math.max(spanBefore, spanAfter);
  const small = Math.min(spanBefore, spanAfter);
  return turnDegrees < 30 && big < 1.3 * small;
}

export function sub(a, b) {
  return [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
}
export function dot(a, b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
export function cross(a, b) {
  return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
}
export function normalise(a) {
  const n = Math.hypot(a[0], a[1], a[2]) || 1;
  return [a[0] / n, a[1] / n, a[2] / n];
}
