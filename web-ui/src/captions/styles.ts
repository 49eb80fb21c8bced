// A caption document's style pool as the caption panel edits it, and
// karaoke timing put into a cue's text. Styles are stored in ASS terms:
// their colours keep ASS's channel order with opacity first ("#AABBGGRR",
// or "#BBGGRR" opaque), which the page's colour fields ("#RRGGBB") are
// turned from and into. Karaoke is the cue text's own ASS tags: each word
// gets a syllable of the cue's time.

import type { EditCommand } from "../api/editCommands.gen";

export type AssAlignment =
  | "bottom_left"
  | "bottom_center"
  | "bottom_right"
  | "middle_left"
  | "middle_center"
  | "middle_right"
  | "top_left"
  | "top_center"
  | "top_right";
export const ASS_ALIGNMENTS: readonly AssAlignment[] = ["bottom_left", "bottom_center", "bottom_right", "middle_left", "middle_center", "middle_right", "top_left", "top_center", "top_right"];

export interface CaptionStyle {
  id: string;
  name: string;
  font_family: string;
  font_size: number;
  primary_color: string;
  secondary_color: string;
  outline_color: string;
  back_color: string;
  bold: boolean;
  italic: boolean;
  underline: boolean;
  strikeout: boolean;
  scale_x: number;
  scale_y: number;
  spacing: number;
  angle: number;
  border_style: "outline_drop_shadow" | "opaque_box";
  outline: number;
  shadow: number;
  alignment: AssAlignment;
  margin_l: number;
  margin_r: number;
  margin_v: number;
  encoding: number;
  [key: string]: unknown;
}

export function stylesOf(doc: { styles?: unknown[] }): CaptionStyle[] {
  return Array.isArray(doc.styles) ? (doc.styles as CaptionStyle[]) : [];
}

/** A new style with the values the back end gives a default caption style. */
export function newCaptionStyle(id: string, name: string): CaptionStyle {
  return {
    id,
    name,
    font_family: "Arial",
    font_size: 48,
    primary_color: "#FFFFFFFF",
    secondary_color: "#FFFFFFFF",
    outline_color: "#FF000000",
    back_color: "#80000000",
    bold: false,
    italic: false,
    underline: false,
    strikeout: false,
    scale_x: 100,
    scale_y: 100,
    spacing: 0,
    angle: 0,
    border_style: "outline_drop_shadow",
    outline: 2,
    shadow: 0,
    alignment: "bottom_center",
    margin_l: 10,
    margin_r: 10,
    margin_v: 10,
    encoding: 1,
  };
}

/** "Style N" with the first N no style of the pool is named. */
export function freeStyleName(styles: readonly CaptionStyle[]): string {
  const taken = new Set(styles.map((s) => s.name));
  let n = styles.length + 1;
  while (taken.has(`Style ${n}`)) n++;
  return `Style ${n}`;
}

const HEX = /^#([0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/;

/** A stored colour as a colour field shows it ("#RRGGBB"); white for a text that is not one. */
export function storedToCss(stored: string): string {
  if (!HEX.test(stored)) return "#ffffff";
  const bgr = stored.length === 9 ? stored.slice(3) : stored.slice(1);
  return `#${bgr.slice(4, 6)}${bgr.slice(2, 4)}${bgr.slice(0, 2)}`.toLowerCase();
}

/** A colour field's "#RRGGBB" stored with the opacity the colour had. */
export function cssToStored(css: string, was: string): string {
  const m = /^#([0-9a-fA-F]{2})([0-9a-fA-F]{2})([0-9a-fA-F]{2})$/.exec(css);
  if (!m) return was;
  const opacity = HEX.test(was) && was.length === 9 ? was.slice(1, 3) : "FF";
  return `#${opacity}${m[3]}${m[2]}${m[1]}`.toUpperCase();
}

/** The whole style with one change, as its update edit; the numbers kept in their types. */
export function updateStyle(documentId: string, style: CaptionStyle, change: Partial<CaptionStyle>): EditCommand {
  const next = { ...style, ...change };
  next.font_size = Math.max(1, Math.round(next.font_size));
  next.outline = Math.max(0, next.outline);
  next.shadow = Math.max(0, next.shadow);
  for (const k of ["margin_l", "margin_r", "margin_v"] as const) next[k] = Math.round(next[k]);
  return { type: "UpdateCaptionStyle", document_id: documentId, style: next as unknown as Record<string, unknown> };
}

// ---- karaoke ----

export type KaraokeMode = "step" | "sweep" | "outline";
const KARAOKE_TAG: Record<KaraokeMode, string> = { step: "\\k", sweep: "\\kf", outline: "\\ko" };

/** Karaoke tags of any kind (\k, \K, \kf, \ko and the \kt start) with their values. */
const KARAOKE_TAGS = /\\(?:kf|ko|kt|k|K)-?\d+(?:\.\d+)?/g;

/** The text without its karaoke tags; an override block left empty goes too. */
export function withoutKaraoke(text: string): string {
  return text.replace(/\{([^}]*)\}/g, (_, inner: string) => {
    const rest = inner.replace(KARAOKE_TAGS, "");
    return rest.trim() === "" ? "" : `{${rest}}`;
  });
}

/** Whether the text carries karaoke syllables. */
export function hasKaraoke(text: string): boolean {
  return /\{[^}]*\\(?:kf|ko|k|K)\d/.test(text);
}

/**
 * The text with each word a karaoke syllable, the cue's time shared out by
 * the words' lengths in whole hundredths of a second, so that the
 * syllables end with the cue. Other override tags are kept; earlier
 * karaoke tags are replaced.
 */
export function timedKaraoke(text: string, durationSecs: number, mode: KaraokeMode): string {
  const plain = withoutKaraoke(text);
  // Words, each with the override blocks and spaces that follow it.
  const parts = plain.match(/(?:\{[^}]*\})*[^\s{]+(?:\{[^}]*\})*\s*|\s+/g) ?? [];
  const words = parts.filter((p) => p.trim() !== "");
  const total = Math.max(0, Math.round(durationSecs * 100));
  if (words.length === 0 || total === 0) return plain;
  const weight = (w: string) => Math.max(1, w.replace(/\{[^}]*\}/g, "").trim().length);
  const sum = words.reduce((n, w) => n + weight(w), 0);
  // Each syllable ends where its share of the whole ends, rounded: none negative, and they add up to the cue.
  let before = 0;
  let ended = 0;
  const tag = KARAOKE_TAG[mode];
  return parts
    .map((p) => {
      if (p.trim() === "") return p;
      before += weight(p);
      const end = Math.round((total * before) / sum);
      const cs = end - ended;
      ended = end;
      return `{${tag}${cs}}${p}`;
    })
    .join("");
}
