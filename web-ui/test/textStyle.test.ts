// A text clip's dressing: outline, shadow and motion edits carry whole
// records (null takes them off), a motion without steps is none, and the
// measuring request mirrors the clip's text fields under the back end's keys.

import { describe, expect, it } from "vitest";
import { measureRequest, setMotion, setShadow, setStroke, withMotionStep, DEFAULT_SHADOW } from "../src/text/style";

describe("the dressing's edits", () => {
  it("sends an outline or a shadow whole, in its domain, or null to take it off", () => {
    expect(setStroke("c", { color: "#FF0000", width: -3 })).toEqual({ type: "SetTextStroke", clip_id: "c", stroke: { color: "#FF0000", width: 0 } });
    expect(setStroke("c", null)).toEqual({ type: "SetTextStroke", clip_id: "c", stroke: null });
    expect(setShadow("c", { ...DEFAULT_SHADOW, blur: -1 })).toMatchObject({ shadow: { blur: 0, offset_x: 3 } });
  });

  it("sets and empties motion steps, an empty motion being none", () => {
    const enter = withMotionStep(null, "enter", { effect: "slide", unit: "word" });
    expect(enter).toEqual({ enter: { effect: "slide", unit: "word" } });
    const both = withMotionStep(enter, "emphasis", { effect: "pulse", unit: "whole", duration: 1.5 });
    expect(Object.keys(both!)).toEqual(["enter", "emphasis"]);
    expect(withMotionStep(withMotionStep(both, "enter", null), "emphasis", null)).toBeNull();
    expect(setMotion("c", null)).toEqual({ type: "SetTextMotion", clip_id: "c", motion: null });
  });
});

describe("measuring", () => {
  it("asks with the clip's fields and the back end's defaults for what it leaves out", () => {
    const request = measureRequest({
      type: "text",
      id: "t",
      track_id: "v",
      timeline_in: { num: 0, den: 1 },
      timeline_out: { num: 5, den: 1 },
      content: "Hello\nWorld",
      font_family: "DejaVu Sans",
      font_size: 64,
      bold: true,
      stroke: { color: "#000000", width: 2 },
      font_weight: 700,
    } as never);
    expect(request).toEqual({
      content: "Hello\nWorld",
      fontFamily: "DejaVu Sans",
      fontSize: 64,
      fontColor: "#FFFFFF",
      bold: true,
      italic: false,
      underline: false,
      strikeout: false,
      lineHeight: 1,
      letterSpacing: 0,
      fontWeight: 700,
      textAlign: "center",
      stroke: { color: "#000000", width: 2 },
    });
  });
});
