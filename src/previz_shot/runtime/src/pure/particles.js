// Particle states of an effect at a scene time, from the record alone: the
// same time always gives the same particles, in any order of seeks.

export const MAX_PARTICLES = 8192;

// A 31-multiplier hash of a text, as an unsigned 32-bit integer.
export function textHash(text) {
  let h = 0;
  for (let i = 0; i < text.length; i += 1) h = (Math.imul(h, 31) + text.charCodeAt(i)) >>> 0;
  return h;
}

// A number in [0, 1) from (seed, particle, component).
export function hash01(seed, index, component) {
  let h = (seed ^ Math.imul(index + 1, 0x9e3779b1) ^ Math.imul(component + 1, 0x85ebca77)) >>> 0;
  h = Math.imul(h ^ (h >>> 16), 0x7feb352d) >>> 0;
  h = Math.imul(h ^ (h >>> 15), 0x846ca68b) >>> 0;
  h = (h ^ (h >>> 16)) >>> 0;
  return h / 4294967296;
}

const vec = (v, d) => (Array.isArray(v) ? v : d);
const hexColour = (text, fallback) => {
  const m = /^#([0-9a-f]{6})$/i.exec(text || '');
  const n = parseInt(m ? m[1] : fallback, 16);
  return [((n >> 16) & 255) / 255, ((n >> 8) & 255) / 255, (n & 255) / 255];
};

// The particles alive at s: [{ index, age, position, size, colour, opacity }].
// `origin` is where the emitter stands at s (its `position`, or that offset
// carried by its source piece).
export function particlesAt(effect, s, origin = effect.position) {
  const rate = effect.rate ?? 30;
  const lifetime = effect.lifetime ?? 1;
  const drag = effect.drag ?? 0;
  const size0 = effect.size ?? 0.06;
  const size1 = effect.sizeEnd ?? size0;
  const opacity = effect.opacity ?? 0.7;
  const burst = effect.burst ?? 0;
  const extent = vec(effect.extent, [0, 0, 0]);
  const velocity = vec(effect.velocity, [0, 0, 0]);
  const spread = vec(effect.spread, [0, 0, 0]);
  const gravity = vec(effect.gravity, [0, 0, 0]);
  const c0 = hexColour(effect.color, 'ffffff');
  const c1 = effect.colorEnd ? hexColour(effect.colorEnd, 'ffffff') : c0;
  const seed = effect.seed ?? textHash(effect.id || '');
  const out = [];
  const births = [];
  for (let i = 0; i < burst; i += 1) births.push(effect.start);
  if (rate > 0 && lifetime > 0) {
    const first = Math.max(0, Math.ceil((s - lifetime - effect.start) * rate - 1e-9));
    for (let k = first; ; k += 1) {
      const born = effect.start + k / rate;
      if (born > s || born >= effect.end || births.length > 4 * MAX_PARTICLES) break;
      births.push(born);
    }
  }
  for (let n = 0; n < births.length && out.length < MAX_PARTICLES; n += 1) {
    const born = births[n];
    const age = s - born;
    if (age < 0 || age >= lifetime) continue;
    // Stream particles are numbered by their birth, so that a particle keeps
    // its random numbers whichever time is asked.
    const index = n < burst ? n : burst + Math.round((born - effect.start) * rate);
    const r = (c) => hash01(seed, index, c) * 2 - 1;
    const p0 = [0, 1, 2].map((k) => origin[k] + (r(k) * extent[k]) / 2);
    const v0 = [0, 1, 2].map((k) => velocity[k] + r(3 + k) * spread[k]);
    // Exponential drag: v(t) = v0 e^(-k t); gravity added undragged.
    const travel = drag > 0 ? (1 - Math.exp(-drag * age)) / drag : age;
    const position = [0, 1, 2].map((k) => p0[k] + v0[k] * travel + 0.5 * gravity[k] * age * age);
    const f = age / lifetime;
    out.push({
      index,
      age,
      position,
      size: size0 + (size1 - size0) * f,
      colour: [0, 1, 2].map((k) => c0[k] + (c1[k] - c0[k]) * f),
      opacity: opacity * Math.min(1, 10 * f, 5 * (1 - f)),
    });
  }
  return out;
}
