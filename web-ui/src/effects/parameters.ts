// The parameters of each effect kind as the inspector shows them: a label,
// the unit, and the range rendering accepts (outside it the render refuses
// the effect, so the slider and the field keep to it). The back end's
// records keep values only (they check no ranges and carry no labels), so
// the page holds this one table, keyed by the JSON keys the back end writes
// in an effect's params; a test holds it to the back end's kinds.

import type { VideoEffectKind } from "./catalogue";

export interface EffectParamSpec {
  label: string;
  min: number;
  max: number;
  /** "%", "px", "°", "×", "fps" or "" for a plain number. */
  unit: string;
  /** Whole numbers only (counts and coded choices). */
  integer?: boolean;
  /** The slider's span where the accepted range is too wide to drag through (the field still takes all of it). */
  slider?: [number, number];
}

const num = (label: string, min: number, max: number, unit = ""): EffectParamSpec => ({ label, min, max, unit });
const int = (label: string, min: number, max: number, unit = ""): EffectParamSpec => ({ label, min, max, unit, integer: true });
const pct = (label: string, min = 0, max = 100) => num(label, min, max, "%");
const deg = (label: string, min = 0, max = 360) => num(label, min, max, "°");
const px = (label: string, min: number, max: number) => num(label, min, max, "px");
const frac = (label: string) => num(label, 0, 1);
const balance = (label: string) => num(label, -100, 100);

// Level's master values, then the same five for each channel ("red_input_black" …).
const levels = (key: string, name: string) => ({
  [`${key}input_black`]: num(`${name}input black`, 0, 255),
  [`${key}input_white`]: num(`${name}input white`, 0, 255),
  [`${key}gamma`]: num(`${name}gamma`, 0.1, 10),
  [`${key}output_black`]: num(`${name}output black`, 0, 255),
  [`${key}output_white`]: num(`${name}output white`, 0, 255),
});
const masterLevels = {
  input_black: num("Input black", 0, 255),
  input_white: num("Input white", 0, 255),
  gamma: num("Gamma", 0.1, 10),
  output_black: num("Output black", 0, 255),
  output_white: num("Output white", 0, 255),
};

const gradientPoint = (n: number) => ({
  [`point_${n}_x`]: frac(`Point ${n} X`),
  [`point_${n}_y`]: frac(`Point ${n} Y`),
});

export const EFFECT_PARAMS: Record<VideoEffectKind, Record<string, EffectParamSpec>> = {
  Grain: { amount: pct("Amount") },
  Glow: { amount: pct("Amount", 0, 200), radius: px("Radius", 0, 200), threshold: pct("Threshold") },
  // Blurs past a few hundred pixels are typed; the slider keeps to the useful span.
  GaussianBlur: { radius: { ...px("Radius", 0, 3072), slider: [0, 250] } },
  Sharpen: { amount: num("Amount", 0, 100) },
  BrightnessContrast: { brightness: balance("Brightness"), contrast: balance("Contrast") },
  ColorBalance: { cyan_red: balance("Cyan – red"), magenta_green: balance("Magenta – green"), yellow_blue: balance("Yellow – blue") },
  HueSaturation: { hue: deg("Hue", -180, 180), saturation: balance("Saturation"), lightness: balance("Lightness") },
  Mirror: { angle: deg("Angle") },
  Wave: { amplitude: px("Amplitude", 0, 200), frequency: num("Frequency", 0.1, 50) },
  FindEdges: { blend: frac("Blend with source") },
  Posterize: { levels: int("Levels", 2, 256) },
  Crop: { left: pct("Left"), top: pct("Top"), right: pct("Right"), bottom: pct("Bottom") },
  Level: { ...masterLevels, ...levels("red_", "Red "), ...levels("green_", "Green "), ...levels("blue_", "Blue ") },
  LightingEffects: {
    light_type: int("Light type", 0, 2),
    center_x: frac("Centre X"),
    center_y: frac("Centre Y"),
    intensity: pct("Intensity"),
    angle: deg("Angle"),
    distance: frac("Falloff"),
    ambient_level: pct("Ambient level"),
  },
  CameraBlur: { blur_percentage: pct("Blur") },
  ChannelMixer: { red_red: pct("Red from red", -200, 200), red_green: pct("Red from green", -200, 200), red_blue: pct("Red from blue", -200, 200) },
  FourColorGradient: {
    ...gradientPoint(1), ...gradientPoint(2), ...gradientPoint(3), ...gradientPoint(4),
    blend: num("Blend", 0, 100),
    jitter: num("Jitter", 0, 100),
    opacity: pct("Opacity"),
    blending_mode: int("Blending mode", 0, 22),
  },
  ColorPass: { target_hue: deg("Hue kept"), tolerance: pct("Tolerance") },
  UltraKey: {
    output: int("Output", 0, 2),
    setting: int("Setting", 0, 3),
    transparency: num("Transparency", 0, 100),
    highlight: num("Highlight", 0, 100),
    shadow: num("Shadow", 0, 100),
    tolerance: num("Tolerance", 0, 100),
    pedestal: num("Pedestal", 0, 100),
    choke: num("Choke", 0, 100),
    soften: num("Soften", 0, 100),
    contrast: num("Contrast", 0, 100),
    midpoint: num("Mid point", 0, 100),
    desaturate: num("Desaturate", 0, 50),
    spill_range: num("Spill range", 0, 100),
    spill: num("Spill", 0, 100),
    luma: num("Luma", 0, 100),
    saturation: pct("Saturation", 0, 200),
    hue: deg("Hue", -180, 180),
    luminance: pct("Luminance", 0, 200),
  },
  Median: { radius: int("Radius", 1, 127, "px") },
  Basic3D: {
    tilt: { ...deg("Tilt", -360000, 360000), slider: [-360, 360] },
    swivel: { ...deg("Swivel", -360000, 360000), slider: [-360, 360] },
    distance: num("Distance", 0, 10000),
  },
  PosterizeTime: { frame_rate: num("Frame rate", 1, 240, "fps") },
  BlockDissolve: {
    block_width: { ...int("Block width", 1, 32768, "px"), slider: [1, 512] },
    block_height: { ...int("Block height", 1, 32768, "px"), slider: [1, 512] },
    completion: pct("Completion"),
  },
  CineonConverter: {
    conversion_type: int("Conversion", 0, 2),
    ten_bit_black_point: num("10-bit black point", 0, 1022),
    internal_black_point: frac("Internal black point"),
    ten_bit_white_point: num("10-bit white point", 1, 1023),
    internal_white_point: frac("Internal white point"),
    gamma: num("Gamma", 0.01, 100),
    highlight_rolloff: num("Highlight roll-off", 0, 100),
  },
  Timecode: { format: int("Format", 0, 3), position: int("Position", 0, 8) },
  LumetriColor: {
    temperature: balance("Temperature"),
    tint: balance("Tint"),
    exposure: num("Exposure", -5, 5, "EV"),
    contrast: balance("Contrast"),
    saturation: pct("Saturation", 0, 200),
  },
  Tint: { amount: pct("Amount") },
  CornerPin: {
    upper_left_x: frac("Upper left X"), upper_left_y: frac("Upper left Y"),
    upper_right_x: frac("Upper right X"), upper_right_y: frac("Upper right Y"),
    lower_left_x: frac("Lower left X"), lower_left_y: frac("Lower left Y"),
    lower_right_x: frac("Lower right X"), lower_right_y: frac("Lower right Y"),
  },
  Magnify: {
    center_x: frac("Centre X"),
    center_y: frac("Centre Y"),
    magnification: num("Magnification", 1, 10, "×"),
    shape: int("Shape", 0, 1),
    size: px("Size", 1, 1000),
    feather: px("Feather", 0, 50),
  },
  WarpStabilizer: { smoothness: pct("Smoothness"), method: int("Method", 0, 3) },
  LensFlare: { center_x: frac("Centre X"), center_y: frac("Centre Y"), brightness: pct("Brightness", 0, 300), lens_type: int("Lens type", 0, 2) },
  ColorKey: { tolerance: pct("Tolerance"), edge_thin: num("Edge thin", -1, 1), edge_feather: px("Edge feather", 0, 10) },
  TrackMatteKey: { matte: int("Matte track", 0, 999), composite: int("Composite", 0, 1) },
  DropShadow: { direction: deg("Direction"), distance: px("Distance", 0, 200), softness: px("Softness", 0, 100), opacity: pct("Opacity") },
  Mosaic: { horizontal_blocks: int("Horizontal blocks", 1, 1920), vertical_blocks: int("Vertical blocks", 1, 1920) },
  AutoReframe: { motion_tracking: int("Motion tracking", 0, 3), position_x: frac("Position X"), position_y: frac("Position Y") },
};

// The colours ("#RRGGBB") and switches, which take no range.
export const OTHER_PARAM_LABELS: Record<string, string> = {
  color: "Colour",
  ambient_color: "Ambient colour",
  key_color: "Key colour",
  map_black: "Map black to",
  map_white: "Map white to",
  color_1: "Colour 1",
  color_2: "Colour 2",
  color_3: "Colour 3",
  color_4: "Colour 4",
  specular_highlight: "Specular highlight",
  edge_repeat: "Repeat edge pixels",
  reverse: "Invert matte",
  shadow_only: "Shadow only",
  sharp_colors: "Sharp colours",
};

/** A name the table does not know, readable: "blur_percentage" → "Blur percentage". */
function readable(name: string): string {
  const words = name.replace(/_/g, " ").trim();
  return words.charAt(0).toUpperCase() + words.slice(1);
}

/** The label of any parameter of an effect, a number's or a colour's or a switch's. */
export function paramLabel(kind: string, name: string): string {
  const spec = effectParam(kind, name);
  return spec.known ? spec.label : (OTHER_PARAM_LABELS[name] ?? spec.label);
}

/** A parameter's spec; one the table does not know keeps a readable form of its name and takes any number. */
export function effectParam(kind: string, name: string): EffectParamSpec & { known: boolean } {
  const spec = (EFFECT_PARAMS as Record<string, Record<string, EffectParamSpec> | undefined>)[kind]?.[name];
  if (spec) return { ...spec, known: true };
  return { label: readable(name), min: -Infinity, max: Infinity, unit: "", known: false };
}

/** The slider's span: the accepted range unless the spec narrows it; none for an unbounded number. */
export function sliderRange(spec: EffectParamSpec): [number, number] | null {
  if (spec.slider) return spec.slider;
  return Number.isFinite(spec.min) && Number.isFinite(spec.max) ? [spec.min, spec.max] : null;
}

/** A typed value the render would take: a number inside the range, whole where the parameter is. */
export function acceptsParam(spec: EffectParamSpec, value: number): boolean {
  return Number.isFinite(value) && value >= spec.min && value <= spec.max && (!spec.integer || Number.isInteger(value));
}

/** A slider step of about a thousandth of the range, rounded to a power of ten; 1 for whole numbers. */
export function paramStep(spec: EffectParamSpec): number {
  if (spec.integer) return 1;
  const [min, max] = sliderRange(spec) ?? [spec.min, spec.max];
  const span = max - min;
  if (!Number.isFinite(span) || span <= 0) return 0.01;
  return Math.min(1, 10 ** Math.floor(Math.log10(span / 1000) + 1e-9));
}
