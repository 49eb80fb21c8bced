// Caption documents: retiming a cue by a drag of its body or an edge, on the
// frame grid and never below a frame or before 0; splitting at the playhead
// and merging with the next cue as groups of caption commands; the format
// an export file name asks for.

import { describe, expect, it } from "vitest";
import { cuesOf, formatOfPath, mergeCues, retimed, splitCue, type CaptionCue, type CaptionFile } from "../src/captions/documents";
import { makeTime, seconds } from "../src/timeline/time";

const cue = (id: string, a: number, b: number, text = id): CaptionCue => ({ id, start: makeTime(a * 30, 30), end: makeTime(b * 30, 30), text });
const secs = (t: { start: { num: number; den: number }; end: { num: number; den: number } }) => [seconds(t.start), seconds(t.end)];

describe("retiming a cue", () => {
  it.each([
    ["moves both ends with the body", "move", 0.5, [2.5, 4.5]],
    ["stops a move at the start of the sequence", "move", -5, [0, 2]],
    ["moves the start edge alone", "start", -1, [1, 4]],
    ["keeps a frame when the start passes the end", "start", 5, [4 - 1 / 30, 4]],
    ["moves the end edge alone", "end", 1.3, [2, 5.3]],
    ["keeps a frame when the end passes the start", "end", -9, [2, 2 + 1 / 30]],
    ["snaps to the frame grid", "move", 0.01, [2, 4]],
  ] as const)("%s", (_, grip, delta, expected) => {
    const [a, b] = secs(retimed(cue("c", 2, 4), grip, delta, 30));
    expect(a).toBeCloseTo(expected[0], 9);
    expect(b).toBeCloseTo(expected[1], 9);
  });
});

describe("splitting and merging", () => {
  it("cuts a cue at the playhead into itself and a new cue of the same text", () => {
    const steps = splitCue("d", "f", "l", cue("c", 1, 3, "Hello"), 2, 30)!;
    expect(steps.map((s) => s.type)).toEqual(["UpdateCaptionCueRange", "AddCaptionCue"]);
    expect(seconds((steps[0] as { end: { num: number; den: number } }).end)).toBe(2);
    expect(steps[1]).toMatchObject({ document_id: "d", file_id: "f", layer_id: "l", text: "Hello" });
    expect(splitCue("d", "f", "l", cue("c", 1, 3), 3, 30)).toBeNull();
    expect(splitCue("d", "f", "l", cue("c", 1, 3), 0.5, 30)).toBeNull();
  });

  it("joins a cue with the next one over both spans and texts", () => {
    const steps = mergeCues("d", cue("a", 1, 2, "One"), cue("b", 2.5, 4, "Two"));
    expect(steps.map((s) => s.type)).toEqual(["UpdateCaptionCueRange", "UpdateCaptionCueText", "RemoveCaptionCue"]);
    expect(seconds((steps[0] as { end: { num: number; den: number } }).end)).toBe(4);
    expect(steps[1]).toMatchObject({ cue_id: "a", text: "One\nTwo" });
    expect(steps[2]).toMatchObject({ cue_id: "b" });
  });
});

describe("a file's cues and formats", () => {
  it("lists the cues of every layer in time order", () => {
    const file: CaptionFile = {
      id: "f",
      name: "a.srt",
      source_format: "srt",
      layers: [
        { id: "l1", name: "1", z_index: 0, visible: true, locked: false, cues: [cue("late", 5, 6)] },
        { id: "l2", name: "2", z_index: 1, visible: true, locked: false, cues: [cue("early", 1, 2)] },
      ],
    };
    expect(cuesOf(file).map(({ cue: c, layer }) => `${c.id}@${layer.id}`)).toEqual(["early@l2", "late@l1"]);
  });

  it("reads the format from the extension as the back end does", () => {
    expect(["a.SRT", "b.webvtt", "c.ssa", "d.sbv", "e.txt"].map(formatOfPath)).toEqual(["srt", "vtt", "ass", "sbv", null]);
  });
});
