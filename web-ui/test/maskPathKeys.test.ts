// A mask's outline keyed at the playhead: the outline each shape draws,
// the outline sampled between keys as the monitor shows it, and the edits
// that add and take away keys.

import { describe, expect, it } from "vitest";
import { keyPathEdits, pathAt, pathOf, removePathKeyEdit, type BezierPath } from "../src/masks/pathKeys";
import { DEFAULT_MASK_PARAMS, freeForm, type BezierPoint, type Mask, type MaskShape } from "../src/masks/shapes";

const rect: MaskShape = { shape_type: "Rect", x: 0.2, y: 0.2, width: 0.4, height: 0.3 };
const ellipse: MaskShape = { shape_type: "Ellipse", center_x: 0.5, center_y: 0.5, radius_x: 0.2, radius_y: 0.1 };
const triangle = freeForm([
  { x: 0.1, y: 0.9 },
  { x: 0.5, y: 0.1 },
  { x: 0.9, y: 0.9 },
])!;
const points = (shape: MaskShape) => (shape as { points: BezierPoint[] }).points;
const shifted = (path: BezierPath, dx: number): BezierPath => path.map((p) => ({ ...p, x: p.x + dx }));
const t = (num: number, den = 30) => ({ num, den });
const mask = (shape: MaskShape, keys?: { time: { num: number; den: number }; value: BezierPath }[]): Mask => ({
  id: "m",
  shape,
  params: DEFAULT_MASK_PARAMS,
  ...(keys ? { path_keyframes: { keyframes: keys } } : {}),
});

/** A point of the cubic from vertex a to vertex b, handles read as offsets (as the render does). */
function onSegment(a: BezierPoint, b: BezierPoint, u: number) {
  const v = 1 - u;
  const c = [v * v * v, 3 * v * v * u, 3 * v * u * u, u * u * u];
  return {
    x: c[0]! * a.x + c[1]! * (a.x + a.out_x) + c[2]! * (b.x + b.in_x) + c[3]! * b.x,
    y: c[0]! * a.y + c[1]! * (a.y + a.out_y) + c[2]! * (b.y + b.in_y) + c[3]! * b.y,
  };
}

describe("the outline a shape draws", () => {
  it("gives a rectangle its four corners without curvature", () => {
    expect(pathOf(rect).map((p) => [p.x, p.y])).toEqual([
      [0.2, 0.2],
      [expect.closeTo(0.6), 0.2],
      [expect.closeTo(0.6), expect.closeTo(0.5)],
      [0.2, expect.closeTo(0.5)],
    ]);
    expect(pathOf(rect).every((p) => p.in_x === 0 && p.in_y === 0 && p.out_x === 0 && p.out_y === 0)).toBe(true);
  });

  it("bends an ellipse's four segments onto the ellipse", () => {
    const path = pathOf(ellipse);
    for (let i = 0; i < 4; i++) {
      for (const u of [0.25, 0.5, 0.75]) {
        const p = onSegment(path[i]!, path[(i + 1) % 4]!, u);
        const r = Math.hypot((p.x - 0.5) / 0.2, (p.y - 0.5) / 0.1);
        expect(r).toBeCloseTo(1, 3);
      }
    }
  });
});

describe("the outline at a time", () => {
  const a = points(triangle);
  const b = shifted(a, 0.2);
  const keyed = mask(triangle, [
    { time: t(30), value: a },
    { time: t(90), value: b },
  ]);
  it.each([
    ["before the first key", 0.5, 0.1],
    ["on the first key", 1, 0.1],
    ["half way between", 2, 0.2],
    ["after the last key", 5, 0.3],
  ])("takes %s", (_, time, x) => {
    expect(pathAt(keyed, time)[0]!.x).toBeCloseTo(x);
  });

  it("holds the earlier key between outlines of unlike counts", () => {
    const m = mask(triangle, [
      { time: t(30), value: a },
      { time: t(90), value: pathOf(rect) },
    ]);
    expect(pathAt(m, 2)).toEqual(a);
  });

  it("is the shape's own without a track and empty for an empty one", () => {
    expect(pathAt(mask(triangle), 3)).toEqual(a);
    expect(pathAt(mask(rect), 3)).toEqual(pathOf(rect));
    expect(pathAt(mask(triangle, []), 3)).toEqual([]);
  });
});

describe("keying the outline", () => {
  it("turns a rectangle into its free-form outline and keeps it at the clip's start", () => {
    const path = shifted(pathOf(rect), 0.1);
    const edits = keyPathEdits("c", mask(rect), t(30), path);
    expect(edits).toEqual([
      { type: "UpdateMaskPath", clip_id: "c", mask_id: "m", shape: { shape_type: "FreeForm", points: pathOf(rect), closed: true } },
      {
        type: "SetMaskPathKeyframes",
        clip_id: "c",
        mask_id: "m",
        keyframes: {
          keyframes: [
            { time: t(0), value: pathOf(rect) },
            { time: t(30), value: path },
          ],
        },
      },
    ]);
  });

  it("keys only the playhead at the clip's start", () => {
    const [edit] = keyPathEdits("c", mask(triangle), t(0), points(triangle));
    expect(edit).toMatchObject({ type: "SetMaskPathKeyframes", keyframes: { keyframes: [{ time: t(0) }] } });
  });

  it("replaces a key at the same time and keeps the keys in time order", () => {
    const a = points(triangle);
    const m = mask(triangle, [
      { time: t(60), value: a },
      { time: t(90), value: a },
    ]);
    const moved = shifted(a, 0.3);
    const edits = keyPathEdits("c", m, t(2, 1), moved);
    expect(edits).toHaveLength(1);
    const keys = (edits[0] as { keyframes: { keyframes: { time: { num: number; den: number }; value: BezierPath }[] } }).keyframes.keyframes;
    expect(keys.map((k) => k.time.num / k.time.den)).toEqual([2, 3]);
    expect(keys[0]!.value).toEqual(moved);
    const early = keyPathEdits("c", m, t(15), moved)[0] as { keyframes: { keyframes: { time: { num: number } }[] } };
    expect(early.keyframes.keyframes.map((k) => k.time.num)).toEqual([15, 60, 90]);
  });

  it("takes a key away, the last one leaving the outline unanimated", () => {
    const a = points(triangle);
    const two = mask(triangle, [
      { time: t(0), value: a },
      { time: t(30), value: a },
    ]);
    expect(removePathKeyEdit("c", two, t(30))).toEqual({ type: "SetMaskPathKeyframes", clip_id: "c", mask_id: "m", keyframes: { keyframes: [{ time: t(0), value: a }] } });
    expect(removePathKeyEdit("c", two, t(45))).toBeNull();
    expect(removePathKeyEdit("c", mask(triangle, [{ time: t(0), value: a }]), t(0))).toMatchObject({ keyframes: null });
    expect(removePathKeyEdit("c", mask(triangle), t(0))).toBeNull();
  });
});
