// The camera operator: the aim lags behind the subject like a person's,
// leaves lead room ahead of a moving subject and, for an aim, headroom.

const yawOf = (from, to) => Math.atan2(to[0] - from[0], to[2] - from[2]);
const wrap = (a) => Math.atan2(Math.sin(a), Math.cos(a));

// The operated target. `subjectAt(t)` answers the subject's point at scene
// time t (null when there is none); halfWidth and halfHeight are the tangents
// of half the view's angles; `aimed` keeps headroom.
export function operatedTarget(position, target, subjectAt, s, halfWidth, halfHeight, aimed) {
  const now = subjectAt(s);
  if (!now) return target;
  const yaw0 = yawOf(position, now);
  let mean = 0;
  for (let k = 0; k < 13; k += 1) {
    const p = subjectAt(s - (k * 0.6) / 12) || now;
    mean += ((13 - k) / 91) * wrap(yawOf(position, p) - yaw0);
  }
  const limit = Math.atan(0.1 * halfWidth);
  const lag = limit * Math.tanh(mean / limit);
  // Lead room: ahead of the subject's sideways motion across the view.
  const before = subjectAt(s - 0.05) || now;
  const view = [now[0] - position[0], now[2] - position[2]];
  const n = Math.hypot(...view) || 1;
  const across = [view[1] / n, -view[0] / n];
  const sideways = ((now[0] - before[0]) * across[0] + (now[2] - before[2]) * across[1]) / 0.05;
  const lead = -Math.atan(halfWidth / 3) * Math.tanh(sideways / 4);
  const d = [target[0] - position[0], target[1] - position[1], target[2] - position[2]];
  const distance = Math.hypot(...d);
  if (!(distance > 0)) return target;
  const yaw = Math.atan2(d[0], d[2]) + lag + lead;
  let pitch = Math.asin(Math.max(-1, Math.min(1, d[1] / distance)));
  if (aimed) pitch -= Math.atan(halfHeight / 3);
  return [
    position[0] + Math.sin(yaw) * Math.cos(pitch) * distance,
    position[1] + Math.sin(pitch) * distance,
    position[2] + Math.cos(yaw) * Math.cos(pitch) * distance,
  ];
}
