// A clip's speed ramp in the inspector: points keyed at source times in
// order, a point replaced at its time, speeds kept in their range, and the
// playhead read as a time of the source.

import { describe, expect, it } from "vitest";
import { setSpeedRamp, sourceTimeAt, withoutRampPoint, withRampPoint } from "../src/timeline/speedRamp";

const t = (ms: number) => ({ num: ms, den: 1000 });

describe("the speed ramp", () => {
  it("keeps points in source order, one per time, speeds within range", () => {
    let ramp = withRampPoint([], t(2000), 2);
    ramp = withRampPoint(ramp, t(500), 0.5);
    ramp = withRampPoint(ramp, t(2000), 400);
    expect(ramp.map((p) => [p.time.num, p.value])).toEqual([
      [500, 0.5],
      [2000, 100],
    ]);
    expect(withRampPoint([], t(0), 0).map((p) => p.value)).toEqual([0.01]);
    expect(withoutRampPoint(ramp, 0).map((p) => p.time.num)).toEqual([2000]);
  });

  it("reads the playhead in the source, never past its end", () => {
    const clip = { timeline_in: { num: 10, den: 1 }, source_in: { num: 2, den: 1 }, source_out: { num: 5, den: 1 } };
    expect(sourceTimeAt(clip, 11.5)).toBe(3.5);
    expect(sourceTimeAt(clip, 9)).toBe(2);
    expect(sourceTimeAt(clip, 20)).toBe(5);
  });

  it("sends the whole ramp", () => {
    expect(setSpeedRamp("c", [{ time: t(0), value: 1 }])).toEqual({ type: "SetClipSpeedRamp", clip_id: "c", source_points: [{ time: t(0), value: 1 }] });
  });
});
