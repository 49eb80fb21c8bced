// The inspector's parameter table against the back end's effect kinds: every
// key a kind writes has a label, numbers have a range that holds the kind's
// default and whole-number fields step by one, and nothing in the table
// names a key the back end no longer writes.

import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { VIDEO_EFFECT_KINDS } from "../src/effects/catalogue";
import { acceptsParam, EFFECT_PARAMS, effectParam, OTHER_PARAM_LABELS, paramLabel, paramStep, sliderRange } from "../src/effects/parameters";

interface BackEndField {
  key: string;
  type: string;
  initial: string | undefined;
}

const header = readFileSync(resolve(__dirname, "../../src/types/video_effect_kinds.hpp"), "utf8");

/** Each kind's fields under their JSON keys (the codec's), with the member's type and initialiser. */
function backEndFields(): Map<string, BackEndField[]> {
  const structs = header.slice(header.indexOf("namespace effect_kind {"), header.indexOf("}  // namespace effect_kind"));
  const members = new Map<string, Map<string, { type: string; initial: string | undefined }>>();
  for (const [, kind, body] of structs.matchAll(/struct (\w+) \{([\s\S]*?)\n\};/g)) {
    const fields = new Map<string, { type: string; initial: string | undefined }>();
    for (const [, type, name, initial] of body!.matchAll(/^\s+(double|std::uint32_t|std::optional<double>|std::string|bool) (\w+)(?: = ([^;]+))?;/gm)) {
      fields.set(name!, { type: type!, initial });
    }
    members.set(kind!, fields);
  }
  const out = new Map<string, BackEndField[]>();
  for (const [, kind, body] of header.matchAll(/struct Codec<types::effect_kind::(\w+)>[\s\S]*?fields = std::tuple\{([\s\S]*?)\};/g)) {
    const fields = [...body!.matchAll(/field<"(\w+)">\(&K::(\w+)\)/g)].map(([, key, member]) => {
      const found = members.get(kind!)?.get(member!);
      if (!found) throw new Error(`${kind}.${member} not found in its struct`);
      return { key: key!, ...found };
    });
    out.set(kind!, fields);
  }
  return out;
}

const kinds = backEndFields();
const isNumber = (type: string) => type !== "std::string" && type !== "bool";

describe("the effect parameter table", () => {
  it("reads every kind's fields from the back end", () => {
    expect([...kinds.keys()].sort()).toEqual([...VIDEO_EFFECT_KINDS].sort());
    expect(kinds.get("Glow")!.map((f) => f.key)).toEqual(["amount", "radius", "threshold"]);
  });

  it("has a spec for exactly the numbers of each kind, whole where the back end stores u32", () => {
    for (const [kind, fields] of kinds) {
      const numbers = fields.filter((f) => isNumber(f.type));
      const table = EFFECT_PARAMS[kind as keyof typeof EFFECT_PARAMS];
      expect(Object.keys(table).sort(), kind).toEqual(numbers.map((f) => f.key).sort());
      for (const f of numbers) {
        expect(Boolean(table[f.key]!.integer), `${kind}.${f.key}`).toBe(f.type === "std::uint32_t");
      }
    }
  });

  it("takes each kind's default value, and labels its colours and switches", () => {
    for (const [kind, fields] of kinds) {
      for (const f of fields) {
        if (!isNumber(f.type)) {
          expect(OTHER_PARAM_LABELS[f.key], `${kind}.${f.key}`).toBeDefined();
          continue;
        }
        const spec = effectParam(kind, f.key);
        expect(spec.known).toBe(true);
        expect(spec.label).not.toMatch(/_/);
        if (f.initial === undefined) continue; // a Level channel stays absent until edited
        const initial = Number(f.initial);
        expect(acceptsParam(spec, initial), `${kind}.${f.key} = ${initial} in ${spec.min}..${spec.max}`).toBe(true);
        const slider = sliderRange(spec)!;
        expect(initial >= slider[0] && initial <= slider[1], `${kind}.${f.key} on its slider`).toBe(true);
      }
    }
  });
});

describe("parameter labels, units and steps", () => {
  it.each([
    ["GaussianBlur", "radius", "Radius", "px"],
    ["HueSaturation", "hue", "Hue", "°"],
    ["Crop", "left", "Left", "%"],
    ["PosterizeTime", "frame_rate", "Frame rate", "fps"],
    ["Magnify", "magnification", "Magnification", "×"],
    ["Level", "red_gamma", "Red gamma", ""],
    ["LumetriColor", "exposure", "Exposure", "EV"],
  ])("%s %s shows as %s in %s", (kind, name, label, unit) => {
    expect(effectParam(kind, name)).toMatchObject({ label, unit, known: true });
    expect(paramLabel(kind, name)).toBe(label);
  });

  it("shows a name it does not know readably and takes any number for it", () => {
    const spec = effectParam("Glow", "blur_percentage");
    expect(spec).toMatchObject({ label: "Blur percentage", known: false, unit: "" });
    expect(sliderRange(spec)).toBeNull();
    expect(acceptsParam(spec, -1e9)).toBe(true);
    expect(paramLabel("NoSuchKind", "key_color")).toBe("Key colour");
  });

  it.each([
    ["GaussianBlur", "radius", 0.1],
    ["Sharpen", "amount", 0.1],
    ["BlockDissolve", "block_width", 1],
    ["Grain", "amount", 0.1],
    ["FindEdges", "blend", 0.001],
    ["Posterize", "levels", 1],
    ["Basic3D", "tilt", 0.1],
  ])("%s %s steps by %s", (kind, name, step) => {
    expect(paramStep(effectParam(kind, name))).toBeCloseTo(step, 12);
  });

  it("refuses what the render would refuse", () => {
    const levels = effectParam("Posterize", "levels");
    expect([1, 2, 256, 257, 4.5, Number.NaN].map((v) => acceptsParam(levels, v))).toEqual([false, true, true, false, false, false]);
    // The slider keeps to a turn each way; the field takes the render's whole range.
    const tilt = effectParam("Basic3D", "tilt");
    expect(sliderRange(tilt)).toEqual([-360, 360]);
    expect(acceptsParam(tilt, 7200)).toBe(true);
    const blur = effectParam("GaussianBlur", "radius");
    expect([sliderRange(blur), acceptsParam(blur, 3072), acceptsParam(blur, 3073)]).toEqual([[0, 250], true, false]);
  });
});
