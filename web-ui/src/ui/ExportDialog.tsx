// The export dialog: the settings record of one job over the open sequence,
// its output file, and the queue it goes into. The back end's refusal of a
// job (its validation message) is shown under the form as it stands; its
// warning about a queued job (media that will export as black) is shown
// before the job renders, and the person either exports anyway or takes the
// job out of the queue again.

import { useState } from "react";
import { api } from "../api/commands";
import {
  AUDIO_CODECS,
  CAPTION_MODES,
  CONTAINER,
  defaultExportSettings,
  type ExportSettings,
  LOUDNESS_TARGETS,
  outputPathFor,
  VIDEO_CODECS,
  withRange,
  type ExportRange,
} from "../export/settings";
import { queueStore } from "../export/useQueue";
import { projectRoot } from "../store/editorStore";
import { useEditor } from "../store/useEditor";
import { ErrorText } from "./ErrorText";

function NumberField({ label, id, value, onChange, step = 1 }: { label: string; id: string; value: number; onChange: (v: number) => void; step?: number }) {
  return (
    <label>
      {label}
      <input id={id} type="number" step={step} value={Number.isFinite(value) ? value : ""} onChange={(e) => onChange(e.target.valueAsNumber)} />
    </label>
  );
}

export function ExportDialog({ onClose }: { onClose: () => void }) {
  const sequence = useEditor((s) => s.sequence);
  const project = useEditor((s) => s.project);
  const inPoint = useEditor((s) => s.inPoint);
  const outPoint = useEditor((s) => s.outPoint);
  const [settings, setSettings] = useState<ExportSettings>(() => defaultExportSettings(sequence ?? { width: 1920, height: 1080, fps: 30 }));
  const [range, setRange] = useState<ExportRange["type"]>(inPoint !== null || outPoint !== null ? "in_out" : "full_sequence");
  const root = projectRoot(project);
  const [output, setOutput] = useState(() => `${root ?? ""}/${sequence?.name ?? "Export"}.${CONTAINER.H264}`);
  const [overwrite, setOverwrite] = useState(false);
  const [refusal, setRefusal] = useState<string | null>(null);
  const [warned, setWarned] = useState<{ itemId: string; text: string } | null>(null);
  const [busy, setBusy] = useState(false);
  if (!sequence) return null;

  const change = (patch: Partial<ExportSettings>) => setSettings((s) => ({ ...s, ...patch }));
  const chooseCodec = (codec: ExportSettings["video_codec"]) => {
    change({ video_codec: codec, ...(codec === "ProRes" || codec === "DnxHR" ? { audio_codec: "Wav" as const } : {}) });
    setOutput((o) => outputPathFor(o, codec));
  };
  const browse = async () => {
    const picked = await api.pickSave({ title: "Export to", defaultPath: output }).catch(() => null);
    if (picked) setOutput(outputPathFor(picked, settings.video_codec));
  };
  const done = () => {
    onClose();
    // The job's progress shows in the render queue: bring it into view.
    document.querySelector(".render-queue")?.scrollIntoView({ block: "nearest", behavior: "smooth" });
  };
  const queue = async () => {
    if (warned) {
      queueStore.getState().start();
      done();
      return;
    }
    setBusy(true);
    const job = withRange(settings, range, { inPoint, outPoint });
    const queued = await queueStore.getState().enqueue(sequence.id, output, job, overwrite);
    setBusy(false);
    if ("refused" in queued) setRefusal(queued.refused);
    else if (queued.warning !== null) {
      setRefusal(null);
      setWarned({ itemId: queued.itemId, text: queued.warning });
    } else done();
  };
  const withdraw = async () => {
    if (!warned) return;
    setBusy(true);
    await queueStore.getState().remove(warned.itemId);
    setBusy(false);
    setWarned(null);
  };

  return (
    <div className="dialog-backdrop" role="presentation">
      <form
        className="dialog export-dialog"
        aria-label="Export"
        onSubmit={(e) => {
          e.preventDefault();
          void queue();
        }}
      >
        <h2>Export “{sequence.name}”</h2>
        {/* The warned job is already queued with these settings: they stay as
            they are until it is exported or taken out again. */}
        <fieldset id="export-fields" disabled={warned !== null} style={{ display: "contents" }}>
        <label>
          Format
          <select id="export-codec" value={settings.video_codec} onChange={(e) => chooseCodec(e.target.value as ExportSettings["video_codec"])}>
            {VIDEO_CODECS.map((c) => (
              <option key={c.value} value={c.value}>{c.label}</option>
            ))}
          </select>
        </label>
        <div className="row">
          <NumberField label="Width" id="export-width" value={settings.width} onChange={(width) => change({ width })} />
          <NumberField label="Height" id="export-height" value={settings.height} onChange={(height) => change({ height })} />
          <NumberField label="Frame rate" id="export-fps" value={settings.fps} step={0.001} onChange={(fps) => change({ fps })} />
        </div>
        {(settings.video_codec === "H264" || settings.video_codec === "H265") && (
          <div className="row">
            <label>
              Quality
              <select id="export-quality" value={settings.quality_mode} onChange={(e) => change({ quality_mode: e.target.value as ExportSettings["quality_mode"] })}>
                <option value="crf">Constant quality</option>
                <option value="bitrate">Bitrate</option>
              </select>
            </label>
            {settings.quality_mode === "crf" ? (
              <NumberField label="CRF" id="export-crf" value={settings.crf} onChange={(crf) => change({ crf })} />
            ) : (
              <NumberField label="kbit/s" id="export-bitrate" value={settings.video_bitrate_kbps} onChange={(video_bitrate_kbps) => change({ video_bitrate_kbps })} />
            )}
          </div>
        )}
        <div className="row">
          <label>
            Sound
            <select id="export-audio" value={settings.audio_codec} onChange={(e) => change({ audio_codec: e.target.value as ExportSettings["audio_codec"] })}>
              {AUDIO_CODECS.map((c) => (
                <option key={c.value} value={c.value}>{c.label}</option>
              ))}
            </select>
          </label>
          <label>
            Loudness
            <select
              id="export-loudness"
              value={settings.loudness.target ?? ""}
              onChange={(e) => change({ loudness: e.target.value ? { target: e.target.value } : {} })}
            >
              {LOUDNESS_TARGETS.map((t) => (
                <option key={t.value} value={t.value}>{t.label}</option>
              ))}
            </select>
          </label>
        </div>
        <div className="row">
          <label>
            Range
            <select id="export-range" value={range} onChange={(e) => setRange(e.target.value as ExportRange["type"])}>
              <option value="full_sequence">Whole sequence</option>
              <option value="in_out">In to out</option>
            </select>
          </label>
          <label>
            Captions
            <select
              id="export-captions"
              value={settings.subtitles.mode}
              onChange={(e) => change({ subtitles: { ...settings.subtitles, mode: e.target.value as ExportSettings["subtitles"]["mode"] } })}
            >
              {CAPTION_MODES.map((m) => (
                <option key={m.value} value={m.value}>{m.label}</option>
              ))}
            </select>
          </label>
          {settings.subtitles.mode === "sidecar" && (
            <label>
              File
              <select
                id="export-caption-format"
                value={settings.subtitles.format}
                onChange={(e) => change({ subtitles: { ...settings.subtitles, format: e.target.value as ExportSettings["subtitles"]["format"] } })}
              >
                {(["srt", "vtt", "ass", "sbv"] as const).map((f) => (
                  <option key={f} value={f}>{f.toUpperCase()}</option>
                ))}
              </select>
            </label>
          )}
        </div>
        <div className="row">
          <label className="grow">
            Output
            <input id="export-output" value={output} onChange={(e) => setOutput(e.target.value)} />
          </label>
          <button type="button" onClick={() => void browse()}>Browse…</button>
        </div>
        <label className="check">
          <input id="export-overwrite" type="checkbox" checked={overwrite} onChange={(e) => setOverwrite(e.target.checked)} />
          Replace a file already there
        </label>
        </fieldset>
        <ErrorText message={refusal} id="export-error" />
        {warned && (
          <p className="notice export-warning" id="export-warning" role="alert">
            {warned.text}
          </p>
        )}
        <footer>
          {warned ? (
            <button type="button" id="export-withdraw" disabled={busy} onClick={() => void withdraw()}>
              Don’t export
            </button>
          ) : (
            <button type="button" onClick={onClose}>Cancel</button>
          )}
          <button type="submit" id="export-queue" disabled={busy}>{warned ? "Export anyway" : "Export"}</button>
        </footer>
      </form>
    </div>
  );
}
