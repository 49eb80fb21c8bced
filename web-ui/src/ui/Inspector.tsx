// The inspector of the selected clip: name and in/out, transform, opacity,
// blend, speed, volume, and its effects with their parameters and
// keyframes. Every field edits through the same edit commands as the
// timeline; a field shows the back end's value again after each answer.

import { useEffect, useRef, useState } from "react";
import { api } from "../api/commands";
import type { EditCommand } from "../api/editCommands.gen";
import { BLEND_MODES, type AnimatableValue, type MediaClip, type Sequence, type TextItem, type Time, type VideoEffectRecord } from "../api/records";
import { effectLabel, searchEffects } from "../effects/catalogue";
import { keyframeAt, withoutKeyframeAt } from "../effects/keyframes";
import { EFFECT_PREVIEW_SCALE, EffectPreviewer, effectPreviewTime, type EffectPreviewShown } from "../effects/preview";
import { acceptsParam, effectParam, paramLabel, paramStep, sliderRange } from "../effects/parameters";
import { findClip, isMediaClip } from "../timeline/edits";
import { clipLocalTime, parseTimecode, seconds, snapToFrame, subTime, timecode } from "../timeline/time";
import { editorStore, useEditor } from "../store/useEditor";
import { ColorPanel } from "./ColorPanel";
import { NumberField } from "./NumberField";
import { MaskPanel } from "./MaskPanel";
import { LoudnessPanel } from "./LoudnessPanel";
import { SpeedRampPanel } from "./SpeedRampPanel";
import { TransformPanel } from "./TransformPanel";
import { TextPanel } from "./TextPanel";
import { TransitionInspector } from "./Transitions";
import { OverlayPanel } from "./OverlayPanel";
import { GraphicPanel } from "./GraphicPanel";
import { isGraphicMedia } from "../graphics/structure";
import { ErrorText } from "./ErrorText";
import { Markers } from "./Markers";
import { StabilizerAnalysis } from "../stabilizer/StabilizerAnalysis";

function staticOf(value: AnimatableValue<number> | undefined, fallback: number): number {
  if (!value) return fallback;
  return value.type === "static" ? value.value : (value.keyframes[0]?.value ?? fallback);
}

function TimecodeField({ label, secs, fps, onCommit, id }: { label: string; secs: number; fps: number; onCommit: (s: number) => void; id?: string }) {
  const [text, setText] = useState(timecode(secs, fps));
  useEffect(() => setText(timecode(secs, fps)), [secs, fps]);
  const commit = () => {
    const v = parseTimecode(text, fps);
    if (v === null) {
      setText(timecode(secs, fps));
      return;
    }
    if (Math.abs(v - secs) > 1e-9) onCommit(v);
  };
  return (
    <label className="field">
      <span>{label}</span>
      <input id={id} className="timecode" value={text} onChange={(e) => setText(e.target.value)} onBlur={commit} onKeyDown={(e) => e.key === "Enter" && commit()} />
    </label>
  );
}

/**
 * The effect kinds by group. Pointing at a kind (or moving to it with the
 * keyboard) shows the clip with that effect in the picture above the list,
 * rendered by the back end from a copy; only a click adds the effect, as
 * one edit.
 */
function EffectBrowser({ clip, onPick }: { clip: MediaClip; onPick: (kind: string) => void }) {
  const [query, setQuery] = useState("");
  const [shown, setShown] = useState<EffectPreviewShown | null>(null);
  const previewer = useRef<EffectPreviewer | null>(null);
  const sequence = useEditor((s) => s.sequence);
  const playhead = useEditor((s) => s.playhead);
  useEffect(() => {
    const made = new EffectPreviewer((request) => api.renderEffectPreviewFrame(request), setShown);
    previewer.current = made;
    return () => {
      made.stop();
      previewer.current = null;
    };
  }, []);
  // An edit or another sequence: the kept looks no longer show it.
  useEffect(() => previewer.current?.forget(), [sequence]);
  const look = (kind: string | null) => {
    if (!sequence || !kind) {
      previewer.current?.want(null);
      return;
    }
    previewer.current?.want({ sequenceId: sequence.id, clipId: clip.id, effectType: kind, timeSecs: effectPreviewTime(clip, playhead), scale: EFFECT_PREVIEW_SCALE });
  };
  const groups = searchEffects(query);
  return (
    <div className="effect-browser" aria-label="Effect browser" onMouseLeave={() => look(null)}>
      <input aria-label="Find an effect" placeholder="Find an effect" value={query} onChange={(e) => setQuery(e.target.value)} />
      <figure id="effect-preview" className="effect-preview" data-kind={shown?.kind ?? ""} data-state={shown?.state ?? "none"}>
        {shown?.state === "shown" ? (
          <img id="effect-preview-picture" src={shown.url} alt={`The clip with ${effectLabel(shown.kind)}`} />
        ) : (
          <div className="effect-preview-empty">{shown?.state === "rendering" ? "Rendering…" : shown?.state === "failed" ? shown.message : "Point at an effect to see it on the clip."}</div>
        )}
        {/* Always there, so the list below never moves when a look begins. */}
        <figcaption>{shown ? effectLabel(shown.kind) : "\u00a0"}</figcaption>
      </figure>
      <div className="effect-list">
        {groups.length === 0 && <p className="empty">No effect is called that.</p>}
        {groups.map((g) => (
          <div key={g.name} className="effect-group">
            <span className="effect-group-name">{g.name}</span>
            {g.kinds.map((kind) => (
              <button type="button" key={kind} data-effect-kind={kind} onClick={() => onPick(kind)} onMouseEnter={() => look(kind)} onFocus={() => look(kind)}>
                {effectLabel(kind)}
              </button>
            ))}
          </div>
        ))}
      </div>
    </div>
  );
}

/** The keys a focused slider moves by; the editor's frame steps and jumps must not take them. */
const SLIDER_KEYS = new Set(["ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown", "Home", "End", "PageUp", "PageDown"]);

/** A parameter's value in its field: four decimals at most, without trailing zeros. */
function fieldText(value: number): string {
  return String(Number(value.toFixed(4)));
}

/** A typed value; an emptied field is no number, so it puts the value back rather than sending 0. */
function fieldNumber(text: string): number {
  return text.trim() === "" ? Number.NaN : Number(text);
}

/**
 * One number of an effect: its label and unit from the parameter table, a
 * slider over its range and a field for an exact value. The slider sends
 * its value once it is let go, so that one drag is one edit; a value the
 * render would refuse is not sent.
 */
function EffectParam({ clip, effect, name, value, local, edit }: { clip: MediaClip; effect: VideoEffectRecord; name: string; value: number; local: Time; edit: (c: EditCommand) => void }) {
  const kind = effect.params.effect_type;
  const spec = effectParam(kind, name);
  const slider = sliderRange(spec);
  const step = paramStep(spec);
  const [dragged, setDragged] = useState<number | null>(null);
  const [text, setText] = useState(fieldText(value));
  useEffect(() => setText(fieldText(value)), [value]);
  const animation = effect.animations?.[name];
  const keyed = animation?.type === "animated" ? animation : null;
  const hasKeyHere = keyed?.keyframes.some((k) => Math.abs(seconds(k.time) - seconds(local)) < 1e-9) ?? false;
  const animate = (next: AnimatableValue<number> | null) =>
    edit({ type: "SetVideoEffectParamAnimation", clip_id: clip.id, effect_id: effect.id, param_name: name, animation: next });
  const commit = (v: number) => {
    if (!acceptsParam(spec, v)) {
      setText(fieldText(value));
      return;
    }
    if (v === value) return;
    if (keyed) animate(keyframeAt(keyed, value, local, v));
    else edit({ type: "UpdateVideoEffect", clip_id: clip.id, effect_id: effect.id, params: { ...effect.params, [name]: v } });
  };
  const release = () => {
    if (dragged === null) return;
    setDragged(null);
    commit(dragged);
  };
  // A drag let go outside the slider still ends there.
  useEffect(() => {
    if (dragged === null) return;
    document.addEventListener("pointerup", release);
    return () => document.removeEventListener("pointerup", release);
  });
  const id = `effect-${effect.id}-${name}`;
  const shown = dragged ?? value;
  return (
    <div className="effect-param" data-param={name}>
      <label className="effect-param-label" htmlFor={id} title={name}>
        {spec.label}
      </label>
      {slider ? (
        <input
          type="range"
          className="effect-param-slider"
          aria-label={`${spec.label} slider`}
          min={slider[0]}
          max={slider[1]}
          step={step}
          value={Math.min(slider[1], Math.max(slider[0], shown))}
          onChange={(e) => {
            const v = Number(e.target.value);
            setDragged(v);
            setText(String(v));
          }}
          onPointerUp={release}
          onKeyDown={(e) => SLIDER_KEYS.has(e.key) && e.stopPropagation()}
          onKeyUp={release}
          onBlur={release}
        />
      ) : (
        <span />
      )}
      <span className="effect-param-value">
        <input
          id={id}
          type="number"
          step={step}
          min={Number.isFinite(spec.min) ? spec.min : undefined}
          max={Number.isFinite(spec.max) ? spec.max : undefined}
          value={text}
          onChange={(e) => setText(e.target.value)}
          onBlur={() => commit(fieldNumber(text))}
          onKeyDown={(e) => e.key === "Enter" && commit(fieldNumber(text))}
        />
        <span className="effect-param-unit">{spec.unit}</span>
      </span>
      <button
        type="button"
        className="keyframe-toggle"
        aria-pressed={hasKeyHere}
        title={hasKeyHere ? "Remove the keyframe at the playhead" : "Add a keyframe at the playhead"}
        onClick={() => animate(hasKeyHere && keyed ? withoutKeyframeAt(keyed, local, value) : keyframeAt(animation, value, local, value))}
      >
        ◆
      </button>
      {keyed && <span className="param effect-param-keys">{keyed.keyframes.length} keys</span>}
    </div>
  );
}

/** A colour or a switch of an effect, under its label; sent as soon as it changes. */
function EffectOtherParam({ clip, effect, name, value, edit }: { clip: MediaClip; effect: VideoEffectRecord; name: string; value: unknown; edit: (c: EditCommand) => void }) {
  const label = paramLabel(effect.params.effect_type, name);
  const send = (v: unknown) => edit({ type: "UpdateVideoEffect", clip_id: clip.id, effect_id: effect.id, params: { ...effect.params, [name]: v } });
  if (typeof value === "boolean") {
    return (
      <label className="field effect-param-other" data-param={name}>
        <span>{label}</span>
        <input type="checkbox" checked={value} onChange={(e) => send(e.target.checked)} />
      </label>
    );
  }
  if (typeof value === "string" && /^#[0-9a-fA-F]{6}$/.test(value)) {
    return (
      <label className="field effect-param-other" data-param={name}>
        <span>{label}</span>
        <input type="color" value={value.toLowerCase()} onChange={(e) => send(e.target.value.toUpperCase())} />
      </label>
    );
  }
  return (
    <span className="param" data-param={name}>
      {label}: {JSON.stringify(value)}
    </span>
  );
}

function Effects({ clip, edit }: { clip: MediaClip; edit: (c: EditCommand) => void }) {
  const [browsing, setBrowsing] = useState(false);
  const playhead = useEditor((s) => s.playhead);
  const fps = useEditor((s) => s.sequence?.fps ?? 30);
  const local = clipLocalTime(clip, playhead, fps);
  return (
    <fieldset className="effects">
      <legend>Effects</legend>
      {clip.effects.length === 0 && <p className="empty">No effects.</p>}
      {clip.effects.map((effect) => (
        <div key={effect.id} className="effect" data-effect-id={effect.id}>
          <label>
            <input type="checkbox" checked={effect.enabled !== false} onChange={(e) => edit({ type: "SetVideoEffectEnabled", clip_id: clip.id, effect_id: effect.id, enabled: e.target.checked })} />
            {effectLabel(effect.params.effect_type)}
          </label>
          <button type="button" onClick={() => edit({ type: "RemoveVideoEffect", clip_id: clip.id, effect_id: effect.id })}>Remove</button>
          {effect.params.effect_type === "WarpStabilizer" && <StabilizerAnalysis effectId={effect.id} enabled={effect.enabled !== false} />}
          {Object.entries(effect.params)
            .filter(([name]) => name !== "effect_type")
            .map(([name, value]) =>
              typeof value === "number" ? (
                <EffectParam key={name} clip={clip} effect={effect} name={name} value={value} local={local} edit={edit} />
              ) : (
                <EffectOtherParam key={name} clip={clip} effect={effect} name={name} value={value} edit={edit} />
              ),
            )}
        </div>
      ))}
      <button type="button" id="inspector-add-effect" aria-expanded={browsing} onClick={() => setBrowsing((b) => !b)}>
        {browsing ? "Close the effect list" : "Add effect…"}
      </button>
      {browsing && (
        <EffectBrowser
          clip={clip}
          onPick={(kind) => {
            edit({ type: "AddVideoEffect", clip_id: clip.id, effect_type: kind });
            setBrowsing(false);
          }}
        />
      )}
      <div className="keyframes">
        <span>Keyframe at the playhead:</span>
        <button type="button" onClick={() => edit({ type: "AddKeyframe", clip_id: clip.id, property: "Opacity", time: local, value: { kind: "Float", value: staticOf(clip.opacity, 1) } })}>Opacity</button>
        <button type="button" onClick={() => edit({ type: "AddKeyframe", clip_id: clip.id, property: "Volume", time: local, value: { kind: "Float", value: staticOf(clip.audio_volume, 1) } })}>Volume</button>
        {clip.opacity.type === "animated" && <span className="param">opacity keys: {clip.opacity.keyframes.length}</span>}
      </div>
    </fieldset>
  );
}

function ClipInspector({ sequence, clipId }: { sequence: Sequence; clipId: string }) {
  const found = findClip(sequence, clipId);
  const names = useEditor((s) => s.media);
  if (!found) return null;
  const { clip } = found;
  const fps = sequence.fps || 30;
  const edit = (command: EditCommand) => void editorStore.getState().applyEdit(command, "inspector");
  const item = isMediaClip(clip) ? names.find((m) => m.id === clip.media_ref) : undefined;
  const name = isMediaClip(clip) ? (item?.file_name ?? "Media") : clip.type;
  const inS = seconds(clip.timeline_in);
  const outS = seconds(clip.timeline_out);
  return (
    <div className="inspector-clip" data-clip-id={clip.id}>
      <p className="inspector-name">{name}</p>
      <TimecodeField id="inspector-in" label="In" secs={inS} fps={fps} onCommit={(s) => s < outS && edit({ type: "TrimClipStart", clip_id: clip.id, new_timeline_in: snapToFrame(s, fps), new_source_in: isMediaClip(clip) ? snapToFrame(Math.max(0, seconds(clip.source_in) + s - inS), fps) : snapToFrame(s, fps) })} />
      <TimecodeField id="inspector-out" label="Out" secs={outS} fps={fps} onCommit={(s) => s > inS && edit({ type: "TrimClipEnd", clip_id: clip.id, new_timeline_out: snapToFrame(s, fps), new_source_out: isMediaClip(clip) ? snapToFrame(seconds(clip.source_out) + s - outS, fps) : snapToFrame(s, fps) })} />
      <p className="param">Duration {timecode(seconds(subTime(clip.timeline_out, clip.timeline_in)), fps)}</p>
      {isMediaClip(clip) && (
        <>
          <TransformPanel clip={clip} frame={{ width: sequence.width, height: sequence.height }} edit={edit} />
          <NumberField id="inspector-opacity" label="Opacity" value={staticOf(clip.opacity, 1)} step={0.05} min={0} max={1} onCommit={(v) => edit({ type: "SetClipOpacity", clip_id: clip.id, value: { type: "static", value: v } })} />
          <label className="field">
            <span>Blend</span>
            <select value={clip.blend_mode ?? "Normal"} onChange={(e) => edit({ type: "SetBlendMode", clip_id: clip.id, blend_mode: e.target.value })}>
              {BLEND_MODES.map((m) => (
                <option key={m} value={m}>{m}</option>
              ))}
            </select>
          </label>
          <NumberField id="inspector-speed" label="Speed" value={staticOf(clip.speed, 1)} step={0.1} min={0.01} max={100} onCommit={(v) => edit({ type: "SetClipSpeed", clip_id: clip.id, speed: { type: "static", value: v }, ripple: false })} />
          <NumberField id="inspector-volume" label="Volume" value={staticOf(clip.audio_volume, 1)} step={0.05} min={0} max={4} onCommit={(v) => edit({ type: "SetClipVolume", clip_id: clip.id, value: { type: "static", value: v } })} />
          <label className="field">
            <span>Enabled</span>
            <input type="checkbox" checked={clip.is_enabled} onChange={(e) => edit({ type: "SetClipEnabled", clip_id: clip.id, enabled: e.target.checked })} />
          </label>
          <Effects clip={clip} edit={edit} />
          <MaskPanel clip={clip} edit={edit} />
          <ColorPanel clip={clip} />
          <SpeedRampPanel clip={clip} edit={edit} />
          {isGraphicMedia(item) && <GraphicPanel clip={clip} />}
          {found?.track.track_type === "video" && <OverlayPanel clip={clip} />}
          {item?.media_info.has_audio && <LoudnessPanel clip={clip} />}
        </>
      )}
      {clip.type === "text" && <TextPanel clip={clip as TextItem} edit={edit} />}
    </div>
  );
}

export function Inspector() {
  const sequence = useEditor((s) => s.sequence);
  const selection = useEditor((s) => s.selection);
  const transition = useEditor((s) => s.transitionSelection);
  const error = useEditor((s) => s.errors.inspector);
  return (
    <section className="inspector" aria-label="Inspector">
      <header className="panel-header">
        <h2>Inspector</h2>
      </header>
      <ErrorText message={error} id="inspector-error" />
      {sequence && selection.length === 1 ? (
        <ClipInspector key={selection[0]} sequence={sequence} clipId={selection[0]!} />
      ) : transition ? (
        <TransitionInspector />
      ) : (
        <>
          <p className="empty">{selection.length > 1 ? `${selection.length} clips selected` : "Select a clip."}</p>
          <h3>Markers</h3>
          <Markers />
        </>
      )}
    </section>
  );
}
