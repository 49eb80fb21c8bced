// The video scopes' counts of a Program picture: the frame record read from
// the back end's bytes, and where known colours land on the histogram,
// waveform, parade and vectorscope; the feed that asks for pictures at a
// bounded rate.

import { describe, expect, it, vi } from "vitest";
import { density, histogram, parade, readFrameRecord, vectorscope, waveform, type ScopeFrame } from "../src/scopes/analysis";
import { SCOPE_INTERVAL_MS, ScopeFeed, type ScopeSource } from "../src/scopes/feed";

/** A frame of `width` × `height` whose pixel colour comes from its column. */
function frameOf(width: number, height: number, colour: (x: number) => [number, number, number]): ScopeFrame {
  const pixels = new Uint8Array(width * height * 4);
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      const [r, g, b] = colour(x);
      pixels.set([r, g, b, 255], (y * width + x) * 4);
    }
  return { width, height, timeSecs: 0, pixels };
}

describe("the frame record", () => {
  it("reads the size, the time and the rows", () => {
    const bytes = new Uint8Array(16 + 2 * 1 * 4);
    const view = new DataView(bytes.buffer);
    view.setUint32(0, 2, true);
    view.setUint32(4, 1, true);
    view.setFloat64(8, 1.5, true);
    bytes.set([1, 2, 3, 4, 5, 6, 7, 8], 16);
    const frame = readFrameRecord(bytes)!;
    expect(frame).toMatchObject({ width: 2, height: 1, timeSecs: 1.5 });
    expect([...frame.pixels]).toEqual([1, 2, 3, 4, 5, 6, 7, 8]);
    expect(readFrameRecord(bytes.subarray(0, 20))).toBeNull();
    expect(readFrameRecord(new Uint8Array(4))).toBeNull();
  });
});

describe("the scopes", () => {
  // Left half black, right half white.
  const split = frameOf(8, 4, (x) => (x < 4 ? [0, 0, 0] : [255, 255, 255]));

  it("counts each channel and luma", () => {
    const h = histogram(frameOf(4, 2, () => [255, 0, 0]));
    expect(h.r[255]).toBe(8);
    expect(h.g[0]).toBe(8);
    expect(h.y[54]).toBe(8); // 0.2126 of full red
  });

  it("puts each column's levels in its own column of the waveform", () => {
    const w = waveform(split, 2);
    expect(w.columns).toBe(2);
    expect(w.counts[0 * 256 + 0]).toBe(16);
    expect(w.counts[1 * 256 + 255]).toBe(16);
    expect(w.counts[0 * 256 + 255]).toBe(0);
    expect(waveform(split, 100).columns).toBe(8);
  });

  it("shows red alone high in the red part of the parade", () => {
    const [r, g, b] = parade(frameOf(4, 2, () => [200, 10, 30]), 4);
    expect(r.counts[200]).toBe(2);
    expect(g.counts[10]).toBe(2);
    expect(b.counts[3 * 256 + 30]).toBe(2);
  });

  it.each([
    ["grey at the centre", [128, 128, 128], (x: number, row: number) => x === 8 && row === 8],
    ["red above the centre", [255, 0, 0], (x: number, row: number) => row < 8],
    ["blue right of the centre", [0, 0, 255], (x: number, row: number) => x > 8],
    ["yellow left of the centre", [255, 255, 0], (x: number, row: number) => x < 8],
  ] as const)("places %s on the vectorscope", (_, colour, where) => {
    const size = 16;
    const v = vectorscope(frameOf(2, 2, () => [...colour] as [number, number, number]), size);
    const at = v.findIndex((n) => n > 0);
    expect(v[at]).toBe(4);
    expect(where(at % size, Math.floor(at / size))).toBe(true);
  });

  it("brightens with the count, none dark and the most full", () => {
    expect(density(0, 100)).toBe(0);
    expect(density(100, 100)).toBe(1);
    expect(density(1, 100)).toBeGreaterThan(0.1);
    expect(density(10, 100)).toBeGreaterThan(density(1, 100));
  });
});

describe("the scope feed", () => {
  function record(time: number): Uint8Array {
    const bytes = new Uint8Array(16 + 4);
    const view = new DataView(bytes.buffer);
    view.setUint32(0, 1, true);
    view.setUint32(4, 1, true);
    view.setFloat64(8, time, true);
    return bytes;
  }

  it("keeps one request in flight and asks the newest time next, at a bounded rate", async () => {
    vi.useFakeTimers();
    try {
      let clock = 0;
      const asked: string[] = [];
      const answers: ((b: Uint8Array) => void)[] = [];
      const source: ScopeSource = {
        monitorFrame: (t, pre) => (asked.push(`${pre ? "pre" : "mon"}@${t}`), new Promise((r) => answers.push(r))),
        sequenceFrame: (t) => (asked.push(`seq@${t}`), new Promise((r) => answers.push(r))),
      };
      const shown: number[] = [];
      const feed = new ScopeFeed(source, (f) => shown.push(f.timeSecs), () => clock);
      feed.want(1, "monitor");
      feed.want(2, "monitor");
      feed.want(3, "pregrade");
      expect(asked).toEqual(["mon@1"]);
      answers[0]!(record(1));
      await vi.advanceTimersByTimeAsync(0);
      // The answer came sooner than the interval: the newest time waits for it.
      expect(asked).toEqual(["mon@1"]);
      clock = SCOPE_INTERVAL_MS;
      await vi.advanceTimersByTimeAsync(SCOPE_INTERVAL_MS);
      expect(asked).toEqual(["mon@1", "pre@3"]);
      answers[1]!(record(3));
      await vi.advanceTimersByTimeAsync(0);
      expect(shown).toEqual([1, 3]);
      feed.stop();
      feed.want(4, "sequence");
      await vi.advanceTimersByTimeAsync(SCOPE_INTERVAL_MS * 2);
      expect(asked).toHaveLength(2);
    } finally {
      vi.useRealTimers();
    }
  });

  it("keeps the last picture when a request is refused and asks again", async () => {
    const source: ScopeSource = {
      monitorFrame: () => Promise.reject(new Error("program scope capture is not ready while Program is realtime")),
      sequenceFrame: () => Promise.resolve(record(5)),
    };
    const shown: number[] = [];
    let clock = 0;
    const feed = new ScopeFeed(source, (f) => shown.push(f.timeSecs), () => clock);
    feed.want(1, "monitor");
    await new Promise((r) => setTimeout(r, 0));
    expect(feed.refused).toBe(1);
    expect(feed.lastError).toMatch(/realtime/);
    clock = 1000;
    feed.want(5, "sequence");
    await new Promise((r) => setTimeout(r, 0));
    expect(shown).toEqual([5]);
    expect(feed.lastError).toBeNull();
  });
});
