// The page's effect kinds are the back end's, in its order: a kind renamed
// or added there must show up here.

import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { EFFECT_GROUPS, effectLabel, searchEffects, VIDEO_EFFECT_KINDS } from "../src/effects/catalogue";
import { keyframeAt, withoutKeyframeAt } from "../src/effects/keyframes";

const header = readFileSync(resolve(__dirname, "../../src/types/video_effect_kinds.hpp"), "utf8");
const backEndKinds = [...header.slice(header.indexOf("kVideoEffectKindNames")).split("};")[0]!.matchAll(/"([A-Za-z0-9]+)"/g)].map((m) => m[1]);

describe("the effect catalogue", () => {
  it("lists the back end's kinds, each in one browser group", () => {
    expect(backEndKinds).toHaveLength(36);
    expect([...VIDEO_EFFECT_KINDS]).toEqual(backEndKinds);
    expect(EFFECT_GROUPS.flatMap((g) => g.kinds).sort()).toEqual([...backEndKinds].sort());
  });

  it.each([
    ["GaussianBlur", "Gaussian blur"],
    ["Basic3D", "Basic 3D"],
    ["UltraKey", "Ultra key"],
    ["FourColorGradient", "Four-colour gradient"],
  ])("labels %s as %s", (kind, label) => {
    expect(effectLabel(kind)).toBe(label);
  });

  it("finds kinds by label or name", () => {
    expect(searchEffects("blur").flatMap((g) => g.kinds)).toEqual(["GaussianBlur", "CameraBlur"]);
    expect(searchEffects("colour key").flatMap((g) => g.kinds)).toEqual(["ColorKey"]);
    expect(searchEffects("nothing like it")).toEqual([]);
    expect(searchEffects("  ").flatMap((g) => g.kinds)).toHaveLength(36);
  });
});

const t = (num: number, den = 30) => ({ num, den });

describe("effect parameter keyframes", () => {
  it("adds a key at a time, replaces one already there, and keeps them in time order", () => {
    const first = keyframeAt(undefined, 25, t(30), 10);
    expect(first).toEqual({ type: "animated", keyframes: [{ time: t(0), value: 25 }, { time: t(30), value: 10 }] });
    const more = keyframeAt(first, 25, t(15), 5);
    expect(more.keyframes.map((k) => [k.time.num, k.value])).toEqual([[0, 25], [15, 5], [30, 10]]);
    const replaced = keyframeAt(more, 25, t(1, 2), 7);
    expect(replaced.keyframes.map((k) => [k.time.num / k.time.den, k.value])).toEqual([[0, 25], [0.5, 7], [1, 10]]);
  });

  it("removes a key, and falls back to a static value when one key is left", () => {
    const three = keyframeAt(keyframeAt(undefined, 1, t(30), 2), 1, t(60), 3);
    expect(withoutKeyframeAt(three, t(60), 1)).toEqual({ type: "animated", keyframes: [{ time: t(0), value: 1 }, { time: t(30), value: 2 }] });
    expect(withoutKeyframeAt(withoutKeyframeAt(three, t(60), 1), t(30), 1)).toEqual({ type: "static", value: 1 });
    expect(withoutKeyframeAt(three, t(45), 1)).toBe(three);
  });
});
