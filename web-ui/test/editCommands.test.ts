import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
// @ts-expect-error: a plain script of the page's build, without types
import { kindsPath, outputPath, parseKinds, renderEditCommandTypes, tsType } from "../scripts/edit-command-types.mjs";

describe("the edit command types", () => {
  it("match the back end's list of kinds (run `npm run gen:edit-commands` after changing it)", () => {
    expect(readFileSync(outputPath, "utf8")).toBe(renderEditCommandTypes(readFileSync(kindsPath, "utf8")));
  });

  it("read every kind of the list with its fields", () => {
    const { kinds, aliases } = parseKinds(readFileSync(kindsPath, "utf8"));
    const byName = new Map(kinds.map((k: { name: string }) => [k.name, k]));
    expect(byName.get("SplitClip")).toEqual({
      name: "SplitClip",
      fields: [
        { key: "clip_id", type: "id", presence: "required" },
        { key: "at", type: "Time", presence: "required" },
      ],
    });
    expect(aliases.every((a: { of: string }) => byName.has(a.of))).toBe(true);
  });

  it.each([
    ["id or null", "Uuid | null"],
    ["list of id, or null", "Uuid[] | null"],
    ["AnimatableValue of number, or null", "AnimatableValue<number> | null"],
    ["KeyframeTrack of list of BezierPoint, or null", "KeyframeTrack<BezierPoint[]> | null"],
    ["integer (unsigned 32-bit) or null", "number | null"],
    ["list of Keyframe of number", "Keyframe<number>[]"],
  ])("types %s as %s", (word, expected) => {
    expect(tsType(word)).toBe(expected);
  });
});
