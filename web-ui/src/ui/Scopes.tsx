// The video scopes of the Program picture: waveform, RGB parade,
// vectorscope and histogram, drawn in the page from the pictures the back
// end answers at a bounded rate while the playhead moves (scrubbing or
// playing). The picture is the monitor's (after the grade, or before it),
// or the sequence's own frame as a scrub renders it.

import { useEffect, useRef, useState } from "react";
import { api } from "../api/commands";
import { useEditor } from "../store/useEditor";
import { density, histogram, parade, vectorscope, waveform, type LevelGrid, type ScopeFrame } from "../scopes/analysis";
import { ScopeFeed, type ScopeInput } from "../scopes/feed";

export type ScopeKind = "waveform" | "parade" | "vectorscope" | "histogram";
const KINDS: { kind: ScopeKind; label: string }[] = [
  { kind: "waveform", label: "Waveform" },
  { kind: "parade", label: "RGB parade" },
  { kind: "vectorscope", label: "Vectorscope" },
  { kind: "histogram", label: "Histogram" },
];
const INPUTS: { input: ScopeInput; label: string }[] = [
  { input: "monitor", label: "Program (graded)" },
  { input: "pregrade", label: "Program before the grade" },
  { input: "sequence", label: "Sequence frame" },
];

/** The pictures asked for are a quarter of the sequence's size: plenty to count. */
const SCOPE_SCALE = 0.25;
const COLUMNS = 256;
const VECTOR_SIZE = 256;

function drawGrid(image: ImageData, grid: LevelGrid, offsetX: number, tint: [number, number, number]) {
  let max = 0;
  for (const n of grid.counts) max = Math.max(max, n);
  for (let c = 0; c < grid.columns; c++) {
    for (let level = 0; level < 256; level++) {
      const v = density(grid.counts[c * 256 + level]!, max);
      if (v === 0) continue;
      const i = ((255 - level) * image.width + offsetX + c) * 4;
      image.data[i] = tint[0] * v;
      image.data[i + 1] = tint[1] * v;
      image.data[i + 2] = tint[2] * v;
      image.data[i + 3] = 255;
    }
  }
}

/** Draws one scope of the picture onto the canvas; answers a number that changes with what was drawn. */
function draw(canvas: HTMLCanvasElement, kind: ScopeKind, frame: ScopeFrame): number {
  const ctx = canvas.getContext("2d");
  if (!ctx) return 0;
  let signature = 0;
  if (kind === "histogram") {
    canvas.width = 256;
    canvas.height = 128;
    ctx.fillStyle = "#000";
    ctx.fillRect(0, 0, 256, 128);
    const h = histogram(frame);
    const channels: [Uint32Array, string][] = [
      [h.r, "rgba(255,64,64,0.8)"],
      [h.g, "rgba(64,255,64,0.8)"],
      [h.b, "rgba(64,128,255,0.8)"],
      [h.y, "rgba(255,255,255,0.9)"],
    ];
    for (const [bins, colour] of channels) {
      const max = Math.max(1, ...bins);
      ctx.strokeStyle = colour;
      ctx.beginPath();
      bins.forEach((n, x) => {
        const y = 127 - (n / max) * 127;
        if (x === 0) ctx.moveTo(x, y);
        else ctx.lineTo(x, y);
      });
      ctx.stroke();
    }
    h.y.forEach((n, level) => (signature += n * level));
    return signature;
  }
  if (kind === "vectorscope") {
    canvas.width = VECTOR_SIZE;
    canvas.height = VECTOR_SIZE;
    const image = ctx.createImageData(VECTOR_SIZE, VECTOR_SIZE);
    const counts = vectorscope(frame, VECTOR_SIZE);
    let max = 0;
    for (const n of counts) max = Math.max(max, n);
    counts.forEach((n, i) => {
      const v = density(n, max);
      signature += n * (i % 997);
      if (v === 0) return;
      image.data.set([120 * v, 255 * v, 120 * v, 255], i * 4);
    });
    ctx.putImageData(image, 0, 0);
    // The graticule: the centre cross and the edge of the chroma plane.
    ctx.strokeStyle = "rgba(255,255,255,0.25)";
    ctx.beginPath();
    ctx.arc(VECTOR_SIZE / 2, VECTOR_SIZE / 2, VECTOR_SIZE / 2 - 1, 0, Math.PI * 2);
    ctx.moveTo(VECTOR_SIZE / 2, 0);
    ctx.lineTo(VECTOR_SIZE / 2, VECTOR_SIZE);
    ctx.moveTo(0, VECTOR_SIZE / 2);
    ctx.lineTo(VECTOR_SIZE, VECTOR_SIZE / 2);
    ctx.stroke();
    return signature;
  }
  const grids: [LevelGrid, [number, number, number]][] =
    kind === "waveform"
      ? [[waveform(frame, COLUMNS), [160, 255, 160]]]
      : parade(frame, Math.floor(COLUMNS / 3)).map((g, i) => [g, i === 0 ? [255, 80, 80] : i === 1 ? [80, 255, 80] : [90, 140, 255]] as [LevelGrid, [number, number, number]]);
  const width = grids.reduce((w, [g]) => w + g.columns, 0);
  canvas.width = width;
  canvas.height = 256;
  const image = ctx.createImageData(width, 256);
  let x = 0;
  for (const [grid, tint] of grids) {
    drawGrid(image, grid, x, tint);
    x += grid.columns;
    grid.counts.forEach((n, i) => (signature += n * (i % 256)));
  }
  ctx.putImageData(image, 0, 0);
  return signature;
}

export function Scopes() {
  const sequenceId = useEditor((s) => s.sequence?.id ?? null);
  const playhead = useEditor((s) => s.playhead);
  const [kind, setKind] = useState<ScopeKind>("waveform");
  const [input, setInput] = useState<ScopeInput>("monitor");
  const [frame, setFrame] = useState<ScopeFrame | null>(null);
  const [stats, setStats] = useState({ received: 0, signature: 0, error: null as string | null });
  const canvas = useRef<HTMLCanvasElement>(null);
  const feed = useRef<ScopeFeed | null>(null);

  useEffect(() => {
    if (!sequenceId) return;
    void Promise.resolve(api.setProgramScopeCaptureEnabled(true)).catch(() => undefined);
    const f = new ScopeFeed(
      { monitorFrame: (t, pre) => api.scrubScopeAvFrame(t, SCOPE_SCALE, pre), sequenceFrame: (t) => api.scrubScopeFrame(sequenceId, t, SCOPE_SCALE) },
      (picture) => setFrame(picture),
    );
    feed.current = f;
    return () => {
      f.stop();
      feed.current = null;
      void Promise.resolve(api.setProgramScopeCaptureEnabled(false)).catch(() => undefined);
    };
  }, [sequenceId]);

  // Scrubbing and playing both move the playhead: each move asks, the feed keeps the rate.
  useEffect(() => feed.current?.want(playhead, input), [playhead, input, sequenceId]);

  useEffect(() => {
    if (!frame || !canvas.current) return;
    const signature = draw(canvas.current, kind, frame);
    setStats((s) => ({ received: s.received + 1, signature, error: feed.current?.lastError ?? null }));
  }, [frame, kind]);

  return (
    <section className="scopes" id="scopes" aria-label="Scopes" data-received={stats.received} data-signature={stats.signature} data-time={frame?.timeSecs ?? ""}>
      <header className="panel-header">
        <h2>Scopes</h2>
        <select id="scopes-kind" aria-label="Scope" value={kind} onChange={(e) => setKind(e.target.value as ScopeKind)}>
          {KINDS.map((k) => (
            <option key={k.kind} value={k.kind}>
              {k.label}
            </option>
          ))}
        </select>
        <select id="scopes-input" aria-label="Picture" value={input} onChange={(e) => setInput(e.target.value as ScopeInput)}>
          {INPUTS.map((i) => (
            <option key={i.input} value={i.input}>
              {i.label}
            </option>
          ))}
        </select>
      </header>
      <canvas ref={canvas} className="scope-canvas" id="scope-canvas" />
      {!frame && <p className="empty">Move the playhead to measure the picture.</p>}
    </section>
  );
}
