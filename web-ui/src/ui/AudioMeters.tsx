// The program audio meters beside the timeline: the left and right levels
// of what the Program monitor plays, as the back end measures them on the
// program output (RMS as the bar, the peak as a line above it), falling to
// silence once playback stops sending them.

import { useEffect, useState } from "react";
import { listen } from "../ipc";
import { formatDb, levelsOf, meterFill, meterZone, STALE_MS, type ProgramAudioLevels } from "./audioMeter";

const SILENCE: ProgramAudioLevels = { leftPeakDb: null, rightPeakDb: null, leftRmsDb: null, rightRmsDb: null };

function Bar({ channel, peak, rms }: { channel: string; peak: number | null; rms: number | null }) {
  return (
    <div className={`meter-bar meter-${meterZone(peak)}`} data-channel={channel} title={`${channel}: peak ${formatDb(peak)} dB, RMS ${formatDb(rms)} dB`}>
      <div className="meter-cover" style={{ height: `${(1 - meterFill(rms)) * 100}%` }} />
      <div className="meter-peak" style={{ bottom: `${meterFill(peak) * 100}%` }} />
    </div>
  );
}

export function AudioMeters() {
  const [levels, setLevels] = useState<ProgramAudioLevels>(SILENCE);
  const [unavailable, setUnavailable] = useState(false);
  useEffect(() => {
    let last = 0;
    const silence = () => {
      last = 0;
      setLevels(SILENCE);
    };
    const stops = [
      listen("program-playback:position", (payload) => {
        const read = levelsOf(payload);
        setUnavailable((payload as { audioUnavailable?: unknown } | null)?.audioUnavailable === true);
        if (!read) return;
        last = performance.now();
        setLevels(read);
      }),
      listen("program-playback:ended", silence),
      listen("program-playback:died", silence),
    ];
    const watch = window.setInterval(() => {
      if (last && performance.now() - last > STALE_MS) silence();
    }, 100);
    return () => {
      stops.forEach((stop) => stop());
      window.clearInterval(watch);
    };
  }, []);
  const loudest = Math.max(levels.leftPeakDb ?? -Infinity, levels.rightPeakDb ?? -Infinity);
  return (
    <section
      className="meters"
      aria-label="Audio meters"
      id="audio-meters"
      data-left-peak-db={levels.leftPeakDb ?? ""}
      data-right-peak-db={levels.rightPeakDb ?? ""}
      data-left-rms-db={levels.leftRmsDb ?? ""}
      data-right-rms-db={levels.rightRmsDb ?? ""}
    >
      <div className="meter-bars">
        <Bar channel="L" peak={levels.leftPeakDb} rms={levels.leftRmsDb} />
        <Bar channel="R" peak={levels.rightPeakDb} rms={levels.rightRmsDb} />
      </div>
      <span className="meter-readout" id="audio-meter-readout">{unavailable ? "no audio" : formatDb(Number.isFinite(loudest) ? loudest : null)}</span>
    </section>
  );
}
