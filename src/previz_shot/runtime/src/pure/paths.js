// Walking paths round the set: straight when nothing stands in the way,
// else A* on a grid of 0.1 m cells, shortened by cutting corners.
import { pieceKind } from './pieces.js';

const CELL = 0.1;
const MARGIN = 0.3;

// The obstacles of a set: pieces not held whose base is lower than 0.3 m,
// as turned footprints; `grow` widens them.
export function obstaclesOf(set) {
  return (set || [])
    .filter((p) => (p.position?.[1] ?? 0) < 0.3 && !(p.held && p.held.length) && !['door', 'window'].includes(pieceKind(p)))
    .map((p) => ({ id: p.id, x: p.position[0], z: p.position[2], w: p.size[0], d: p.size[2], a: ((p.rotationY || 0) * Math.PI) / 180 }));
}

// How far outside an obstacle's footprint a point lies (negative inside).
function outside(o, x, z) {
  const dx = x - o.x;
  const dz = z - o.z;
  const lx = dx * Math.cos(o.a) - dz * Math.sin(o.a);
  const lz = dx * Math.sin(o.a) + dz * Math.cos(o.a);
  const qx = Math.abs(lx) - o.w / 2;
  const qz = Math.abs(lz) - o.d / 2;
  if (qx <= 0 && qz <= 0) return Math.max(qx, qz);
  return Math.hypot(Math.max(qx, 0), Math.max(qz, 0));
}

function costAt(obstacles, open, x, z) {
  let cost = 1;
  for (const o of obstacles) {
    if (open.has(o)) continue;
    const d = outside(o, x, z);
    if (d <= 0) return 400;
    if (d < MARGIN) cost = 25;
  }
  return cost;
}

function lineCost(obstacles, open, a, b) {
  const length = Math.hypot(b[0] - a[0], b[1] - a[1]);
  const steps = Math.max(1, Math.ceil(length / 0.05));
  let sum = 0;
  for (let i = 0; i < steps; i += 1) {
    const u = (i + 0.5) / steps;
    sum += costAt(obstacles, open, a[0] + (b[0] - a[0]) * u, a[1] + (b[1] - a[1]) * u);
  }
  return (sum / steps) * length;
}

const crossesGrown = (obstacles, open, a, b) => {
  const length = Math.hypot(b[0] - a[0], b[1] - a[1]);
  const steps = Math.max(1, Math.ceil(length / 0.05));
  for (let i = 0; i <= steps; i += 1) {
    const u = i / steps;
    const x = a[0] + (b[0] - a[0]) * u;
    const z = a[1] + (b[1] - a[1]) * u;
    if (obstacles.some((o) => !open.has(o) && outside(o, x, z) < MARGIN)) return true;
  }
  return false;
};

// The path from a to b (floor points [x, z]) as a list of points.
export function planPath(a, b, obstacles) {
  // Pieces the leg starts or ends on count as open.
  const open = new Set(obstacles.filter((o) => outside(o, a[0], a[1]) < MARGIN || outside(o, b[0], b[1]) < MARGIN));
  if (!crossesGrown(obstacles, open, a, b)) return [a, b];
  const x0 = Math.min(a[0], b[0]) - 3;
  const z0 = Math.min(a[1], b[1]) - 3;
  const nx = Math.ceil((Math.max(a[0], b[0]) + 3 - x0) / CELL) + 1;
  const nz = Math.ceil((Math.max(a[1], b[1]) + 3 - z0) / CELL) + 1;
  const cellOf = (p) => [Math.round((p[0] - x0) / CELL), Math.round((p[1] - z0) / CELL)];
  const centre = (i, j) => [x0 + i * CELL, z0 + j * CELL];
  const costs = new Float32Array(nx * nz);
  for (let j = 0; j < nz; j += 1) for (let i = 0; i < nx; i += 1) costs[j * nx + i] = costAt(obstacles, open, ...centre(i, j));
  const [si, sj] = cellOf(a);
  const [gi, gj] = cellOf(b);
  const g = new Float64Array(nx * nz).fill(Infinity);
  const from = new Int32Array(nx * nz).fill(-1);
  const closed = new Uint8Array(nx * nz);
  const heap = [];
  const push = (k, f) => {
    heap.push([f, k]);
    let i = heap.length - 1;
    while (i > 0) {
      const p = (i - 1) >> 1;
      if (heap[p][0] <= heap[i][0]) break;
      [heap[p], heap[i]] = [heap[i], heap[p]];
      i = p;
    }
  };
  const pop = () => {
    const top = heap[0];
    const last = heap.pop();
    if (heap.length) {
      heap[0] = last;
      let i = 0;
      for (;;) {
        const l = 2 * i + 1;
        const r = l + 1;
        let m = i;
        if (l < heap.length && heap[l][0] < heap[m][0]) m = l;
        if (r < heap.length && heap[r][0] < heap[m][0]) m = r;
        if (m === i) break;
        [heap[m], heap[i]] = [heap[i], heap[m]];
        i = m;
      }
    }
    return top;
  };
  const start = sj * nx + si;
  const goal = gj * nx + gi;
  g[start] = 0;
  push(start, 0);
  while (heap.length) {
    const [, k] = pop();
    if (closed[k]) continue;
    closed[k] = 1;
    if (k === goal) break;
    const i = k % nx;
    const j = (k - i) / nx;
    for (let dj = -1; dj <= 1; dj += 1) {
      for (let di = -1; di <= 1; di += 1) {
        if (!di && !dj) continue;
        const ni = i + di;
        const nj = j + dj;
        if (ni < 0 || nj < 0 || ni >= nx || nj >= nz) continue;
        const n = nj * nx + ni;
        const step = Math.hypot(di, dj) * CELL * ((costs[k] + costs[n]) / 2);
        if (g[k] + step < g[n]) {
          g[n] = g[k] + step;
          from[n] = k;
          push(n, g[n] + Math.hypot(gi - ni, gj - nj) * CELL);
        }
      }
    }
  }
  if (from[goal] < 0) return [a, b];
  const cells = [];
  for (let k = goal; k !== start && k >= 0; k = from[k]) cells.push(k);
  cells.reverse();
  const raw = [a, ...cells.slice(0, -1).map((k) => centre(k % nx, Math.floor(k / nx))), b];
  // Corners cut wherever the straight line costs no more than the path it replaces.
  const out = [raw[0]];
  let i = 0;
  while (i < raw.length - 1) {
    let best = i + 1;
    let along = 0;
    for (let j = i + 1; j < raw.length; j += 1) {
      along += lineCost(obstacles, open, raw[j - 1], raw[j]);
      if (lineCost(obstacles, open, raw[i], raw[j]) <= along + 1e-9) best = j;
    }
    out.push(raw[best]);
    i = best;
  }
  return out;
}

export const pathLength = (path) => path.slice(1).reduce((sum, p, i) => sum + Math.hypot(p[0] - path[i][0], p[1] - path[i][1]), 0);

// The point and heading (degrees) at distance d along a path.
export function alongPath(path, d) {
  let left = Math.max(0, d);
  for (let i = 1; i < path.length; i += 1) {
    const a = path[i - 1];
    const b = path[i];
    const length = Math.hypot(b[0] - a[0], b[1] - a[1]);
    if (left <= length || i === path.length - 1) {
      const u = length > 0 ? Math.min(1, left / length) : 1;
      return { x: a[0] + (b[0] - a[0]) * u, z: a[1] + (b[1] - a[1]) * u, heading: (Math.atan2(b[0] - a[0], b[1] - a[1]) * 180) / Math.PI };
    }
    left -= length;
  }
  const p = path[path.length - 1];
  return { x: p[0], z: p[1], heading: 0 };
}
