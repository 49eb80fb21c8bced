// The video effect kinds a clip can take, under the names the back end
// writes as "effect_type", and how the effect browser shows them. The names
// and their order come from the back end's effect table
// (src/types/video_effect_kinds.tsv, through catalogue.gen.ts).

import { VIDEO_EFFECT_KIND_NAMES } from "./catalogue.gen";

export const VIDEO_EFFECT_KINDS = VIDEO_EFFECT_KIND_NAMES;

export type VideoEffectKind = (typeof VIDEO_EFFECT_KINDS)[number];

/** The browser's groups; every kind sits in exactly one. */
export const EFFECT_GROUPS: { name: string; kinds: VideoEffectKind[] }[] = [
  { name: "Colour", kinds: ["BrightnessContrast", "ColorBalance", "HueSaturation", "Level", "LumetriColor", "Tint", "ChannelMixer", "ColorPass", "CineonConverter", "Posterize"] },
  { name: "Blur and sharpen", kinds: ["GaussianBlur", "CameraBlur", "Sharpen", "Median"] },
  { name: "Stylise", kinds: ["Grain", "Glow", "FindEdges", "Mosaic", "LensFlare", "LightingEffects", "FourColorGradient", "DropShadow"] },
  { name: "Distort", kinds: ["Mirror", "Wave", "Magnify", "CornerPin", "Basic3D", "Crop", "WarpStabilizer", "AutoReframe"] },
  { name: "Keying", kinds: ["UltraKey", "ColorKey", "TrackMatteKey"] },
  { name: "Time and transitions", kinds: ["PosterizeTime", "BlockDissolve", "Timecode"] },
];

const SPECIAL_LABELS: Partial<Record<VideoEffectKind, string>> = {
  Basic3D: "Basic 3D",
  LumetriColor: "Lumetri colour",
  ColorBalance: "Colour balance",
  ColorPass: "Colour pass",
  ColorKey: "Colour key",
  FourColorGradient: "Four-colour gradient",
  BrightnessContrast: "Brightness & contrast",
  HueSaturation: "Hue & saturation",
};

/** "GaussianBlur" → "Gaussian blur". */
export function effectLabel(kind: string): string {
  const special = SPECIAL_LABELS[kind as VideoEffectKind];
  if (special) return special;
  const words = kind.replace(/([a-z0-9])([A-Z])/g, "$1 $2").split(" ");
  return words.map((w, i) => (i === 0 ? w : w.toLowerCase())).join(" ");
}

/** The kinds whose label or name holds `query`, group by group; empty groups left out. */
export function searchEffects(query: string): { name: string; kinds: VideoEffectKind[] }[] {
  const q = query.trim().toLowerCase();
  return EFFECT_GROUPS.map((g) => ({
    name: g.name,
    kinds: q ? g.kinds.filter((k) => k.toLowerCase().includes(q) || effectLabel(k).toLowerCase().includes(q)) : g.kinds,
  })).filter((g) => g.kinds.length > 0);
}
