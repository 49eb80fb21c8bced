// The Program picture measured for the video scopes. The back end answers
// a scope request with its binary frame record (width and height as
// little-endian u32, the time as f64, then RGBA8 rows); the scopes count
// its pixels: a histogram of each channel and of luma, a waveform (luma
// by column), an RGB parade (each channel by column, side by side) and a
// vectorscope (the chroma plane). Luma and chroma use the Rec. 709
// weights, as the sequence's pictures are graded in.

export interface ScopeFrame {
  width: number;
  height: number;
  timeSecs: number;
  /** RGBA8 rows, top row first. */
  pixels: Uint8Array;
}

const HEADER_BYTES = 16;

/** The frame record read; null when it is shorter than its header says. */
export function readFrameRecord(bytes: Uint8Array): ScopeFrame | null {
  if (bytes.byteLength < HEADER_BYTES) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const width = view.getUint32(0, true);
  const height = view.getUint32(4, true);
  const timeSecs = view.getFloat64(8, true);
  const size = width * height * 4;
  if (bytes.byteLength < HEADER_BYTES + size) return null;
  return { width, height, timeSecs, pixels: bytes.subarray(HEADER_BYTES, HEADER_BYTES + size) };
}

const KR = 0.2126;
const KG = 0.7152;
const KB = 0.0722;

export const luma = (r: number, g: number, b: number) => KR * r + KG * g + KB * b;

/** How many pixels of each value 0..255, per channel and for luma. */
export interface Histogram {
  r: Uint32Array;
  g: Uint32Array;
  b: Uint32Array;
  y: Uint32Array;
}

export function histogram(frame: ScopeFrame): Histogram {
  const h: Histogram = { r: new Uint32Array(256), g: new Uint32Array(256), b: new Uint32Array(256), y: new Uint32Array(256) };
  const p = frame.pixels;
  for (let i = 0; i + 3 < p.length; i += 4) {
    const r = p[i]!;
    const g = p[i + 1]!;
    const b = p[i + 2]!;
    h.r[r]!++;
    h.g[g]!++;
    h.b[b]!++;
    h.y[Math.round(luma(r, g, b))]!++;
  }
  return h;
}

/**
 * Counts by column and level: `columns` × 256 cells, column-major from the
 * left, level 0 (black) first. A picture wider than `columns` shares its
 * columns out evenly.
 */
export interface LevelGrid {
  columns: number;
  counts: Uint32Array;
}

function byColumn(frame: ScopeFrame, columns: number, level: (p: Uint8Array, i: number) => number): LevelGrid {
  const cols = Math.max(1, Math.min(columns, frame.width));
  const counts = new Uint32Array(cols * 256);
  const p = frame.pixels;
  for (let y = 0; y < frame.height; y++) {
    for (let x = 0; x < frame.width; x++) {
      const i = (y * frame.width + x) * 4;
      const c = Math.min(cols - 1, Math.floor((x * cols) / frame.width));
      counts[c * 256 + level(p, i)]!++;
    }
  }
  return { columns: cols, counts };
}

/** Luma by column. */
export function waveform(frame: ScopeFrame, columns: number): LevelGrid {
  return byColumn(frame, columns, (p, i) => Math.round(luma(p[i]!, p[i + 1]!, p[i + 2]!)));
}

/** Red, green and blue by column, each its own grid. */
export function parade(frame: ScopeFrame, columns: number): [LevelGrid, LevelGrid, LevelGrid] {
  return [byColumn(frame, columns, (p, i) => p[i]!), byColumn(frame, columns, (p, i) => p[i + 1]!), byColumn(frame, columns, (p, i) => p[i + 2]!)];
}

/**
 * The chroma plane: `size` × `size` cells, Cb across (left is yellow, right
 * blue) and Cr up (top is red), the centre the greys; row 0 is the top.
 */
export function vectorscope(frame: ScopeFrame, size: number): Uint32Array {
  const counts = new Uint32Array(size * size);
  const p = frame.pixels;
  const half = size / 2;
  for (let i = 0; i + 3 < p.length; i += 4) {
    const r = p[i]! / 255;
    const g = p[i + 1]! / 255;
    const b = p[i + 2]! / 255;
    const y = luma(r, g, b);
    // Cb and Cr each within ±0.5.
    const cb = (b - y) / (2 * (1 - KB));
    const cr = (r - y) / (2 * (1 - KR));
    const x = Math.min(size - 1, Math.max(0, Math.floor(half + cb * size)));
    const row = Math.min(size - 1, Math.max(0, Math.floor(half - cr * size)));
    counts[row * size + x]!++;
  }
  return counts;
}

/** A count as a brightness 0..1 that shows sparse cells without flattening dense ones. */
export function density(count: number, max: number): number {
  return count <= 0 || max <= 0 ? 0 : Math.log1p(count) / Math.log1p(max);
}
