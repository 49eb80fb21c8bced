import { describe, expect, it } from "vitest";
import {
  addTime,
  exactRate,
  frameTime,
  makeTime,
  nearestFrame,
  parseTimecode,
  sameTime,
  seconds,
  snapToFrame,
  subTime,
  timecode,
} from "../src/timeline/time";

describe("exact times", () => {
  it("reduces and keeps the sign on the numerator", () => {
    expect(makeTime(2, 4)).toEqual({ num: 1, den: 2 });
    expect(makeTime(3, -6)).toEqual({ num: -1, den: 2 });
    expect(makeTime(0, 7)).toEqual({ num: 0, den: 1 });
    expect(() => makeTime(1, 0)).toThrow(RangeError);
    expect(() => makeTime(0.5, 2)).toThrow(RangeError);
  });

  it("adds and subtracts without float drift", () => {
    let t = makeTime(0, 1);
    const frame = frameTime(1, 29.97);
    for (let i = 0; i < 30000; i++) t = addTime(t, frame);
    expect(t).toEqual(frameTime(30000, 29.97));
    expect(t).toEqual({ num: 1001, den: 1 });
    expect(subTime(t, frame)).toEqual(frameTime(29999, 29.97));
    expect(sameTime({ num: 2, den: 4 }, { num: 1, den: 2 })).toBe(true);
  });

  it.each([
    [23.976, { num: 24000, den: 1001 }],
    [29.97, { num: 30000, den: 1001 }],
    [59.94, { num: 60000, den: 1001 }],
    [25, { num: 25, den: 1 }],
    [30, { num: 30, den: 1 }],
    [12.5, { num: 25, den: 2 }],
  ])("reads %s fps as the rate %o", (fps, rate) => {
    expect(exactRate(fps)).toEqual(rate);
  });

  it("refuses a rate that is not positive", () => {
    for (const fps of [0, -25, Number.NaN, Number.POSITIVE_INFINITY]) expect(() => exactRate(fps)).toThrow(RangeError);
  });

  it("puts seconds on the nearest frame, halves away from zero", () => {
    expect(nearestFrame(1 / 60, 30)).toBe(1);
    expect(nearestFrame(-1 / 60, 30)).toBe(-1);
    expect(nearestFrame(0.49 / 30, 30)).toBe(0);
    expect(snapToFrame(1.001, 29.97)).toEqual({ num: 1001, den: 1000 });
    expect(seconds(snapToFrame(10, 29.97))).toBeCloseTo(10.01, 9);
  });
});

describe("timecode", () => {
  it.each([
    [0, 30, "00:00:00:00"],
    [1, 30, "00:00:01:00"],
    [3661 + 15 / 30, 30, "01:01:01:15"],
    [59 + 24 / 25, 25, "00:00:59:24"],
    [1001 / 1000, 29.97, "00:00:01:00"],
    [-2, 30, "-00:00:02:00"],
    [1 + 119 / 120, 120, "00:00:01:119"],
  ])("shows %s s at %s fps as %s", (secs, fps, text) => {
    expect(timecode(secs, fps)).toBe(text);
  });

  it("reads back what it shows, at every common rate", () => {
    for (const fps of [23.976, 24, 25, 29.97, 30, 50, 59.94, 60]) {
      for (const frames of [0, 1, 29, 1799, 107892]) {
        const secs = seconds(frameTime(frames, fps));
        expect(parseTimecode(timecode(secs, fps), fps)).toBeCloseTo(secs, 9);
      }
    }
  });

  it("refuses text that is not a timecode", () => {
    for (const text of ["", "1:2:3:4:5", "00:00:00:30", "00:61:00:00", "ab", "-1"]) expect(parseTimecode(text, 30)).toBeNull();
    expect(parseTimecode("2:10", 30)).toBeCloseTo(2 + 10 / 30, 9);
  });
});
