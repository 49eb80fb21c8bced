// What the end-to-end test and the page benchmarks read of the page: the
// store's state and where a clip is drawn, so that a driver can point at
// it as a person would. Nothing here changes the project but what a file
// dialog's pick would hand to the page's own import.

import { commands } from "./api/commands.gen";
import { showStagedRemovals } from "./agent/stagedRemovals";
import { exportCaptionPath, exportSrtPath, importCaptionPath, importSrtPath } from "./captions/transfer";
import type { ClipItem } from "./api/records";
import { drawTimeline, mediaNameMap } from "./timeline/draw";
import { RULER_HEIGHT, timeToX, trackRows, type Viewport } from "./timeline/geometry";
import { monitors, transport } from "./monitors/useMonitors";
import { ClipArt, decodePng, STRIP_CELL_WIDTH, STRIP_COUNT } from "./timeline/clipArt";
import { editorStore } from "./store/useEditor";
import { olderStore } from "./projectsManage/OlderProjects";
import { exchangeWith } from "./interchange/InterchangeMenu";
import { interchangeStore } from "./interchange/useInterchange";
import type { InterchangeDirection, InterchangeFormat } from "./interchange/interchange";
import { binStore } from "./bins/useBins";
import { timelineTextStore } from "./timelineText/useTimelineText";
import { proxyStore } from "./proxies/useProxies";
import { stabilizerStore } from "./stabilizer/useStabilizer";
import { seconds } from "./timeline/time";
import { transitionBox, transitionSpans } from "./timeline/transitions";
import { withWheel, type Grade } from "./color/grade";
import type { ColorBaseline, ColorGradeShown } from "./color/livePreview";

declare global {
  interface Window {
    __tavikPage?: typeof automation;
  }
}

function canvasPoint(secs: number, trackId: string, atTop = false): { x: number; y: number } | null {
  const { sequence, viewport } = editorStore.getState();
  const canvas = document.getElementById("timeline-canvas");
  if (!sequence || !canvas) return null;
  const row = trackRows(sequence).find((r) => r.track.id === trackId);
  if (!row) return null;
  const rect = canvas.getBoundingClientRect();
  const rulerTop = document.querySelector(".timeline-body")?.scrollTop ?? 0;
  return { x: rect.left + timeToX(secs, viewport), y: rect.top + (atTop ? rulerTop + RULER_HEIGHT / 2 : row.top + row.height / 2) };
}

/** A synthetic sequence of `count` clips on two tracks, for drawing benchmarks. */
function syntheticClips(count: number, track: string): ClipItem[] {
  const clips: ClipItem[] = [];
  for (let i = 0; i < count; i++) {
    clips.push({
      type: "media",
      id: `${track}-${i}`,
      track_id: track,
      media_ref: "bench",
      timeline_in: { num: i * 2, den: 1 },
      timeline_out: { num: i * 2 + 1, den: 1 },
      source_in: { num: 0, den: 1 },
      source_out: { num: 1, den: 1 },
      speed: { type: "static", value: 1 },
      reverse: false,
      opacity: { type: "static", value: 1 },
      audio_volume: { type: "static", value: 1 },
      spatial: {},
      is_enabled: true,
      linked_clip_id: null,
      is_linked: false,
      effects: [],
      label_color: null,
    });
  }
  return clips;
}

function nextPaint(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve())));
}

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/**
 * Scrubs between two measured steps start this long apart: longer than the
 * gap within which the page takes successive scrubs for a drag, so that
 * every page scrub is a settled one, as every direct command is.
 */
const STEP_PAUSE_MS = 200;

/**
 * Waits until the Program monitor is quiet: the page's own scrubs (the
 * playhead's frame after a load or a new layout) answered, and none for a
 * while. A measured scrub sent meanwhile would be superseded by them.
 */
async function settleMonitors(avoid: number[]): Promise<void> {
  const { sequence } = editorStore.getState();
  // A frame no step asks for, so that the first step is a fresh one.
  let t = 0.05;
  while (avoid.some((a) => Math.abs(a - t) < 0.05)) t += 0.05;
  for (let i = 0; i < 20; i++) {
    const painted = monitors.nextPaint();
    editorStore.getState().setPlayhead(i % 2 ? t + 1 / (sequence?.fps || 30) : t);
    await painted;
    const before = monitors.painted;
    await sleep(500);
    if (monitors.painted === before) return;
  }
  throw new Error("the Program monitor never went quiet");
}

// Resolves once the sequence was replaced (null), or with the timeline's
// error once a command settled with one (a refused edit).
function sequenceChanged(): Promise<string | null> {
  return new Promise((resolve) => {
    const before = editorStore.getState().sequence;
    const stop = editorStore.subscribe((s) => {
      if (s.sequence !== before) {
        stop();
        resolve(null);
      } else if (s.pending === 0 && s.errors.timeline) {
        stop();
        resolve(s.errors.timeline);
      }
    });
  });
}

/** What `wheelWatchStart` notes, in page milliseconds (performance.now). */
const wheelWatch: { moves: number[]; presents: number[]; stop: (() => void) | null } = { moves: [], presents: [], stop: null };

const benchmarks = {
  /**
   * Starts noting each pointer move over a colour wheel (its event's time)
   * and each time the colour panel counts a live picture the Program
   * monitor presented; `wheelWatchEnd` answers both lists. The mouse itself
   * is moved by the driver, as a person would.
   */
  wheelWatchStart(): void {
    wheelWatch.stop?.();
    wheelWatch.moves = [];
    wheelWatch.presents = [];
    const panel = document.getElementById("color-panel");
    if (!panel) throw new Error("no colour panel");
    const moved = (e: PointerEvent) => {
      if ((e.target as Element | null)?.closest?.(".color-wheel-disc")) wheelWatch.moves.push(e.timeStamp);
    };
    document.addEventListener("pointermove", moved, true);
    let count = Number(panel.dataset.livePresented ?? "0");
    const observer = new MutationObserver(() => {
      const now = performance.now();
      const next = Number(panel.dataset.livePresented ?? "0");
      if (next > count) wheelWatch.presents.push(now);
      count = next;
    });
    observer.observe(panel, { attributes: true, attributeFilter: ["data-live-presented"] });
    wheelWatch.stop = () => {
      document.removeEventListener("pointermove", moved, true);
      observer.disconnect();
    };
  },
  wheelWatchEnd(): { moves: number[]; presents: number[] } {
    wheelWatch.stop?.();
    wheelWatch.stop = null;
    return { moves: wheelWatch.moves, presents: wheelWatch.presents };
  },

  /**
   * Milliseconds of each `preview_program_color_grade` sent directly on a
   * baseline of the clip at `timeSecs`, `count` grades turning round the
   * midtones wheel; each must be presented.
   */
  async directGrade(clipId: string, timeSecs: number, count: number): Promise<number[]> {
    const { sequence } = editorStore.getState();
    if (!sequence) throw new Error("no sequence");
    const clip = sequence.tracks.flatMap((t) => t.clips).find((c) => c.id === clipId) as { color_ops?: Grade } | undefined;
    const base: Grade = clip?.color_ops ?? {};
    const baseline = (await commands.prepareProgramColorBaseline({ sequenceId: sequence.id, timeSecs, clipId })) as ColorBaseline;
    if (!baseline.ready) throw new Error(`no baseline: ${baseline.reason}`);
    const ms: number[] = [];
    try {
      for (let i = 0; i < count; i++) {
        const grade = withWheel(base, "midtone_color", { hue: (i * 37) % 360, saturation: 30 + (i % 5) * 10, brightness: 0 });
        const started = performance.now();
        const shown = (await commands.previewProgramColorGrade({
          baselineId: baseline.baselineId,
          colorOps: grade,
          clipLocalSecs: baseline.clipLocalSecs,
          sourceWidth: baseline.sourceWidth,
          sourceHeight: baseline.sourceHeight,
          fpsNum: baseline.fpsNum,
          fpsDen: baseline.fpsDen,
        })) as ColorGradeShown;
        ms.push(performance.now() - started);
        if (!shown.presented) throw new Error(`not presented: ${shown.reason}`);
        await sleep(STEP_PAUSE_MS);
      }
    } finally {
      await commands.releaseProgramColorBaseline({ baselineId: baseline.baselineId });
    }
    return ms;
  },

  /**
   * Program playback started and stopped through the page's transport, as
   * its play key does: the frames the monitor presented over `ms`, after
   * `warmMs` untimed, read from the playback status.
   */
  async playbackFrames(warmMs: number, ms: number): Promise<{ frames: number; seconds: number }> {
    const presented = async () => Number(((await commands.getProgramPlaybackStatus()) as { framesPresented?: number }).framesPresented ?? 0);
    await transport.playPause();
    try {
      await sleep(warmMs);
      const before = await presented();
      const started = performance.now();
      await sleep(ms);
      const after = await presented();
      return { frames: after - before, seconds: (performance.now() - started) / 1000 };
    } finally {
      await transport.playPause();
    }
  },

  /**
   * Milliseconds from moving the playhead (what a drag on the ruler does) to
   * the back end's answer that the Program monitor painted it, against
   * sending `metal_scrub` straight away. Each step names its time and its
   * side: the two sides take turns on frames of their own, so that neither
   * asks for a frame the monitor shows already (that answer skips the
   * painting) and both see the back end's frame cache in the same state.
   */
  async scrubLatency(steps: { t: number; page: boolean }[]): Promise<{ pageMs: number[]; commandMs: number[] }> {
    const { sequence } = editorStore.getState();
    if (!sequence) throw new Error("no sequence");
    const pageMs: number[] = [];
    const commandMs: number[] = [];
    // The direct requests are numbered as a page of their own would number them.
    const page = Math.floor(Math.random() * 2 ** 32);
    let seq = 0;
    await settleMonitors(steps.map((s) => s.t));
    for (const { t, page: onPage } of steps) {
      await sleep(STEP_PAUSE_MS);
      if (onPage) {
        const painted = monitors.nextPaint();
        const started = performance.now();
        editorStore.getState().setPlayhead(t);
        await painted;
        pageMs.push(performance.now() - started);
      } else {
        seq += 1;
        const started = performance.now();
        const answer = await commands.metalScrub({ sequenceId: sequence.id, timeSecs: t, dispatchPage: page, dispatchSeq: seq });
        commandMs.push(performance.now() - started);
        // Not painted: superseded, or the frame was on the monitor already; either way not a figure.
        if (!answer.painted) throw new Error(`metal_scrub did not paint ${t}`);
      }
    }
    return { pageMs, commandMs };
  },

  /**
   * Milliseconds to fill the filmstrips of `mediaIds` (a screen of clips)
   * through the timeline's art cache, decoded and ready to draw, against
   * asking for the same strips with `get_thumbnail_strip` directly; one
   * figure of each per round. The back end is asked for every strip once
   * first, so that no side meets a colder decoder than the other, and the
   * two sides take turns going first.
   */
  async stripFill(mediaIds: string[], rounds: number): Promise<{ pageMs: number[]; commandMs: number[] }> {
    const ask = (id: string, count: number, width: number) => commands.getThumbnailStrip({ mediaId: id, count, thumbWidth: width });
    const command = async () => {
      const started = performance.now();
      await Promise.all(mediaIds.map((id) => ask(id, STRIP_COUNT, STRIP_CELL_WIDTH)));
      return performance.now() - started;
    };
    const page = async () => {
      let arrived = 0;
      let done: () => void = () => undefined;
      const all = new Promise<void>((resolve) => (done = resolve));
      const art = new ClipArt({ strip: ask, waveform: async () => [] }, decodePng, () => {
        arrived += 1;
        if (arrived === mediaIds.length) done();
      });
      art.setMedia(editorStore.getState().media);
      const started = performance.now();
      for (const id of mediaIds) art.strip(id);
      await all;
      return performance.now() - started;
    };
    await command();
    const pageMs: number[] = [];
    const commandMs: number[] = [];
    for (let i = 0; i < rounds; i++) {
      if (i % 2) {
        pageMs.push(await page());
        commandMs.push(await command());
      } else {
        commandMs.push(await command());
        pageMs.push(await page());
      }
    }
    return { pageMs, commandMs };
  },

  /**
   * Adds `count` one-second clips of `mediaId` to the open sequence's
   * first video track, a second apart from clip `first` on, through
   * `edit_sequence`; answers how many clips the sequence then holds.
   */
  async fill(mediaId: string, first: number, count: number): Promise<number> {
    const { sequence } = editorStore.getState();
    const track = sequence?.tracks.find((t) => t.track_type === "video");
    if (!sequence || !track) throw new Error("no video track");
    for (let i = first; i < first + count; i++) {
      await commands.editSequence({
        command: {
          type: "AddClip",
          track_id: track.id,
          media_ref: mediaId,
          timeline_in: { num: i * 2, den: 1 },
          source_in: { num: 0, den: 1 },
          source_out: { num: 1, den: 1 },
          insert_mode: "Overwrite",
        },
        // The answer would carry the whole growing sequence each time.
        returnSequence: false,
      });
    }
    await editorStore.getState().loadProject();
    return editorStore.getState().sequence?.tracks.reduce((n, t) => n + t.clips.length, 0) ?? 0;
  },
  /**
   * Mean milliseconds from a Delete key press on a selected clip to the
   * timeline drawn with the answer, over `rounds` presses (each undone
   * untimed), and of a command that does nothing, in the same run.
   */
  async edit(rounds: number): Promise<{ editMs: number; noopMs: number }> {
    let edit = 0;
    let noop = 0;
    for (let i = 0; i < rounds; i++) {
      const { sequence } = editorStore.getState();
      const clip = sequence?.tracks.find((t) => t.clips.length)?.clips[i % 100];
      if (!clip) throw new Error("no clip to edit");
      editorStore.getState().select([clip.id]);
      await nextPaint();
      const changed = sequenceChanged();
      const started = performance.now();
      document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Delete", bubbles: true }));
      const refused = await changed;
      if (refused) throw new Error(refused);
      await nextPaint();
      edit += performance.now() - started;
      await editorStore.getState().undo();
      const quiet = performance.now();
      await commands.getAppProcessStartedAt();
      noop += performance.now() - quiet;
    }
    return { editMs: edit / rounds, noopMs: noop / rounds };
  },
};

const automation = {
  /** A staged list of edit_timeline calls, as the agent's proposal hands it to the page. */
  stageEditCalls: showStagedRemovals,
  /** The caption panel's import and export with the path its file dialog would hand over. */
  captions: { importFrom: importCaptionPath, exportTo: exportCaptionPath, importSrtFrom: importSrtPath, exportSrtTo: exportSrtPath },
  state: () => editorStore.getState(),
  /** The older-projects section with the path its file dialog would hand over. */
  older: {
    chooseLegacy: (path: string) => olderStore.getState().chooseLegacy(path),
    findIn: (folder: string) => olderStore.getState().findIn(folder),
    repairFolder: (root: string) => olderStore.getState().repairFolder(root),
    state: () => olderStore.getState(),
  },
  /** File ▸ Import / Export of timelines with the path the file dialog would hand over, and the last report. */
  exchange: (format: InterchangeFormat, direction: InterchangeDirection, path: string) => exchangeWith(format, direction, path),
  interchange: () => interchangeStore.getState(),
  /** The bin's folders and media care, with the paths their file dialogs would hand over. */
  bins: {
    state: () => binStore.getState(),
    relinkTo: (mediaId: string, path: string) => binStore.getState().relink(mediaId, path),
    importFolderFrom: (path: string) => binStore.getState().askImportFolder(path),
  },
  timelineText: () => timelineTextStore.getState(),
  proxies: () => proxyStore.getState(),
  stabilizer: () => stabilizerStore.getState(),
  /** What the page knows of its monitors: scrubs the back end painted, the last one's time, whether it plays. */
  monitors: () => ({ painted: monitors.painted, lastScrubSecs: monitors.lastScrubSecs, playing: monitors.playing, rate: transport.rate }),
  /** Screen coordinates (CSS pixels of the window) of the middle of a clip, or of one of its edges. */
  clipPoint(clipId: string, where: "middle" | "start" | "end" = "middle") {
    const { sequence } = editorStore.getState();
    const clip = sequence?.tracks.flatMap((t) => t.clips).find((c) => c.id === clipId);
    if (!clip) return null;
    const a = seconds(clip.timeline_in);
    const b = seconds(clip.timeline_out);
    const { pxPerSecond } = editorStore.getState().viewport;
    const inset = 2 / pxPerSecond;
    const secs = where === "start" ? a + inset : where === "end" ? b - inset : (a + b) / 2;
    return canvasPoint(secs, clip.track_id);
  },
  pointAt: canvasPoint,
  /** The middle of a transition's box on the timeline, in page coordinates. */
  transitionPoint(clipId: string, edge: "In" | "Out") {
    const { sequence, viewport } = editorStore.getState();
    const canvas = document.getElementById("timeline-canvas");
    if (!sequence || !canvas) return null;
    const spanned = transitionSpans(sequence).find((t) => t.clip.id === clipId && t.edge === edge);
    const row = spanned && trackRows(sequence).find((r) => r.track.id === spanned.track.id);
    if (!spanned || !row) return null;
    const box = transitionBox(spanned, row, viewport);
    const rect = canvas.getBoundingClientRect();
    return { x: rect.left + box.x + box.w / 2, y: rect.top + box.y + box.h / 2 };
  },
  /**
   * Mean time in milliseconds to draw a timeline of `clipsPerTrack` clips on
   * each of `tracks` tracks, over `frames` frames that each scroll by
   * `stepPx`, drawn on an offscreen canvas the size of the page's.
   */
  bench: benchmarks,
  benchDraw(clipsPerTrack: number, tracks: number, frames: number, stepPx: number): number {
    const width = document.getElementById("timeline-canvas")?.clientWidth || 1200;
    const height = 400;
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    const ctx = canvas.getContext("2d")!;
    const trackList = Array.from({ length: tracks }, (_, i) => ({
      id: `T${i}`,
      name: `T${i}`,
      track_type: i % 2 ? ("audio" as const) : ("video" as const),
      clips: syntheticClips(clipsPerTrack, `T${i}`),
      is_locked: false,
      is_muted: false,
      is_visible: true,
      height: 56,
      color: null,
    }));
    const sequence = { id: "bench", name: "bench", width: 1920, height: 1080, fps: 30, sample_rate: 48000, tracks: trackList, markers: [] };
    const rows = trackRows(sequence);
    const names = mediaNameMap([]);
    let vp: Viewport = { pxPerSecond: 40, scrollX: 0, width };
    const started = performance.now();
    for (let f = 0; f < frames; f++) {
      vp = { ...vp, scrollX: f * stepPx };
      drawTimeline(ctx, { sequence, rows, viewport: vp, height, playhead: f / 30, inPoint: null, outPoint: null, selection: new Set(), mediaNames: names, ghost: null, snapLine: null });
    }
    // Reading a pixel waits for the drawing to finish.
    ctx.getImageData(0, 0, 1, 1);
    return (performance.now() - started) / frames;
  },
};

export function installAutomation(): void {
  window.__tavikPage = automation;
}
