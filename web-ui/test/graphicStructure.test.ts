// An HTML graphic edited in the inspector: a changed value or beat timing
// as the one patch operation it is sent as, refused with a reason when it
// cannot apply, and nothing sent when nothing changed; the beats the
// sequence places for one clip.

import { describe, expect, it } from "vitest";
import { isGraphicMedia, placedBeats, retimeOp, variableOp, type GraphicBeat, type GraphicVariable } from "../src/graphics/structure";

const variable = (kind: GraphicVariable["kind"], value: string): GraphicVariable => ({ name: "v", label: "Value", kind, value, source: null });
const beat: GraphicBeat = { id: "intro", label: "Intro", start_secs: 1, duration_secs: 2 };

describe("a graphic's value changed", () => {
  it.each([
    ["a text", variable("text", "Hi"), "Hello", { op: "set_variable", name: "v", value: "Hello" }],
    ["a number", variable("number", "3"), " 4.5", { op: "set_variable", name: "v", value: " 4.5" }],
    ["a colour", variable("color", "#fff"), "#336699", { op: "set_variable", name: "v", value: "#336699" }],
    ["an unchanged value", variable("text", "Hi"), "Hi", null],
    ["a number that is none", variable("number", "3"), "three", { error: "Value needs a number" }],
    ["an emptied number", variable("number", "3"), "", { error: "Value needs a number" }],
  ])("as %s", (_, v, value, expected) => {
    expect(variableOp(v, value)).toEqual(expected);
  });
});

describe("a graphic's beat retimed", () => {
  it.each([
    ["moved", 1.5, 2, { op: "retime_beat", beat: "intro", start_secs: 1.5, duration_secs: 2 }],
    ["lengthened", 1, 3, { op: "retime_beat", beat: "intro", start_secs: 1, duration_secs: 3 }],
    ["unchanged", 1, 2, null],
    ["past the graphic's end", 6, 2, { error: "Intro must start within the graphic's 5 s" }],
    ["before its start", -1, 2, { error: "Intro must start within the graphic's 5 s" }],
    ["to no length", 1, 0, { error: "Intro must last more than nothing" }],
  ])("%s", (_, start, duration, expected) => {
    expect(retimeOp(beat, start, duration, 5)).toEqual(expected);
  });

  it("keeps a beat without a length without one", () => {
    expect(retimeOp({ ...beat, duration_secs: null }, 2, null, 5)).toEqual({ op: "retime_beat", beat: "intro", start_secs: 2 });
  });
});

describe("graphics in the sequence", () => {
  it("are the bin's HTML compositions, placed beat by beat per clip", () => {
    expect(isGraphicMedia({ media_info: { codec_video: "html-composition" } })).toBe(true);
    expect(isGraphicMedia({ media_info: { codec_video: "h264" } })).toBe(false);
    expect(isGraphicMedia(undefined)).toBe(false);
    expect(placedBeats({ c: { beats: { intro: 3.5 } } }, "c")).toEqual({ intro: 3.5 });
    expect(placedBeats({ c: {} }, "d")).toEqual({});
  });
});
