import { describe, expect, it } from "vitest";
import { cueTimeEdits } from "../src/timeline/cueTimes";
import { makeTime, snapToFrame } from "../src/timeline/time";

// A cue read from a caption file: 1.234 s to 2.49 s, between frames at 25 fps.
const cue = { id: "c1", timeline_in: makeTime(1234, 1000), timeline_out: makeTime(249, 100) };

describe("cue time fields", () => {
  it.each([
    ["the fields as shown (rounded to frames)", "00:00:01:06", "00:00:02:12", []],
    ["the same frames written another way", "1:06", "2:12", []],
    ["a new end only", "00:00:01:06", "00:00:03:00", ["TrimClipEnd"]],
    ["a new start only", "00:00:01:00", "00:00:02:12", ["TrimClipStart"]],
    ["moved right past its own end: end first", "00:00:03:00", "00:00:04:00", ["TrimClipEnd", "TrimClipStart"]],
    ["moved left past its own start: start first", "00:00:00:00", "00:00:00:10", ["TrimClipStart", "TrimClipEnd"]],
  ])("%s", (_, start, end, kinds) => {
    const steps = cueTimeEdits(cue, start, end, 25);
    expect(steps?.map((s) => s.type)).toEqual(kinds);
  });

  it("sends times on the frame grid", () => {
    const steps = cueTimeEdits(cue, "00:00:01:06", "00:00:03:00", 25);
    expect(steps).toEqual([{ type: "TrimClipEnd", clip_id: "c1", new_timeline_out: snapToFrame(3, 25), new_source_out: snapToFrame(3, 25) }]);
  });

  it.each([
    ["unreadable", "1:xx", "00:00:02:12"],
    ["end before start", "00:00:02:00", "00:00:01:00"],
    ["no length", "00:00:02:00", "00:00:02:00"],
  ])("refuses fields that are not a cue's times: %s", (_, start, end) => {
    expect(cueTimeEdits(cue, start, end, 25)).toBeNull();
  });
});
