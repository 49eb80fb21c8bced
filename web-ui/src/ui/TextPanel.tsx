// A text clip in the inspector: its words, font (from the system's fonts,
// or a font file imported), size, colour, weight and alignment, outline,
// drop shadow and motion, its place on the frame, its extra layers, and the
// size the title renderer draws it at.

import { useEffect, useRef, useState } from "react";
import { api } from "../api/commands";
import type { EditCommand } from "../api/editCommands.gen";
import type { TextItem } from "../api/records";
import {
  DEFAULT_SHADOW,
  DEFAULT_STROKE,
  MOTION_EFFECTS,
  MOTION_UNITS,
  setMotion,
  setShadow,
  setStroke,
  withMotionStep,
  type MotionSlot,
  type MotionUnit,
  type MotionEffect,
  type SystemFont,
  type TextDressing,
} from "../text/style";
import { positionPercent, setTextPosition } from "../text/layers";
import type { AnimatableValue } from "../api/records";
import type { PositionValue } from "../transform/geometry";
import { useEditor } from "../store/useEditor";
import { ErrorText } from "./ErrorText";
import { TitleLayers } from "./TitleLayers";
import { useMeasuredText } from "../text/useMeasuredText";
import { NumberField } from "./NumberField";

function describe(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

/** The system's font families, asked once per page. */
let fontList: Promise<SystemFont[]> | null = null;
function systemFonts(): Promise<SystemFont[]> {
  fontList ??= api.listSystemFonts().catch((failure) => {
    fontList = null;
    throw failure;
  });
  return fontList;
}

function Measured({ clip }: { clip: TextItem & TextDressing }) {
  const size = useMeasuredText(clip);
  return (
    <p className="param" id="text-measured">
      {size ? `Drawn ${size.widthPx} × ${size.heightPx} px` : "Drawn size: measuring…"}
    </p>
  );
}

/** The title's place: where the middle of its text stands, in percent of the frame. */
function TitlePlace({ clip, edit }: { clip: TextItem & TextDressing; edit: (c: EditCommand) => void }) {
  const width = useEditor((s) => s.sequence?.width ?? 1920);
  const height = useEditor((s) => s.sequence?.height ?? 1080);
  const at = positionPercent(clip.position as AnimatableValue<PositionValue> | undefined, { width, height });
  return (
    <>
      <NumberField id="text-x" label="X %" value={at.x} step={1} onCommit={(v) => edit(setTextPosition(clip.id, v, at.y))} />
      <NumberField id="text-y" label="Y %" value={at.y} step={1} onCommit={(v) => edit(setTextPosition(clip.id, at.x, v))} />
    </>
  );
}

export function TextPanel({ clip, edit }: { clip: TextItem & TextDressing; edit: (c: EditCommand) => void }) {
  const [content, setContent] = useState(clip.content ?? "");
  // The answer to an earlier commit must not take back what is being typed now.
  const typing = useRef(false);
  useEffect(() => {
    if (!typing.current) setContent(clip.content ?? "");
  }, [clip.content]);
  const [family, setFamily] = useState(clip.font_family ?? "");
  useEffect(() => setFamily(clip.font_family ?? ""), [clip.font_family]);
  const [fonts, setFonts] = useState<SystemFont[]>([]);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    void systemFonts().then(setFonts, (f) => setError(describe(f)));
  }, []);
  const style = (change: Record<string, unknown>) => edit({ type: "SetTextStyle", clip_id: clip.id, ...change });
  const stroke = clip.stroke ?? null;
  const shadow = clip.shadow ?? null;
  const motion = clip.motion ?? null;
  const importFont = async () => {
    try {
      const picked = await api.pickOpen({ title: "Font file", filters: [{ name: "Fonts", extensions: ["ttf", "otf", "ttc", "woff", "woff2"] }] });
      if (typeof picked !== "string") return;
      const font = await api.importFontFile(picked);
      setFonts((was) => [...was.filter((f) => f.family !== font.family), font]);
      fontList = null;
      setError(null);
      style({ font_family: font.family });
    } catch (failure) {
      setError(describe(failure));
    }
  };
  return (
    <fieldset className="text-inspector" id="text-panel">
      <legend>Text</legend>
      <textarea
        id="inspector-text"
        aria-label="Text"
        rows={3}
        value={content}
        onChange={(e) => setContent(e.target.value)}
        onFocus={() => (typing.current = true)}
        onBlur={() => {
          typing.current = false;
          if (content !== (clip.content ?? "")) edit({ type: "SetTextContent", clip_id: clip.id, content });
        }}
      />
      <label className="field">
        <span>Font</span>
        <input
          id="inspector-font"
          list="text-font-families"
          value={family}
          onChange={(e) => setFamily(e.target.value)}
          onBlur={() => family.trim() && family !== clip.font_family && style({ font_family: family.trim() })}
        />
        <datalist id="text-font-families">
          {fonts.map((f) => (
            <option key={f.family} value={f.family} />
          ))}
        </datalist>
      </label>
      <button type="button" id="text-import-font" onClick={() => void importFont()}>
        Import font…
      </button>
      <NumberField id="inspector-font-size" label="Size" value={clip.font_size ?? 48} step={1} min={1} onCommit={(v) => style({ font_size: Math.round(v) })} />
      <label className="field">
        <span>Colour</span>
        <input id="inspector-font-color" type="color" value={(clip.font_color ?? "#ffffff").slice(0, 7)} onChange={(e) => style({ font_color: e.target.value })} />
      </label>
      {(["bold", "italic", "underline"] as const).map((flag) => (
        <label className="field" key={flag}>
          <span>{flag[0]!.toUpperCase() + flag.slice(1)}</span>
          <input type="checkbox" id={`text-${flag}`} checked={clip[flag] ?? false} onChange={(e) => style({ [flag]: e.target.checked })} />
        </label>
      ))}
      <label className="field">
        <span>Align</span>
        <select id="text-align" value={clip.text_align ?? "center"} onChange={(e) => edit({ type: "SetTextAlign", clip_id: clip.id, text_align: e.target.value })}>
          <option value="left">Left</option>
          <option value="center">Centre</option>
          <option value="right">Right</option>
        </select>
      </label>
      <label className="field">
        <span>Outline</span>
        <input type="checkbox" id="text-stroke" checked={!!stroke} onChange={(e) => edit(setStroke(clip.id, e.target.checked ? DEFAULT_STROKE : null))} />
      </label>
      {stroke && (
        <>
          <label className="field">
            <span>Outline colour</span>
            <input type="color" value={stroke.color.slice(0, 7)} onChange={(e) => edit(setStroke(clip.id, { ...stroke, color: e.target.value }))} />
          </label>
          <NumberField id="text-stroke-width" label="Outline px" value={stroke.width} step={0.5} min={0} onCommit={(v) => edit(setStroke(clip.id, { ...stroke, width: v }))} />
        </>
      )}
      <label className="field">
        <span>Shadow</span>
        <input type="checkbox" id="text-shadow" checked={!!shadow} onChange={(e) => edit(setShadow(clip.id, e.target.checked ? DEFAULT_SHADOW : null))} />
      </label>
      {shadow && (
        <>
          <label className="field">
            <span>Shadow colour</span>
            <input type="color" value={shadow.color.slice(0, 7)} onChange={(e) => edit(setShadow(clip.id, { ...shadow, color: e.target.value }))} />
          </label>
          <NumberField id="text-shadow-x" label="Shadow X" value={shadow.offset_x} step={1} onCommit={(v) => edit(setShadow(clip.id, { ...shadow, offset_x: v }))} />
          <NumberField id="text-shadow-y" label="Shadow Y" value={shadow.offset_y} step={1} onCommit={(v) => edit(setShadow(clip.id, { ...shadow, offset_y: v }))} />
          <NumberField id="text-shadow-blur" label="Shadow blur" value={shadow.blur} step={1} min={0} onCommit={(v) => edit(setShadow(clip.id, { ...shadow, blur: v }))} />
        </>
      )}
      {(["enter", "emphasis", "exit"] as MotionSlot[]).map((slot) => {
        const step = motion?.[slot];
        return (
          <div className="field text-motion" key={slot}>
            <span>{slot === "enter" ? "Entrance" : slot === "exit" ? "Exit" : "Emphasis"}</span>
            <select
              id={`text-motion-${slot}`}
              value={step?.effect ?? ""}
              onChange={(e) =>
                edit(setMotion(clip.id, withMotionStep(motion, slot, e.target.value ? { ...(step ?? { unit: "whole" }), effect: e.target.value as MotionEffect } : null)))
              }
            >
              <option value="">None</option>
              {MOTION_EFFECTS[slot].map((effect) => (
                <option key={effect} value={effect}>
                  {effect}
                </option>
              ))}
            </select>
            {step && (
              <select aria-label={`${slot} unit`} value={step.unit} onChange={(e) => edit(setMotion(clip.id, withMotionStep(motion, slot, { ...step, unit: e.target.value as MotionUnit })))}>
                {MOTION_UNITS.map((unit) => (
                  <option key={unit} value={unit}>
                    by {unit === "whole" ? "block" : unit}
                  </option>
                ))}
              </select>
            )}
          </div>
        );
      })}
      <TitlePlace clip={clip} edit={edit} />
      <Measured clip={clip} />
      <ErrorText message={error} id="text-error" />
      <TitleLayers clip={clip} edit={edit} />
    </fieldset>
  );
}
