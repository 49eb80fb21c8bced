// The colour panel's logic: slider values into the grade and its one edit,
// the wheels' geometry against the render's channel phases, curve editing
// that never makes a curve the render refuses, and the live preview's
// order of calls while a control is dragged.

import { describe, expect, it, vi } from "vitest";
import {
  addCurvePoint,
  basicDelta,
  basicValue,
  CURVE_MIN_GAP,
  curveOf,
  evaluateCurve,
  moveCurvePoint,
  pointFromWheel,
  pointNear,
  removeCurvePoint,
  sameGrade,
  setGrade,
  valueAt,
  wheelFromPoint,
  withBasic,
  withBasicKeyframe,
  withCurve,
  withHsl,
  withoutMembers,
  withWheel,
  type Curve,
  type Grade,
} from "../src/color/grade";
import { ColorPreview, type ColorBaseline, type ColorPreviewApi } from "../src/color/livePreview";
import { makeTime } from "../src/timeline/time";

/** What the render accepts of a curve: two points or more from 0 to 1, x strictly increasing, all in 0..1. */
function renderable(curve: Curve): boolean {
  const p = curve.points;
  if (p.length < 2 || p[0]!.x !== 0 || p[p.length - 1]!.x !== 1) return false;
  return p.every((q, i) => q.y >= 0 && q.y <= 1 && (i === 0 || q.x > p[i - 1]!.x));
}

describe("the basic sliders", () => {
  it("reads absent and null sliders as their neutral value", () => {
    const grade: Grade = { saturation: null, exposure: { type: "static", value: 1.5 } };
    expect(basicValue(grade, "saturation")).toBe(100);
    expect(basicValue(grade, "contrast")).toBe(0);
    expect(basicValue(grade, "exposure")).toBe(1.5);
  });

  it("sets a static value inside the slider's ends and keeps the other members", () => {
    const grade: Grade = { contrast: { type: "static", value: 10 }, input_lut: "/luts/a.cube", mystery: [1] };
    const next = withBasic(grade, "exposure", 9, makeTime(0, 30));
    expect(next.exposure).toEqual({ type: "static", value: 4 });
    expect(next.contrast).toEqual(grade.contrast);
    expect(next.input_lut).toBe("/luts/a.cube");
    expect(next.mystery).toEqual([1]);
    expect(grade.exposure).toBeUndefined();
  });

  it("moves a keyed slider by a key at the playhead and reads keys in between", () => {
    const keyed = withBasicKeyframe({ brightness: { type: "static", value: 20 } }, "brightness", makeTime(30, 30));
    const keys = (keyed.brightness as { type: string; keyframes: { time: { num: number; den: number }; value: number }[] }).keyframes;
    expect(keys.map((k) => [k.time.num / k.time.den, k.value])).toEqual([
      [0, 20],
      [1, 20],
    ]);
    const moved = withBasic(keyed, "brightness", 60, makeTime(30, 30));
    expect(basicValue(moved, "brightness", 0)).toBe(20);
    expect(basicValue(moved, "brightness", 0.5)).toBeCloseTo(40);
    expect(basicValue(moved, "brightness", 2)).toBe(60);
    expect(valueAt({ type: "animated", keyframes: [] }, 1, 7)).toBe(7);
  });

  it("sends the whole grade as one SetClipColorOps", () => {
    const grade = withBasic({}, "tint", 12, makeTime(0, 30));
    expect(setGrade("clip-1", grade)).toEqual({ type: "SetClipColorOps", clip_id: "clip-1", color_ops: { tint: { type: "static", value: 12 } } });
  });

  it("takes null and absent members alike when telling whether a grade changed", () => {
    expect(sameGrade({ vignette: null, masks: [] }, { masks: [] })).toBe(true);
    expect(sameGrade({ input_lut: "" }, {})).toBe(false);
    expect(sameGrade(withoutMembers({ lift: { hue: 1, saturation: 2, brightness: 0 } }, ["lift"]), {})).toBe(true);
  });

  it("gives the quick preview what the drag adds to the picture shown", () => {
    const from: Grade = { saturation: { type: "static", value: 50 }, exposure: { type: "static", value: 1 } };
    const to: Grade = { saturation: { type: "static", value: 100 }, exposure: { type: "static", value: 0.5 }, contrast: { type: "static", value: 20 } };
    const d = basicDelta(from, to, 0);
    expect(d.saturationLog2Ratio).toBeCloseTo(1);
    expect(d.exposure).toBeCloseTo(-0.5);
    expect(d.contrast).toBe(20);
    expect(Object.keys(d)).toEqual(["exposure", "contrast", "saturationLog2Ratio", "temperature", "tint", "brightness", "highlights", "shadows", "whites", "blacks"]);
  });
});

describe("the wheels", () => {
  // The render gives the red, green and blue channels the phases 0°, 120° and 240°.
  it.each([
    ["red at the right", 40, 0, 0, 100],
    ["green up and left", -20, -34.641, 120, 100],
    ["blue down and left", -20, 34.641, 240, 100],
    ["half way up", 0, -20, 90, 50],
  ])("puts %s", (_, dx, dy, hue, saturation) => {
    const picked = wheelFromPoint(dx, dy, 40);
    expect(picked.hue).toBeCloseTo(hue, 2);
    expect(picked.saturation).toBeCloseTo(saturation, 2);
    const back = pointFromWheel(picked, 40);
    expect(back.dx).toBeCloseTo(dx, 2);
    expect(back.dy).toBeCloseTo(dy, 2);
  });

  it("stops the strength at the rim and reads the centre as no shift", () => {
    expect(wheelFromPoint(0, 300, 40).saturation).toBe(100);
    expect(wheelFromPoint(0, 0, 40)).toEqual({ hue: 0, saturation: 0 });
  });

  it("keeps a wheel's values in their domains", () => {
    const grade = withWheel({}, "gain", { hue: -30, saturation: 150, brightness: -300 });
    expect(grade.gain).toEqual({ hue: 330, saturation: 100, brightness: -100 });
  });
});

describe("curve editing", () => {
  const diagonal: Curve = { points: [{ x: 0, y: 0 }, { x: 1, y: 1 }] };

  it("adds a point in order and refuses one on top of a neighbour", () => {
    const added = addCurvePoint(diagonal, 0.5, 0.7);
    expect(added.index).toBe(1);
    expect(added.curve.points).toEqual([{ x: 0, y: 0 }, { x: 0.5, y: 0.7 }, { x: 1, y: 1 }]);
    expect(addCurvePoint(added.curve, 0.5 + CURVE_MIN_GAP / 2, 0.2).index).toBe(-1);
    expect(addCurvePoint(diagonal, 0, 0.3).index).toBe(-1);
  });

  it.each([
    ["an end point sideways", 0, 0.4, 0.2],
    ["the other end past the frame", 2, 1.5, -1],
    ["a middle point past its right neighbour", 1, 0.99, 0.5],
    ["a middle point past its left neighbour", 1, -3, 3],
  ])("keeps the curve renderable when moving %s", (_, index, x, y) => {
    const curve = addCurvePoint(diagonal, 0.5, 0.5).curve;
    const moved = moveCurvePoint(curve, index, x, y);
    expect(renderable(moved)).toBe(true);
    expect(moved.points.length).toBe(3);
  });

  it("removes a middle point but never an end", () => {
    const curve = addCurvePoint(diagonal, 0.25, 0.5).curve;
    expect(removeCurvePoint(curve, 0)).toBe(curve);
    expect(removeCurvePoint(curve, 2)).toBe(curve);
    expect(removeCurvePoint(curve, 1)).toEqual(diagonal);
  });

  it("hits the nearest point within the tolerance", () => {
    const curve = addCurvePoint(diagonal, 0.5, 0.5).curve;
    expect(pointNear(curve, 0.52, 0.49, 0.05)).toBe(1);
    expect(pointNear(curve, 0.97, 0.99, 0.05)).toBe(2);
    expect(pointNear(curve, 0.3, 0.8, 0.05)).toBe(-1);
  });

  it("draws the line through its points without overshooting them", () => {
    const curve: Curve = { points: [{ x: 0, y: 0 }, { x: 0.3, y: 0.8 }, { x: 0.6, y: 0.8 }, { x: 1, y: 1 }] };
    for (const p of curve.points) expect(evaluateCurve(curve, p.x)).toBeCloseTo(p.y, 9);
    for (let x = 0.3; x <= 0.6; x += 0.01) expect(evaluateCurve(curve, x)).toBeLessThanOrEqual(0.8 + 1e-9);
    expect(evaluateCurve(diagonal, 0.42)).toBeCloseTo(0.42, 9);
  });

  it("starts a family of curves neutral and changes only the curve edited", () => {
    const grade = withCurve({}, "rgb_curves", "red", addCurvePoint(diagonal, 0.5, 0.6).curve);
    expect(curveOf(grade, "rgb_curves", "master")).toEqual(diagonal);
    expect(curveOf(grade, "rgb_curves", "red").points).toHaveLength(3);
    const hue = withCurve(grade, "hue_sat_curves", "hue_vs_sat", { points: [{ x: 0, y: 0.5 }, { x: 1, y: 0.7 }] });
    expect(curveOf(hue, "hue_sat_curves", "sat_vs_sat").points).toEqual([{ x: 0, y: 0.5 }, { x: 1, y: 0.5 }]);
    expect(Object.keys(hue.hue_sat_curves!)).toHaveLength(5);
  });
});

describe("the HSL secondary", () => {
  it("changes one qualifier or correction of a neutral secondary", () => {
    const grade = withHsl(withHsl({}, "hue.center", 200), "hue_shift", -30);
    expect(grade.hsl_secondary!.hue.center).toBe(200);
    expect(grade.hsl_secondary!.hue_shift).toBe(-30);
    expect(grade.hsl_secondary!.saturation_range).toBeDefined();
  });
});

function fakePreview(baseline: Partial<ColorBaseline> = {}) {
  const calls: string[] = [];
  let answerPrepare: (b: ColorBaseline) => void = () => undefined;
  const gates: (() => void)[] = [];
  const gate = () => new Promise<void>((done) => gates.push(done));
  const api: ColorPreviewApi = {
    prepareProgramColorBaseline: vi.fn((seq: string, t: number, clip: string) => {
      calls.push(`prepare ${seq} ${t} ${clip}`);
      return new Promise<ColorBaseline>((done) => (answerPrepare = done));
    }),
    previewProgramColorGrade: vi.fn(async (args) => {
      calls.push(`grade ${args.baselineId} ${JSON.stringify(args.colorOps)} at ${args.clipLocalSecs} ${args.fpsNum}/${args.fpsDen}`);
      await gate();
      return { presented: !JSON.stringify(args.colorOps).includes("lift"), reason: "primaries" };
    }),
    previewProgramColorDelta: vi.fn(async (delta) => {
      calls.push(`delta contrast ${delta.contrast}`);
      await gate();
      return { presented: true };
    }),
    releaseProgramColorBaseline: vi.fn(async (id: number) => void calls.push(`release ${id}`)),
  };
  const ready: ColorBaseline = { ready: true, baselineId: 7, clipLocalSecs: 0.5, sourceWidth: 480, sourceHeight: 270, fpsNum: 30, fpsDen: 1, reason: null, ...baseline };
  const settle = () => new Promise((r) => setTimeout(r, 0));
  const openGates = async () => {
    for (let i = 0; i < 10; i++) {
      gates.splice(0).forEach((g) => g());
      await settle();
    }
  };
  return { api, calls, prepare: () => answerPrepare(ready), openGates, settle };
}

const target = { sequenceId: "seq", clipId: "clip", timeSecs: 1.5, localSecs: 0.5, committed: {} as Grade };
const contrast = (v: number): Grade => ({ contrast: { type: "static", value: v } });

describe("the live preview of a drag", () => {
  it("draws the newest grade on the baseline, one call at a time, and lets the baseline go at the end", async () => {
    const f = fakePreview();
    const reasons: (string | null)[] = [];
    const preview = new ColorPreview(f.api, (r) => reasons.push(r));
    preview.begin(target);
    preview.show(contrast(10));
    preview.show(contrast(20));
    f.prepare();
    await f.settle();
    preview.show(contrast(30));
    preview.show(contrast(40));
    await f.openGates();
    const ended = preview.end();
    await f.openGates();
    await ended;
    expect(f.calls).toEqual([
      "prepare seq 1.5 clip",
      `grade 7 ${JSON.stringify(contrast(20))} at 0.5 30/1`,
      `grade 7 ${JSON.stringify(contrast(40))} at 0.5 30/1`,
      "release 7",
    ]);
    expect(preview.presented).toBe(2);
    expect(reasons).toEqual([]);
  });

  it("falls back to the quick path when the back end makes no baseline, and says why", async () => {
    const f = fakePreview({ ready: false, baselineId: 0, reason: "clip has video effects" });
    const reasons: (string | null)[] = [];
    const preview = new ColorPreview(f.api, (r) => reasons.push(r));
    preview.begin(target);
    preview.show(contrast(25));
    f.prepare();
    await f.openGates();
    await preview.end();
    expect(f.calls).toEqual(["prepare seq 1.5 clip", "delta contrast 25"]);
    expect(reasons).toEqual(["clip has video effects"]);
  });

  it("reports a grade the monitor cannot draw live", async () => {
    const f = fakePreview();
    const reasons: (string | null)[] = [];
    const preview = new ColorPreview(f.api, (r) => reasons.push(r));
    preview.begin(target);
    f.prepare();
    preview.show({ lift: { hue: 0, saturation: 50, brightness: 0 } });
    await f.openGates();
    preview.show(contrast(5));
    await f.openGates();
    await preview.end();
    expect(reasons).toEqual(["primaries", null]);
    expect(preview.presented).toBe(1);
  });
});
