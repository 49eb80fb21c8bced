// Easing of keyed values and the monotone Hermite curves through curve-less
// keys. Pure: the node tests load this file as it is.

const clamp01 = (u) => (u <= 0 ? 0 : u >= 1 ? 1 : u);

// The y of the cubic Bézier from (0, 0) to (1, 1) with inner handles
// (x1, y1), (x2, y2) at x = u, found by bisection on the curve parameter.
export function bezierEase(u, [x1, y1, x2, y2]) {
  const at = (p1, p2, t) => {
    const m = 1 - t;
    return 3 * m * m * t * p1 + 3 * m * t * t * p2 + t * t * t;
  };
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 24; i += 1) {
    const mid = (lo + hi) / 2;
    if (at(x1, x2, mid) < u) lo = mid;
    else hi = mid;
  }
  return at(y1, y2, (lo + hi) / 2);
}

// A progress u between two keys, eased by the earlier key's curve: "hold"
// stays at the earlier key, no curve is smoothstep, four numbers a Bézier.
export function ease(u, curve) {
  const v = clamp01(Number.isFinite(u) ? u : 0);
  if (v === 0 || v === 1) return v;
  if (curve === 'hold') return 0;
  if (Array.isArray(curve) && curve.length === 4) return bezierEase(v, curve);
  return v * v * (3 - 2 * v);
}

// Slopes at the keys of one component for a monotone cubic Hermite curve.
// `curved[i]` says that the segment from key i to key i + 1 has a curve of
// its own; `under` = { start, end } keeps the end slopes of a piece that is
// already (or still) moving.
export function hermiteSlopes(times, values, curved = [], under = {}) {
  const n = times.length;
  const slopes = new Array(n).fill(0);
  if (n < 2) return slopes;
  const h = [];
  const d = [];
  for (let i = 0; i + 1 < n; i += 1) {
    h.push(times[i + 1] - times[i]);
    d.push(h[i] > 0 ? (values[i + 1] - values[i]) / h[i] : 0);
  }
  for (let i = 1; i + 1 < n; i += 1) {
    const d1 = d[i - 1];
    const d2 = d[i];
    if (curved[i - 1] || curved[i] || d1 === 0 || d2 === 0 || Math.sign(d1) !== Math.sign(d2)) continue;
    const w1 = 2 * h[i] + h[i - 1];
    const w2 = h[i] + 2 * h[i - 1];
    slopes[i] = (w1 + w2) / (w1 / d1 + w2 / d2);
  }
  if (under.start && !curved[0]) slopes[0] = d[0];
  if (under.end && !curved[n - 2]) slopes[n - 1] = d[n - 2];
  return slopes;
}

// The cubic Hermite value between keys i and i + 1 at time s.
export function hermiteAt(t0, t1, v0, v1, m0, m1, s) {
  const h = t1 - t0;
  if (!(h > 0)) return v1;
  const u = clamp01((s - t0) / h);
  const u2 = u * u;
  const u3 = u2 * u;
  return (2 * u3 - 3 * u2 + 1) * v0 + (u3 - 2 * u2 + u) * h * m0 + (-2 * u3 + 3 * u2) * v1 + (u3 - u2) * h * m1;
}

// The index of the last key with time ≤ s (-1 before the first).
export function keyIndex(times, s) {
  let lo = 0;
  let hi = times.length - 1;
  if (hi < 0 || s < times[0]) return -1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (times[mid] <= s) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

// Angles in degrees: the short way from a to b.
export function shortAngle(a, b) {
  let delta = ((b - a) % 360 + 540) % 360 - 180;
  if (delta === -180 && b > a) delta = 180;
  return delta;
}

// Unwinds a list of angles in degrees so that neighbours differ by at most
// half a turn; keyed turns then take the short way continuously.
export function unwind(angles) {
  const out = [];
  for (let i = 0; i < angles.length; i += 1) {
    out.push(i === 0 ? angles[0] : out[i - 1] + shortAngle(out[i - 1], angles[i]));
  }
  return out;
}

// One keyed component sampled at s: `keys` = [{ t, v, curve }], sorted by t.
// Segments whose earlier key has a curve are eased by it; runs of
// curve-less keys follow the monotone Hermite curve. Before the first and
// after the last key the value holds, unless the piece is under way there,
// when it keeps the slope it has.
export function sampleKeyed(keys, s, under = {}, slopeCache) {
  const n = keys.length;
  if (n === 0) return undefined;
  if (n === 1) return keys[0].v;
  const times = keys.map((k) => k.t);
  const values = keys.map((k) => k.v);
  const curved = keys.slice(0, -1).map((k) => k.curve !== undefined && k.curve !== null);
  const slopes = slopeCache || hermiteSlopes(times, values, curved, under);
  if (s <= times[0]) {
    return under.start && !curved[0] ? values[0] + slopes[0] * (s - times[0]) : values[0];
  }
  if (s >= times[n - 1]) {
    return under.end && !curved[n - 2] ? values[n - 1] + slopes[n - 1] * (s - times[n - 1]) : values[n - 1];
  }
  const i = keyIndex(times, s);
  if (curved[i]) {
    const u = ease((s - times[i]) / (times[i + 1] - times[i]), keys[i].curve);
    return values[i] + (values[i + 1] - values[i]) * u;
  }
  return hermiteAt(times[i], times[i + 1], values[i], values[i + 1], slopes[i], slopes[i + 1], s);
}
