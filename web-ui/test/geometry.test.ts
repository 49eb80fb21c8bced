import { describe, expect, it } from "vitest";
import {
  MAX_PX_PER_SECOND,
  MIN_PX_PER_SECOND,
  RULER_HEIGHT,
  SNAP_PX,
  TRIM_HANDLE_PX,
  hitTest,
  rulerStep,
  snap,
  snapMove,
  snapTargets,
  timeToX,
  trackRows,
  visibleClipRange,
  xToTime,
  zoomAround,
  zoomToFit,
  type Viewport,
} from "../src/timeline/geometry";
import { clip, sequence, track } from "./fixtures";

// Zoom levels from the whole-hour view to single frames, each with scrolls
// that are not whole pixels.
const ZOOMS = [MIN_PX_PER_SECOND, 0.37, 1, 12.5, 40, 333.3, 1000, MAX_PX_PER_SECOND];

describe("time and pixels", () => {
  it("are each other's inverse at every zoom and scroll", () => {
    for (const pxPerSecond of ZOOMS) {
      for (const scrollX of [0, 17.25, 123456.5]) {
        const vp: Viewport = { pxPerSecond, scrollX, width: 1000 };
        for (const secs of [0, 1 / 30, 1.5, 3599.9]) {
          expect(xToTime(timeToX(secs, vp), vp)).toBeCloseTo(secs, 6);
        }
        for (const x of [0, 0.5, 640, 999]) expect(timeToX(xToTime(x, vp), vp)).toBeCloseTo(x, 6);
      }
    }
  });

  it("zooming keeps the instant under the pointer in place", () => {
    for (const pxPerSecond of ZOOMS) {
      const vp: Viewport = { pxPerSecond, scrollX: 5000, width: 1200 };
      for (const factor of [0.5, 1.25, 2, 8]) {
        const zoomed = zoomAround(vp, 300, factor);
        expect(zoomed.pxPerSecond).toBeGreaterThanOrEqual(MIN_PX_PER_SECOND);
        expect(zoomed.pxPerSecond).toBeLessThanOrEqual(MAX_PX_PER_SECOND);
        const before = xToTime(300, vp);
        // Clamped to time 0, the scroll cannot keep the anchor: only then may it move.
        if (zoomed.scrollX > 0) expect(xToTime(300, zoomed)).toBeCloseTo(before, 6);
      }
    }
  });

  it("zooming out near the start never scrolls before time 0", () => {
    const zoomed = zoomAround({ pxPerSecond: 100, scrollX: 10, width: 800 }, 400, 0.1);
    expect(zoomed.scrollX).toBe(0);
  });

  it("zoom to fit shows the whole sequence", () => {
    const vp = zoomToFit({ pxPerSecond: 1, scrollX: 900, width: 1000 }, 100);
    expect(vp.scrollX).toBe(0);
    expect(timeToX(100, vp)).toBeLessThanOrEqual(1000);
    expect(timeToX(100, vp)).toBeGreaterThan(900);
  });

  it("ruler labels never crowd, down to single frames", () => {
    for (const pxPerSecond of ZOOMS) {
      const step = rulerStep(pxPerSecond, 30);
      if (step < 18000) expect(step * pxPerSecond).toBeGreaterThanOrEqual(80);
    }
    expect(rulerStep(MAX_PX_PER_SECOND, 30)).toBeCloseTo(1 / 30, 9);
  });
});

describe("track rows", () => {
  it("stack captions, then video highest first, then audio, without gaps", () => {
    const seq = sequence([
      track("V1", "video", []),
      track("A1", "audio", []),
      track("V2", "video", [], { height: 80 }),
      track("C1", "caption", []),
      track("A2", "audio", [], { height: 1 }),
    ]);
    const rows = trackRows(seq);
    expect(rows.map((r) => r.track.id)).toEqual(["C1", "V2", "V1", "A1", "A2"]);
    expect(rows[0]!.top).toBe(RULER_HEIGHT);
    for (let i = 1; i < rows.length; i++) expect(rows[i]!.top).toBe(rows[i - 1]!.top + rows[i - 1]!.height);
    expect(rows[1]!.height).toBe(80);
    expect(rows[4]!.height).toBeGreaterThanOrEqual(24); // a tiny stored height is still grabbable
  });
});

describe("visible clips", () => {
  const clips = Array.from({ length: 10000 }, (_, i) => clip("V1", i * 2, i * 2 + 1.5));

  it("finds exactly the clips that touch the window", () => {
    for (const [t0, t1] of [
      [0, 0],
      [1.6, 1.9],
      [3.9, 10.2],
      [19990, 20000],
      [-5, -1],
    ] as const) {
      const [first, end] = visibleClipRange(clips, t0, t1);
      const expected = clips
        .map((c, i) => [c, i] as const)
        .filter(([c]) => c.timeline_out.num / c.timeline_out.den > t0 && c.timeline_in.num / c.timeline_in.den <= t1)
        .map(([, i]) => i);
      expect(Array.from({ length: end - first }, (_, k) => first + k)).toEqual(expected);
    }
  });
});

describe("snapping", () => {
  const seq = sequence([track("V1", "video", [clip("V1", 0, 4, { id: "a" }), clip("V1", 10, 12, { id: "b" })])]);

  it("goes to an edge, the playhead or a marker within the snap distance, at any zoom", () => {
    const targets = snapTargets({ ...seq, markers: [{ id: "m", time_secs: 7, name: "M", color: "red" }] }, new Set(["b"]), 6);
    expect(targets).toEqual(expect.arrayContaining([0, 4, 6, 7]));
    expect(targets).not.toContain(10);
    for (const pxPerSecond of ZOOMS) {
      const near = (SNAP_PX - 1) / pxPerSecond;
      const far = (SNAP_PX + 2) / pxPerSecond;
      expect(snap(4 + near, [4, 4 + 3 * near], pxPerSecond, 30)).toEqual({ secs: 4, target: 4 });
      const away = snap(5.5 + far, [5.5], pxPerSecond, 30);
      expect(away.target).toBeNull();
      // Off the targets, a time still lands on the frame grid.
      expect(Math.abs(away.secs * 30 - Math.round(away.secs * 30))).toBeLessThan(1e-6);
    }
  });

  it("picks the nearest of two targets and can be turned off", () => {
    expect(snap(4.9, [4, 5], 10, 30).secs).toBe(5);
    expect(snap(4.01, [4], 100, 30, false)).toEqual({ secs: 4, target: null }); // frame grid only
    expect(snap(4.05, [4], 100, 30, false).secs).toBeCloseTo(4 + 2 / 30, 9);
  });

  it("snaps a moved clip by whichever edge lies nearer a target", () => {
    // A 2 s clip from 10 dragged by -5.9: its end (6.1) is near the playhead at 6.
    expect(snapMove(10, 12, -5.9, [6, 0], 40, 30)).toBeCloseTo(4, 9);
    // Dragged by -9.95: its start is near 0.
    expect(snapMove(10, 12, -9.95, [0], 40, 30)).toBe(0);
    expect(snapMove(10, 12, -20, [], 40, 30)).toBe(0); // never before time 0
  });
});

describe("hit-testing trims", () => {
  const a = clip("V1", 0, 4, { id: "a" });
  const b = clip("V1", 4, 8, { id: "b" });
  const tiny = clip("V1", 20, 20 + 1 / 30, { id: "tiny" });
  const seq = sequence([track("V1", "video", [a, b, tiny])]);
  const rows = trackRows(seq);
  const y = rows[0]!.top + 10;

  it("grabs the edge on the pointer's side where two clips meet, at every zoom", () => {
    for (const pxPerSecond of ZOOMS.filter((z) => z >= 12.5)) {
      const vp: Viewport = { pxPerSecond, scrollX: 3, width: 2000 };
      const cut = timeToX(4, vp);
      const left = hitTest(cut - 2, y, rows, vp);
      const right = hitTest(cut + 2, y, rows, vp);
      expect([left.kind, "clip" in left && left.clip.id]).toEqual(["trim-end", "a"]);
      expect([right.kind, "clip" in right && right.clip.id]).toEqual(["trim-start", "b"]);
      const middle = hitTest(timeToX(2, vp), y, rows, vp);
      expect([middle.kind, "clip" in middle && middle.clip.id]).toEqual(["body", "a"]);
      const outside = hitTest(timeToX(4, vp) + TRIM_HANDLE_PX + timeToX(8, vp), y, rows, vp);
      expect(outside.kind).toBe("empty");
    }
  });

  it("leaves the middle of a short clip for moving it", () => {
    const vp: Viewport = { pxPerSecond: 300, scrollX: 0, width: 10000 }; // the one-frame clip is 10 px wide
    const x0 = timeToX(20, vp);
    expect(hitTest(x0 + 5, y, rows, vp).kind).toBe("body");
    expect(hitTest(x0 + 1, y, rows, vp).kind).toBe("trim-start");
    expect(hitTest(x0 + 9.5, y, rows, vp).kind).toBe("trim-end");
  });

  it("finds nothing above the tracks or below them", () => {
    const vp: Viewport = { pxPerSecond: 40, scrollX: 0, width: 800 };
    expect(hitTest(10, RULER_HEIGHT - 1, rows, vp).kind).toBe("none");
    expect(hitTest(10, rows[0]!.top + rows[0]!.height + 1, rows, vp).kind).toBe("none");
  });
});
