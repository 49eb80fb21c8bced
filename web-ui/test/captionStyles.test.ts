// Caption styles and karaoke in the caption panel: stored colours to the
// colour fields and back, the style update kept in its types, names for new
// styles, and karaoke syllables timed over a cue.

import { describe, expect, it } from "vitest";
import { cssToStored, freeStyleName, hasKaraoke, newCaptionStyle, storedToCss, timedKaraoke, updateStyle, withoutKaraoke } from "../src/captions/styles";

describe("stored caption colours", () => {
  it.each([
    ["opaque white", "#FFFFFFFF", "#ffffff"],
    ["blue before red, opacity first", "#800000FF", "#ff0000"],
    ["six digits, blue green red", "#0000FF", "#ff0000"],
    ["not a colour", "red", "#ffffff"],
  ])("shows %s", (_, stored, css) => {
    expect(storedToCss(stored)).toBe(css);
  });

  it("stores a picked colour with the opacity it had", () => {
    expect(cssToStored("#ff8000", "#80000000")).toBe("#800080FF");
    expect(cssToStored("#00ff00", "#FFFFFF")).toBe("#FF00FF00");
    expect(cssToStored("nonsense", "#80000000")).toBe("#80000000");
  });
});

describe("the style pool", () => {
  it("names a new style after the ones there", () => {
    const a = newCaptionStyle("a", "Style 1");
    const b = newCaptionStyle("b", "Style 3");
    expect(freeStyleName([])).toBe("Style 1");
    expect(freeStyleName([a])).toBe("Style 2");
    expect(freeStyleName([a, { ...b, name: "Style 2" }])).toBe("Style 3");
    expect(freeStyleName([a, b])).toBe("Style 4");
  });

  it("sends the whole style with its numbers in their types", () => {
    const style = newCaptionStyle("s", "Style 1");
    const edit = updateStyle("d", style, { font_size: 40.6, outline: -1, margin_v: 12.4, bold: true }) as { type: string; document_id: string; style: Record<string, unknown> };
    expect(edit.type).toBe("UpdateCaptionStyle");
    expect(edit.document_id).toBe("d");
    expect(edit.style).toEqual({ ...style, font_size: 41, outline: 0, margin_v: 12, bold: true });
  });
});

describe("karaoke", () => {
  const sum = (text: string) => [...text.matchAll(/\\k[fo]?(\d+)/g)].reduce((n, m) => n + Number(m[1]), 0);

  it("times each word by its length, the syllables ending with the cue", () => {
    const timed = timedKaraoke("One three", 1.6, "step");
    expect(timed).toBe("{\\k60}One {\\k100}three");
    expect(sum(timedKaraoke("a bb ccc dddd eeeee", 1.01, "sweep"))).toBe(101);
    expect(timedKaraoke("go", 2, "outline")).toBe("{\\ko200}go");
  });

  it("keeps other tags and line breaks, and replaces earlier karaoke", () => {
    const timed = timedKaraoke("{\\k20}Hello {\\i1}big{\\i0}\\Nworld", 1, "sweep");
    expect(withoutKaraoke(timed)).toBe("Hello {\\i1}big{\\i0}\\Nworld");
    expect(sum(timed)).toBe(100);
    expect(hasKaraoke(timed)).toBe(true);
  });

  it("takes karaoke off, dropping blocks it leaves empty", () => {
    expect(withoutKaraoke("{\\k50}One {\\kf20\\b1}two")).toBe("One {\\b1}two");
    expect(hasKaraoke("{\\b1}plain")).toBe(false);
  });

  it("leaves a cue without words or time as it is", () => {
    expect(timedKaraoke("   ", 2, "step")).toBe("   ");
    expect(timedKaraoke("word", 0, "step")).toBe("word");
  });
});
