// The selected clip's loudness: measured once over its source range, or
// followed live while the loudness stream analyses the range (momentary,
// short-term and integrated loudness, the loudest moment and the peak).

import { useEffect, useState } from "react";
import { api } from "../api/commands";
import type { MediaClip } from "../api/records";
import { EMPTY_METER, formatLoudness, isLoudnessSample, withSample, type LoudnessMeasurement, type LoudnessMeter } from "../audio/loudness";
import { listen } from "../ipc";
import { seconds } from "../timeline/time";
import { ErrorText } from "./ErrorText";

function describe(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

export function LoudnessPanel({ clip }: { clip: MediaClip }) {
  const [measured, setMeasured] = useState<LoudnessMeasurement | null>(null);
  const [measuring, setMeasuring] = useState(false);
  const [streaming, setStreaming] = useState(false);
  const [meter, setMeter] = useState<LoudnessMeter>(EMPTY_METER);
  const [error, setError] = useState<string | null>(null);
  const range = [seconds(clip.source_in), seconds(clip.source_out)] as const;

  // Another clip: the last one's readings and stream are not this one's.
  useEffect(() => {
    setMeasured(null);
    setMeter(EMPTY_METER);
    return () => void Promise.resolve(api.stopLoudnessStream()).catch(() => undefined);
  }, [clip.id]);
  useEffect(() => {
    if (!streaming) return;
    return listen("loudness:update", (payload) => {
      if (isLoudnessSample(payload)) setMeter((m) => withSample(m, payload));
    });
  }, [streaming]);

  const measure = async () => {
    setMeasuring(true);
    setMeasured(null);
    try {
      setMeasured(await api.measureClipLoudness(clip.media_ref, range[0], range[1]));
      setError(null);
    } catch (failure) {
      setError(describe(failure));
    } finally {
      setMeasuring(false);
    }
  };
  const toggleStream = async () => {
    try {
      if (streaming) {
        await api.stopLoudnessStream();
        setStreaming(false);
      } else {
        setMeter(EMPTY_METER);
        setStreaming(true);
        await api.startLoudnessStream(clip.media_ref, range[0], range[1]);
      }
      setError(null);
    } catch (failure) {
      setStreaming(false);
      setError(describe(failure));
    }
  };
  const latest = meter.latest;
  return (
    <fieldset className="loudness-panel" id="loudness-panel" data-samples={meter.samples}>
      <legend>Loudness</legend>
      <button type="button" id="loudness-measure" disabled={measuring} onClick={() => void measure()}>
        {measuring ? "Measuring…" : "Measure"}
      </button>
      {measured && (
        <p className="param" id="loudness-measured" data-integrated={measured.integrated_lufs ?? ""}>
          {formatLoudness(measured.integrated_lufs, "LUFS")} integrated · peak {formatLoudness(measured.true_peak_dbfs, "dBTP")} · range {formatLoudness(measured.lra, "LU")}
        </p>
      )}
      <button type="button" id="loudness-stream" aria-pressed={streaming} onClick={() => void toggleStream()}>
        {streaming ? "Stop meter" : "Live meter"}
      </button>
      {(streaming || latest) && (
        <p className="param" id="loudness-live">
          {latest ? `${latest.t.toFixed(1)} s: ` : ""}momentary {formatLoudness(latest?.lufs_m, "LUFS")} · short-term {formatLoudness(latest?.lufs_s, "LUFS")} · integrated {formatLoudness(latest?.lufs_i, "LUFS")} · loudest{" "}
          {formatLoudness(meter.maxMomentary, "LUFS")} · peak {formatLoudness(meter.maxPeak, "dBTP")}
        </p>
      )}
      <ErrorText message={error} id="loudness-error" />
    </fieldset>
  );
}
