// The selected clip's speed ramp: speeds keyed at points of its source,
// added at the playhead, changed or taken away in a draft; while the draft
// differs from the clip's ramp the inspector shows how long the clip would
// last under it, and Apply sends the whole ramp as one edit.

import { useEffect, useState } from "react";
import { api } from "../api/commands";
import type { EditCommand } from "../api/editCommands.gen";
import type { MediaClip } from "../api/records";
import { useEditor } from "../store/useEditor";
import { rampOf, setSpeedRamp, sourceTimeAt, withoutRampPoint, withRampPoint, type RampPoint } from "../timeline/speedRamp";
import { makeTime, seconds } from "../timeline/time";
import { NumberField } from "./NumberField";

export function SpeedRampPanel({ clip, edit }: { clip: MediaClip; edit: (c: EditCommand) => void }) {
  const sequenceId = useEditor((s) => s.sequence?.id ?? null);
  const playhead = useEditor((s) => s.playhead);
  const stored = rampOf(clip);
  const storedKey = JSON.stringify(stored);
  const [draft, setDraft] = useState<RampPoint[]>(stored);
  const [duration, setDuration] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => setDraft(rampOf(clip)), [clip.id, storedKey]);
  const changed = JSON.stringify(draft) !== storedKey;

  // The length under the draft, asked again as it changes.
  const draftKey = JSON.stringify(draft);
  useEffect(() => {
    if (!sequenceId || !changed) {
      setDuration(null);
      return;
    }
    let current = true;
    void api.previewSpeedRampDuration(sequenceId, clip.id, JSON.parse(draftKey)).then(
      (t) => current && (setDuration(seconds(t)), setError(null)),
      (f) => current && (setDuration(null), setError(f instanceof Error ? f.message : String(f))),
    );
    return () => {
      current = false;
    };
  }, [sequenceId, clip.id, draftKey, changed]);

  const addHere = () => {
    const at = sourceTimeAt(clip, playhead);
    // On a millisecond grid: the ramp's times are the source's, not the sequence's frames.
    setDraft(withRampPoint(draft, makeTime(Math.round(at * 1000), 1000), 1));
  };
  return (
    <fieldset className="speed-ramp" id="speed-ramp" data-points={stored.length}>
      <legend>Speed ramp</legend>
      {draft.length === 0 && <p className="empty">Plays at its clip speed.</p>}
      {draft.map((p, i) => (
        <div className="ramp-point" key={`${seconds(p.time)}`}>
          <span>at {seconds(p.time).toFixed(3)} s</span>
          <NumberField id={`speed-ramp-${i}-speed`} label="Speed ×" value={p.value} step={0.1} min={0.01} max={100} onCommit={(v) => setDraft(withRampPoint(draft, p.time, v))} />
          <button type="button" onClick={() => setDraft(withoutRampPoint(draft, i))}>
            Remove
          </button>
        </div>
      ))}
      <button type="button" id="speed-ramp-add" onClick={addHere}>
        + Point at the playhead
      </button>
      {changed && (
        <>
          <p className="param" id="speed-ramp-duration">
            {duration !== null ? `Lasts ${duration.toFixed(2)} s with this ramp (now ${(seconds(clip.timeline_out) - seconds(clip.timeline_in)).toFixed(2)} s)` : (error ?? "Working out the length…")}
          </p>
          <button type="button" id="speed-ramp-apply" onClick={() => edit(setSpeedRamp(clip.id, draft))}>
            Apply
          </button>
          <button type="button" id="speed-ramp-revert" onClick={() => setDraft(stored)}>
            Revert
          </button>
        </>
      )}
    </fieldset>
  );
}
