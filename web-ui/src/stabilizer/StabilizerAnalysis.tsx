// The warp stabiliser effect's analysis in the inspector: its state and
// progress, and Analyse, Retry and Cancel.

import { useEffect } from "react";
import { ErrorText } from "../ui/ErrorText";
import { describeStatus, isActive, progressOf } from "./analysis";
import { stabilizerStore, useStabilizer } from "./useStabilizer";
import "./stabilizer.css";

export function StabilizerAnalysis({ effectId, enabled }: { effectId: string; enabled: boolean }) {
  const status = useStabilizer((s) => s.statuses[effectId] ?? null);
  const error = useStabilizer((s) => s.errors[effectId] ?? null);
  useEffect(() => stabilizerStore.getState().follow(effectId), [effectId]);
  const active = isActive(status);
  const progress = progressOf(status);
  const store = stabilizerStore.getState();
  return (
    <div className="stabilizer-analysis" data-effect-id={effectId} data-state={status?.state ?? "none"}>
      <progress className="stabilizer-progress" max={1} value={progress} aria-label="Stabiliser analysis" />
      <span className="stabilizer-status">{enabled ? describeStatus(status) : "Switched off"}</span>
      {!active && status?.state !== "ready" && (
        <button type="button" className="stabilizer-start" disabled={!enabled} onClick={() => void (status ? store.retry(effectId) : store.start(effectId))}>
          {status ? "Retry" : "Analyse"}
        </button>
      )}
      {active && (
        <button type="button" className="stabilizer-cancel" onClick={() => void store.cancel(effectId)}>Cancel</button>
      )}
      <ErrorText message={error} />
    </div>
  );
}
