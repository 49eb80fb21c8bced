// The colour panel of the selected clip: the basic and tone sliders, the
// colour wheels, the RGB and hue/saturation curves, the HSL secondary and
// the input LUT. A drag shows on the Program monitor live and is one
// undoable edit when let go.

import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent, type ReactNode } from "react";
import { api } from "../api/commands";
import type { LutFileInfo, MediaClip, Time } from "../api/records";
import {
  addCurvePoint,
  BASIC_SLIDERS,
  basicValue,
  curveOf,
  evaluateCurve,
  HUE_SAT_CURVES,
  hslOf,
  moveCurvePoint,
  pointFromWheel,
  pointNear,
  removeCurvePoint,
  RGB_CURVES,
  wheelFromPoint,
  wheelOf,
  WHEELS,
  withBasic,
  withBasicKeyframe,
  withCurve,
  withHsl,
  withLut,
  withoutMembers,
  withWheel,
  type BasicKey,
  type CurveFamily,
  type Grade,
  type WheelKey,
} from "../color/grade";
import { useGradeDrag, type GradeDrag } from "../color/useGradeDrag";
import { useEditor } from "../store/useEditor";
import { clipLocalTime, seconds } from "../timeline/time";
import { ErrorText } from "./ErrorText";

/** The keys a focused slider moves by; the editor's frame steps must not take them. */
const SLIDER_KEYS = new Set(["ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown", "Home", "End", "PageUp", "PageDown"]);

function describe(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

/** A slider that previews while dragged (or moved by keys) and commits on release. */
function GradeSlider({ id, label, min, max, step, value, drag, toGrade, extra }: { id: string; label: string; min: number; max: number; step: number; value: number; drag: GradeDrag; toGrade: (v: number) => Grade; extra?: ReactNode }) {
  return (
    <div className="color-slider">
      <label htmlFor={id}>{label}</label>
      <input
        id={id}
        type="range"
        min={min}
        max={max}
        step={step}
        value={value}
        onPointerDown={drag.begin}
        onChange={(e) => drag.move(toGrade(Number(e.target.value)), e.nativeEvent)}
        onPointerUp={() => void drag.release()}
        onKeyDown={(e) => SLIDER_KEYS.has(e.key) && e.stopPropagation()}
        onKeyUp={() => void drag.release()}
        onBlur={() => void drag.release()}
        onDoubleClick={() => void drag.commit(toGrade(Number.NaN))}
      />
      <output htmlFor={id}>{Number(value.toFixed(2))}</output>
      {extra}
    </div>
  );
}

function BasicSliders({ drag, time }: { drag: GradeDrag; time: Time }) {
  const local = seconds(time);
  return (
    <div className="color-basic">
      {BASIC_SLIDERS.map((s) => {
        const slider = drag.grade[s.key] as { type?: string } | null | undefined;
        return (
          <GradeSlider
            key={s.key}
            id={`color-basic-${s.key}`}
            label={s.label}
            min={s.min}
            max={s.max}
            step={s.step}
            value={basicValue(drag.grade, s.key, local)}
            drag={drag}
            // A double-click (NaN) puts the slider back where it changes nothing.
            toGrade={(v) => withBasic(drag.grade, s.key as BasicKey, Number.isNaN(v) ? s.neutral : v, time)}
            extra={
              <button
                type="button"
                className="keyframe-toggle"
                aria-pressed={slider?.type === "animated"}
                title="Add a keyframe at the playhead"
                onClick={() => void drag.commit(withBasicKeyframe(drag.grade, s.key, time))}
              >
                ◆
              </button>
            }
          />
        );
      })}
    </div>
  );
}

const WHEEL_PX = 84;

/** One colour wheel: drag the puck for hue and strength, the slider below for brightness; a double-click resets it. */
function Wheel({ wheelKey, label, drag }: { wheelKey: WheelKey; label: string; drag: GradeDrag }) {
  const value = wheelOf(drag.grade, wheelKey);
  const radius = WHEEL_PX / 2;
  const puck = pointFromWheel(value, radius - 4);
  const dragging = useRef(false);
  const at = (e: ReactPointerEvent<HTMLDivElement>) => {
    const r = e.currentTarget.getBoundingClientRect();
    const picked = wheelFromPoint(e.clientX - (r.left + r.width / 2), e.clientY - (r.top + r.height / 2), r.width / 2 - 4);
    drag.move(withWheel(drag.grade, wheelKey, { ...value, ...picked }), e.nativeEvent);
  };
  return (
    <div className="color-wheel" data-wheel={wheelKey}>
      <span className="color-wheel-label">{label}</span>
      <div
        id={`color-wheel-${wheelKey}`}
        className="color-wheel-disc"
        role="slider"
        aria-label={`${label} wheel`}
        aria-valuetext={`hue ${value.hue.toFixed(0)}°, strength ${value.saturation.toFixed(0)}`}
        tabIndex={0}
        style={{ width: WHEEL_PX, height: WHEEL_PX }}
        onPointerDown={(e) => {
          e.currentTarget.setPointerCapture(e.pointerId);
          dragging.current = true;
          drag.begin();
          at(e);
        }}
        onPointerMove={(e) => dragging.current && at(e)}
        onPointerUp={() => {
          dragging.current = false;
          void drag.release();
        }}
        onDoubleClick={() => void drag.commit(withoutMembers(drag.grade, [wheelKey]))}
      >
        <span className="color-wheel-puck" style={{ left: radius + puck.dx, top: radius + puck.dy }} />
      </div>
      <GradeSlider
        id={`color-wheel-${wheelKey}-brightness`}
        label="Level"
        min={-100}
        max={100}
        step={1}
        value={value.brightness}
        drag={drag}
        toGrade={(v) => withWheel(drag.grade, wheelKey, { ...value, brightness: Number.isNaN(v) ? 0 : v })}
      />
    </div>
  );
}

const CURVE_PX = 160;
/** How near (in curve units) a press must land to take a point rather than add one. */
const CURVE_GRAB = 0.05;
const CURVE_COLOURS: Record<string, string> = { master: "#dddddd", red: "#ff5a5a", green: "#5adf5a", blue: "#5a8cff" };

/** One curve: press on the line to add a point and drag it, drag a point to move it, double-click a point to take it away. */
function CurveEditor({ drag }: { drag: GradeDrag }) {
  const [family, setFamily] = useState<CurveFamily>("rgb_curves");
  const [name, setName] = useState<string>("master");
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const held = useRef<number>(-1);
  const curve = curveOf(drag.grade, family, name);

  useEffect(() => {
    const canvas = canvasRef.current;
    const g = canvas?.getContext("2d");
    if (!canvas || !g) return;
    const s = canvas.width;
    g.clearRect(0, 0, s, s);
    g.strokeStyle = "#3a3a3a";
    for (let i = 1; i < 4; i++) {
      g.beginPath();
      g.moveTo((i * s) / 4, 0);
      g.lineTo((i * s) / 4, s);
      g.moveTo(0, (i * s) / 4);
      g.lineTo(s, (i * s) / 4);
      g.stroke();
    }
    g.strokeStyle = CURVE_COLOURS[name] ?? "#dddddd";
    g.lineWidth = 2;
    g.beginPath();
    for (let px = 0; px <= s; px++) {
      const y = (1 - Math.min(1, Math.max(0, evaluateCurve(curve, px / s)))) * s;
      if (px === 0) g.moveTo(px, y);
      else g.lineTo(px, y);
    }
    g.stroke();
    g.fillStyle = "#ffffff";
    for (const p of curve.points) g.fillRect(p.x * s - 3, (1 - p.y) * s - 3, 6, 6);
  }, [curve, name]);

  const curvePoint = (e: ReactPointerEvent<HTMLCanvasElement>) => {
    const r = e.currentTarget.getBoundingClientRect();
    return { x: (e.clientX - r.left) / r.width, y: 1 - (e.clientY - r.top) / r.height };
  };
  const names = family === "rgb_curves" ? RGB_CURVES : HUE_SAT_CURVES;
  return (
    <div className="color-curves">
      <div className="color-curve-tabs" role="tablist">
        {RGB_CURVES.map((n) => (
          <button type="button" role="tab" key={n} aria-selected={family === "rgb_curves" && name === n} onClick={() => (setFamily("rgb_curves"), setName(n))}>
            {n[0]!.toUpperCase() + n.slice(1)}
          </button>
        ))}
        <select
          aria-label="Hue and saturation curve"
          value={family === "hue_sat_curves" ? name : ""}
          onChange={(e) => {
            if (!e.target.value) return;
            setFamily("hue_sat_curves");
            setName(e.target.value);
          }}
        >
          <option value="">Hue/saturation…</option>
          {HUE_SAT_CURVES.map((n) => (
            <option key={n} value={n}>
              {n.replace(/_vs_/, " vs ").replace(/_/g, " ")}
            </option>
          ))}
        </select>
      </div>
      <canvas
        id="color-curve"
        ref={canvasRef}
        width={CURVE_PX}
        height={CURVE_PX}
        data-curve={`${family}.${name}`}
        aria-label={`${name} curve`}
        onPointerDown={(e) => {
          e.currentTarget.setPointerCapture(e.pointerId);
          const p = curvePoint(e);
          let index = pointNear(curve, p.x, p.y, CURVE_GRAB);
          drag.begin();
          if (index < 0) {
            const added = addCurvePoint(curve, p.x, p.y);
            index = added.index;
            if (index >= 0) drag.move(withCurve(drag.grade, family, name, added.curve), e.nativeEvent);
          }
          held.current = index;
        }}
        onPointerMove={(e) => {
          if (held.current < 0) return;
          const p = curvePoint(e);
          drag.move(withCurve(drag.grade, family, name, moveCurvePoint(curve, held.current, p.x, p.y)), e.nativeEvent);
        }}
        onPointerUp={() => {
          held.current = -1;
          void drag.release();
        }}
        onDoubleClick={(e) => {
          const p = curvePoint(e as unknown as ReactPointerEvent<HTMLCanvasElement>);
          const index = pointNear(curve, p.x, p.y, CURVE_GRAB);
          if (index > 0 && index < curve.points.length - 1) void drag.commit(withCurve(drag.grade, family, name, removeCurvePoint(curve, index)));
        }}
      />
      <button type="button" onClick={() => void drag.commit(withoutMembers(drag.grade, [family]))} disabled={!drag.grade[family]}>
        Reset {family === "rgb_curves" ? "RGB curves" : "hue/saturation curves"}
      </button>
      <span className="param">{names.length} curves · {curve.points.length} points</span>
    </div>
  );
}

const HSL_QUALIFIERS: readonly { path: string; label: string; max: number }[] = [
  { path: "hue.center", label: "Hue centre", max: 360 },
  { path: "hue.range", label: "Hue range", max: 360 },
  { path: "hue.feather", label: "Hue feather", max: 360 },
  { path: "saturation_range.center", label: "Saturation centre", max: 100 },
  { path: "saturation_range.range", label: "Saturation range", max: 100 },
  { path: "saturation_range.feather", label: "Saturation feather", max: 100 },
  { path: "luminance.center", label: "Luminance centre", max: 100 },
  { path: "luminance.range", label: "Luminance range", max: 100 },
  { path: "luminance.feather", label: "Luminance feather", max: 100 },
  { path: "denoise", label: "Denoise", max: 100 },
  { path: "blur", label: "Blur", max: 100 },
];
const HSL_CORRECTIONS: readonly { path: string; label: string; min: number; max: number }[] = [
  { path: "hue_shift", label: "Hue shift", min: -180, max: 180 },
  { path: "saturation", label: "Saturation", min: -100, max: 100 },
  { path: "lightness", label: "Lightness", min: -100, max: 100 },
];

function readPath(hsl: ReturnType<typeof hslOf>, path: string): number {
  const [head, field] = path.split(".");
  const v = (hsl as unknown as Record<string, unknown>)[head!];
  return field ? ((v as Record<string, number>)[field] ?? 0) : (v as number);
}

function HslPanel({ drag }: { drag: GradeDrag }) {
  const on = !!drag.grade.hsl_secondary;
  const hsl = hslOf(drag.grade);
  return (
    <div className="color-hsl">
      <label className="field">
        <span>HSL secondary</span>
        <input
          id="color-hsl-enabled"
          type="checkbox"
          checked={on}
          onChange={(e) => void drag.commit(e.target.checked ? { ...drag.grade, hsl_secondary: hsl } : withoutMembers(drag.grade, ["hsl_secondary"]))}
        />
      </label>
      {on && (
        <>
          {HSL_QUALIFIERS.map((q) => (
            <GradeSlider key={q.path} id={`color-hsl-${q.path.replace(".", "-")}`} label={q.label} min={0} max={q.max} step={1} value={readPath(hsl, q.path)} drag={drag} toGrade={(v) => withHsl(drag.grade, q.path, Number.isNaN(v) ? readPath(hsl, q.path) : v)} />
          ))}
          {HSL_CORRECTIONS.map((c) => (
            <GradeSlider key={c.path} id={`color-hsl-${c.path}`} label={c.label} min={c.min} max={c.max} step={1} value={readPath(hsl, c.path)} drag={drag} toGrade={(v) => withHsl(drag.grade, c.path, Number.isNaN(v) ? 0 : v)} />
          ))}
        </>
      )}
    </div>
  );
}

/** The input LUT: a `.cube` file picked, or one of a folder's, each checked before it is set. */
function LutPicker({ drag }: { drag: GradeDrag }) {
  const [folder, setFolder] = useState<LutFileInfo[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const current = typeof drag.grade.input_lut === "string" ? drag.grade.input_lut : "";
  const choose = async (path: string) => {
    try {
      const checked = await api.validateLutFile(path);
      setError(null);
      await drag.commit(withLut(drag.grade, checked.path));
    } catch (failure) {
      setError(describe(failure));
    }
  };
  return (
    <div className="color-lut">
      <label className="field">
        <span>Input LUT</span>
        <select id="color-lut" value={current} onChange={(e) => (e.target.value ? void choose(e.target.value) : void drag.commit(withLut(drag.grade, null)))}>
          <option value="">None</option>
          {current && !folder?.some((f) => f.path === current) && <option value={current}>{current.split("/").pop()}</option>}
          {folder?.map((f) => (
            <option key={f.path} value={f.path}>
              {f.title ?? f.path.split("/").pop()} ({f.lut_type.toUpperCase()} {f.size})
            </option>
          ))}
        </select>
      </label>
      <button
        type="button"
        id="color-lut-folder"
        onClick={async () => {
          try {
            const picked = await api.pickOpen({ title: "Folder of LUT files", directory: true });
            if (typeof picked !== "string") return;
            setFolder(await api.listLutFiles(picked));
            setError(null);
          } catch (failure) {
            setError(describe(failure));
          }
        }}
      >
        LUT folder…
      </button>
      <button
        type="button"
        onClick={async () => {
          const picked = await api.pickOpen({ title: "LUT file", filters: [{ name: "Cube LUT", extensions: ["cube"] }] }).catch(() => null);
          if (typeof picked === "string") await choose(picked);
        }}
      >
        LUT file…
      </button>
      {folder && folder.length === 0 && <p className="empty">No LUT files in that folder.</p>}
      <ErrorText message={error} id="color-lut-error" />
    </div>
  );
}

export function ColorPanel({ clip }: { clip: MediaClip }) {
  const drag = useGradeDrag(clip);
  const playhead = useEditor((s) => s.playhead);
  const fps = useEditor((s) => s.sequence?.fps ?? 30);
  const local = clipLocalTime(clip, playhead, fps);
  return (
    <fieldset className="color-panel" id="color-panel" aria-label="Colour" data-live-presented={drag.livePresented}>
      <legend>Colour</legend>
      {drag.liveReason && (
        <p className="param color-live-reason" id="color-live-reason">
          The monitor shows this once you let go ({drag.liveReason}).
        </p>
      )}
      <BasicSliders drag={drag} time={local} />
      <div className="color-wheels">
        {WHEELS.map((w) => (
          <Wheel key={w.key} wheelKey={w.key} label={w.label} drag={drag} />
        ))}
      </div>
      <CurveEditor drag={drag} />
      <HslPanel drag={drag} />
      <LutPicker drag={drag} />
    </fieldset>
  );
}
