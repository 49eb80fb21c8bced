// A caption cue on the Program monitor: which cues are drawn at a time,
// where their margins (or their style's) put them, the drag's offset held
// inside the frame, the position edit a drag ends in (read back by the same
// layout, in percent or in an ASS file's script pixels), and the monitor's
// drag preview sending one offset at a time and its end after them.

import { describe, expect, it } from "vitest";
import type { CaptionCue, CaptionDocument, CaptionFile } from "../src/captions/documents";
import { CaptionDragPreview } from "../src/captions/dragPreview";
import { cueBox, cueLayout, dragOffset, drawnText, playResolution, positionCommand, shownCues, styleOf } from "../src/captions/onMonitor";
import { newCaptionStyle, type AssAlignment } from "../src/captions/styles";
import { makeTime } from "../src/timeline/time";

const cue = (id: string, a: number, b: number, more: Partial<CaptionCue> = {}): CaptionCue => ({ id, start: makeTime(a * 30, 30), end: makeTime(b * 30, 30), text: id, ...more });
const layer = (id: string, cues: CaptionCue[], more = {}) => ({ id, name: id, z_index: 0, visible: true, locked: false, cues, ...more });
const file = (layers: CaptionFile["layers"], more: Partial<CaptionFile> = {}): CaptionFile => ({ id: "f", name: "f.srt", layers, source_format: "srt", ...more });
const doc = (files: CaptionFile[], more: Partial<CaptionDocument> = {}): CaptionDocument => ({ id: "d", name: "Captions", files, active_file_id: "f", ...more });
const style = (alignment: AssAlignment, margins = { margin_l: 5, margin_r: 7, margin_v: 12 }) => ({ ...newCaptionStyle("s", "S"), alignment, ...margins });

describe("the cues drawn at a time", () => {
  const top = layer("top", [cue("late", 2, 4), cue("c", 0, 2)], { z_index: 2 });
  const bottom = layer("bottom", [cue("b", 1, 3), cue("comment", 1, 3, { is_dialogue: false }), cue("blank", 1, 3, { text: "  " })]);
  const hidden = layer("hidden", [cue("h", 0, 4)], { visible: false });
  const sequence = { caption_documents: [doc([file([top, bottom, hidden])])], active_caption_document_id: "d" };

  it("are the active file's shown dialogue cues at that time, bottom layer first", () => {
    expect(shownCues(sequence, 1.5).map((s) => s.cue.id)).toEqual(["b", "c"]);
    expect(shownCues(sequence, 3.5).map((s) => s.cue.id)).toEqual(["late"]);
  });

  it("are none without an active document", () => {
    expect(shownCues({ ...sequence, active_caption_document_id: null }, 1.5)).toEqual([]);
    expect(shownCues(null, 1.5)).toEqual([]);
  });
});

describe("where a cue stands", () => {
  const srt = file([]);
  it.each([
    ["the bottom middle by default", cue("c", 0, 1), null, { x: 50, y: 85, anchorX: 0.5, anchorY: 1 }],
    ["its own left and vertical margins", cue("c", 0, 1, { margin_l: 30, margin_v: 20 }), null, { x: 30, y: 80 }],
    ["an exact margin near its whole one", cue("c", 0, 1, { margin_l: 30, margin_l_exact: 30.4, margin_v: 20, margin_v_exact: 19.75 }), null, { x: 30.4, y: 80.25 }],
    ["not an exact margin far from its whole one", cue("c", 0, 1, { margin_l: 30, margin_l_exact: 33 }), null, { x: 30 }],
    ["its right margin when it has no left one", cue("c", 0, 1, { margin_r: 25 }), null, { x: 75 }],
    ["a left style's left margin", cue("c", 0, 1), style("bottom_left"), { x: 5, y: 88, anchorX: 0, textAlign: "left" }],
    ["a right style's right margin", cue("c", 0, 1), style("top_right"), { x: 93, y: 12, anchorX: 1, anchorY: 0 }],
    ["a middle style, margins aside", cue("c", 0, 1), style("middle_center"), { x: 50, y: 50, anchorY: 0.5 }],
  ] as const)("at %s", (_, c, s, expected) => {
    expect(cueLayout(c, s, srt)).toMatchObject(expected);
  });

  it("in an ASS file, by script pixels of its play resolution", () => {
    const ass = file([], { source_format: "ass", script_info: { known: { playResX: "1280", playResY: "720" }, other: {} } });
    expect(cueLayout(cue("c", 0, 1, { margin_l: 640, margin_v: 72 }), null, ass)).toMatchObject({ x: 50, y: 90 });
    expect(playResolution(file([], { script_info: { known: { playResX: "640" } } }))).toEqual({ x: 640, y: 480 });
    expect(playResolution(file([]))).toEqual({ x: 384, y: 288 });
  });

  it("boxes its measured words from the anchor", () => {
    const box = cueBox({ x: 50, y: 85, anchorX: 0.5, anchorY: 1, textAlign: "center" }, { widthPx: 384, heightPx: 54 }, { width: 1920, height: 1080 });
    expect(box).toEqual({ left: 40, top: 80, width: 20, height: 5 });
  });

  it("draws with the style it names, else the file's first, else the document's first", () => {
    const pool = { ...newCaptionStyle("p", "Pool") };
    const own = { ...newCaptionStyle("o", "Own") };
    expect(styleOf(cue("c", 0, 1, { style_id: "p" }), file([], { styles: [own] }), doc([], { styles: [pool] }))?.id).toBe("p");
    expect(styleOf(cue("c", 0, 1), file([], { styles: [own] }), doc([], { styles: [pool] }))?.id).toBe("o");
    expect(styleOf(cue("c", 0, 1), file([]), doc([], { styles: [pool] }))?.id).toBe("p");
    expect(styleOf(cue("c", 0, 1), file([]), doc([]))).toBeNull();
  });

  it("shows its words without override blocks", () => {
    expect(drawnText("{\\k20}Hel{\\k30}lo\\Nworld\\hnow")).toBe("Hello\nworld\u00a0now");
  });
});

describe("a cue dragged on the monitor", () => {
  const frame = { width: 1920, height: 1080 };
  const at = { x: 50, y: 85, anchorX: 0.5, anchorY: 1, textAlign: "center" as const };

  it("moves by the pointer's fraction of the frame, its anchor held inside the frame", () => {
    expect(dragOffset(at, { x: 100, y: 100 }, { x: 292, y: -8 }, frame)).toEqual({ dx: 0.1, dy: -0.1 });
    const held = dragOffset(at, { x: 0, y: 0 }, { x: 1920, y: 1080 }, frame);
    expect(held.dx).toBeCloseTo(0.5, 9);
    expect(held.dy).toBeCloseTo(0.15, 9);
  });

  it.each([
    ["a SubRip file in percent", file([]), { x: 100, y: 100 }],
    ["an ASS file in script pixels", file([], { source_format: "ass", script_info: { known: { playResX: "1280", playResY: "720" }, other: {} } }), { x: 1280, y: 720 }],
  ])("is left where it was let go, in %s", (_, f, res) => {
    const c = cue("c", 0, 1);
    const command = positionCommand(doc([f]), f, c, cueLayout(c, null, f), { dx: 0.1, dy: -0.25 }) as Record<string, unknown>;
    expect(command).toMatchObject({ type: "SetCaptionCuePosition", document_id: "d", cue_id: "c", margin_r: null });
    expect(command.margin_l_exact).toBeCloseTo(0.6 * res.x, 9);
    expect(command.margin_v_exact).toBeCloseTo(0.4 * res.y, 9);
    expect(command.margin_l).toBe(Math.round(0.6 * res.x));
    // The same layout reads the committed margins back as the dropped place.
    const placed = cueLayout({ ...c, ...(command as Partial<CaptionCue>) }, null, f);
    expect(placed.x).toBeCloseTo(60, 9);
    expect(placed.y).toBeCloseTo(60, 9);
  });
});

describe("the monitor's drag preview", () => {
  function monitor() {
    const calls: ({ cueId: string; dx: number; dy: number } | null)[] = [];
    const pending: ((taken: boolean) => void)[] = [];
    const api = {
      previewCaptionDrag: (drag: { cueId: string; dx: number; dy: number } | null) => {
        calls.push(drag);
        return new Promise<boolean>((resolve) => pending.push(resolve));
      },
    };
    return { api, calls, answer: (taken = true) => pending.shift()!(taken) };
  }
  const settle = () => new Promise((r) => setTimeout(r, 0));

  it("sends one offset at a time, only the newest waiting, and ends after them", async () => {
    const m = monitor();
    let repaints = 0;
    const preview = new CaptionDragPreview(m.api, "c", () => (repaints += 1));
    preview.move(0.1, 0);
    preview.move(0.2, 0);
    preview.move(0.3, 0);
    expect(m.calls).toEqual([{ cueId: "c", dx: 0.1, dy: 0 }]);
    m.answer();
    await settle();
    expect(m.calls.at(-1)).toEqual({ cueId: "c", dx: 0.3, dy: 0 });
    const ended = preview.end();
    await settle();
    expect(m.calls).toHaveLength(2);
    m.answer(false);
    await settle();
    expect(m.calls.at(-1)).toBeNull();
    m.answer(false);
    await ended;
    expect(preview.shown).toBe(1);
    expect(repaints).toBe(2);
  });
});
