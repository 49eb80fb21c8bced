// The page's side of the two native monitors. The monitors are native views
// laid over the page: the page only says where they go (geometry records
// numbered by layout epoch, announced by a surface snapshot), what they show
// (Program scrubs at the playhead, Source scrubs of one item) and when the
// Program monitor plays. Video never passes through the page.

export interface PreviewBounds {
  x: number;
  y: number;
  width: number;
  height: number;
  scaleFactor: number;
  contentWidth: number | null;
  contentHeight: number | null;
  resolutionScale: number;
  layoutEpoch: number;
}

export interface SurfaceSnapshot {
  programIntent: boolean;
  sourceIntent: boolean;
  modalMask: boolean;
  fullscreen: "program" | "source" | null;
  seq: number;
  epoch: number;
}

export interface ScrubRequest {
  sequenceId: string;
  timeSecs: number;
  renderIntent?: "realtime";
  previewEffectsEnabled?: boolean;
  dispatchPage: number;
  dispatchSeq: number;
}

export interface PlaybackStart {
  sequenceId: string;
  startSecs: number;
  rate: number;
  previewEffectsEnabled: boolean;
  /** The fraction of the sequence's resolution playback renders at (1, 1/2, 1/4 or 1/8). */
  previewScale?: number;
}

export type PreviewMode = { kind: "paused" } | { kind: "scrub" } | { kind: "playback"; rate: number };

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** What the controller needs of the back end. */
export interface MonitorApi {
  initMetalPreview(): Promise<unknown>;
  syncMonitorSurfaceState(snapshot: SurfaceSnapshot): Promise<unknown>;
  updatePreviewBounds(bounds: PreviewBounds): Promise<unknown>;
  updateSourcePreviewBounds(bounds: PreviewBounds, contentAspect?: number): Promise<unknown>;
  metalScrub(request: ScrubRequest): Promise<{ painted: boolean }>;
  sourceMetalScrub(mediaPath: string, timeSecs: number, exact?: boolean): Promise<unknown>;
  /** Answers the transition the monitor's scheduler made, with its new mode epoch. */
  setPreviewMode(monitor: "program" | "source", mode: PreviewMode): Promise<{ modeEpoch: number }>;
  prepareProgramPlayback(start: PlaybackStart): Promise<unknown>;
  startProgramPlayback(start: PlaybackStart & { expectedModeEpoch?: number }): Promise<number>;
  stopProgramPlayback(expectedModeEpoch?: number): Promise<number | null>;
}

export interface Layout {
  program: Rect | null;
  source: Rect | null;
  scaleFactor: number;
  /** The sequence frame's size, for the Program monitor's drawable. */
  content: { width: number; height: number } | null;
  /** The Source item's display aspect, when one is loaded. */
  sourceAspect?: number;
}

type ScrubJob = Omit<ScrubRequest, "dispatchPage" | "dispatchSeq">;

type Size = { width: number; height: number };

/** Playback renders at the sequence's resolution divided by one of these. */
const PREVIEW_DIVISORS = [1, 2, 4, 8];

/**
 * The picture size the Program monitor draws at: the sequence frame, but
 * never more pixels than the monitor's place on the page has (every pixel
 * beyond those is drawn only to be scaled away again).
 */
export function drawnContent(rect: Rect, scaleFactor: number, content: Size | null): Size | null {
  if (!content || !(content.width > 0) || !(content.height > 0)) return null;
  const fit = Math.min(1, (rect.width * scaleFactor) / content.width, (rect.height * scaleFactor) / content.height);
  if (!(fit > 0)) return null;
  return { width: Math.max(1, Math.round(content.width * fit)), height: Math.max(1, Math.round(content.height * fit)) };
}

/** The smallest playback resolution that still fills the Program monitor's place: 1, 1/2, 1/4 or 1/8. */
export function playbackScale(rect: Rect, scaleFactor: number, content: Size | null): number {
  const drawn = drawnContent(rect, scaleFactor, content);
  if (!content || !drawn) return 1;
  const divisor = PREVIEW_DIVISORS.filter((d) => content.width / d >= drawn.width && content.height / d >= drawn.height).pop() ?? 1;
  return 1 / divisor;
}

/** A frame of a bin item on the Source monitor. */
export interface SourceFrame {
  mediaPath: string;
  timeSecs: number;
}

const SOURCE_RETRY_MS = 250;
/** Playhead positions asked closer together than this are a drag: the back end may answer them from a fast path. */
export const DRAG_GAP_MS = 150;

/**
 * One page's monitors. Scrubs are sent one at a time: while one is in
 * flight only the newest request waits, so a fast drag never queues stale
 * frames (the back end supersedes too; this keeps the page from flooding it).
 */
export class MonitorController {
  private initialised: Promise<unknown> | null = null;
  private epoch = 0;
  private snapshotSeq = 0;
  private dispatchSeq = 0;
  private modal = false;
  private inFlight = false;
  private waiting: ScrubJob | null = null;
  /** When the playhead last moved, and the settled frame that follows a drag once it rests. */
  private lastMove = Number.NEGATIVE_INFINITY;
  private dragRest: ReturnType<typeof setTimeout> | null = null;
  private playingEpoch: number | null = null;
  readonly page = Math.floor(Math.random() * 2 ** 32);
  /** Scrubs the back end painted, and the time the page asked for in each (for the tests and the page's own view). */
  painted = 0;
  lastScrubSecs: number | null = null;
  private paintWaiters: (() => void)[] = [];
  private sourceInFlight = false;
  private sourceWaiting: SourceFrame | null = null;
  /** The Source frame last sent, asked again when a Source geometry may have dropped or blanked it. */
  private sourceShown: SourceFrame | null = null;
  private sourceIdleWaiters: (() => void)[] = [];
  private sourceSize: Size | null = null;
  /** Whether a Source frame is rendering in the back end now, and how many were sent. */
  private sourceRendering = false;
  private sourceSends = 0;
  private programPlace: { rect: Rect; scaleFactor: number; content: Size | null } | null = null;
  private lastScrub: ScrubJob | null = null;
  /** Resolves once the monitors exist and the Source monitor was given its place: it is made by its first geometry. */
  private readonly sourcePlaced: Promise<void>;
  private markSourcePlaced: () => void = () => undefined;

  constructor(
    private readonly api: MonitorApi,
    private readonly onError: (message: string) => void = () => undefined,
    /** A playback started: a monitor failure shown earlier no longer holds. */
    private readonly clearError: () => void = () => undefined,
  ) {
    this.sourcePlaced = new Promise((resolve) => (this.markSourcePlaced = resolve));
  }

  get playing(): boolean {
    return this.playingEpoch !== null;
  }

  /** Creates the native monitors (once per page) and places them. */
  async place(layout: Layout): Promise<void> {
    this.initialised ??= this.api.initMetalPreview().catch((failure) => this.report(failure));
    await this.initialised;
    this.epoch += 1;
    const epoch = this.epoch;
    await this.snapshot(layout);
    const record = (rect: Rect, scale: number, content: Layout["content"]): PreviewBounds => ({
      x: rect.x,
      y: rect.y,
      width: rect.width,
      height: rect.height,
      scaleFactor: layout.scaleFactor,
      contentWidth: content?.width ?? null,
      contentHeight: content?.height ?? null,
      resolutionScale: scale,
      layoutEpoch: epoch,
    });
    const sent: Promise<unknown>[] = [];
    this.programPlace = layout.program ? { rect: layout.program, scaleFactor: layout.scaleFactor, content: layout.content } : null;
    if (layout.program) {
      sent.push(this.api.updatePreviewBounds(record(layout.program, 1, drawnContent(layout.program, layout.scaleFactor, layout.content))));
    }
    // A Source frame rendering while its geometry is applied is dropped, and
    // its answer does not say so; so is one sent before this geometry lands.
    const renderingAtGeometry = this.sourceRendering;
    const sendsBefore = this.sourceSends;
    if (layout.source) sent.push(this.api.updateSourcePreviewBounds(record(layout.source, 1, null), layout.sourceAspect));
    await Promise.all(sent.map((p) => p.catch((failure) => this.report(failure))));
    const sourceOverlapped = renderingAtGeometry || this.sourceSends !== sendsBefore;
    if (layout.source) this.markSourcePlaced();
    // A new layout epoch invalidates the Program surface, and a scrub that
    // was being painted meanwhile is dropped: the playhead's frame is asked again.
    if (layout.program && this.lastScrub && !this.waiting) {
      const { renderIntent: _dragging, ...still } = this.lastScrub;
      this.scrub(still);
    }
    // A new drawable size (or a monitor placed again after it was hidden)
    // starts blank, and a frame that overlapped the geometry was dropped: the
    // frame last asked for is asked again. A newer one already waiting goes
    // out after this geometry anyway.
    const size = layout.source ? { width: layout.source.width, height: layout.source.height } : null;
    const resized = size !== null && (size.width !== this.sourceSize?.width || size.height !== this.sourceSize?.height);
    this.sourceSize = size;
    if (layout.source && (resized || sourceOverlapped) && this.sourceShown && !this.sourceWaiting) {
      void this.scrubSource(this.sourceShown.mediaPath, this.sourceShown.timeSecs);
    }
  }

  /** A modal layer over the page hides both monitors until it goes. */
  async setModal(modal: boolean, layout: Layout): Promise<void> {
    if (modal === this.modal) return;
    this.modal = modal;
    await this.snapshot(layout);
  }

  /** Shows the sequence at `timeSecs` on the Program monitor; realtime while the user drags. */
  scrub(job: ScrubJob): void {
    if (this.playing) return;
    this.lastScrub = job;
    this.waiting = job;
    if (!this.inFlight) void this.drain();
  }

  /**
   * The playhead moved to `timeSecs`. Positions asked in quick succession
   * are a drag: each is shown as a realtime scrub, and once the drag rests
   * the settled frame of its last position replaces the quick picture. A
   * move on its own (a click, a key, an edit) asks the settled frame.
   */
  followPlayhead(sequenceId: string, timeSecs: number, now: number = performance.now()): void {
    const dragging = now - this.lastMove < DRAG_GAP_MS;
    this.lastMove = now;
    this.cancelDragRest();
    if (!dragging) {
      this.scrub({ sequenceId, timeSecs });
      return;
    }
    this.scrub({ sequenceId, timeSecs, renderIntent: "realtime" });
    this.dragRest = setTimeout(() => {
      this.dragRest = null;
      this.scrub({ sequenceId, timeSecs });
    }, DRAG_GAP_MS);
  }

  private cancelDragRest(): void {
    if (this.dragRest !== null) clearTimeout(this.dragRest);
    this.dragRest = null;
  }

  /**
   * The Program monitor shows no sequence now (its project closed): the
   * frame last asked for is not asked again by a later geometry or repaint,
   * which would name a sequence the next project does not have.
   */
  forgetProgram(): void {
    this.cancelDragRest();
    this.lastScrub = null;
    this.waiting = null;
  }

  /**
   * Asks for the monitor's current picture again: the playhead's frame last
   * asked on the Program monitor, the Source frame last shown. A monitor
   * whose surface was rebuilt elsewhere (its own window) starts blank.
   */
  repaint(monitor: "program" | "source"): void {
    if (monitor === "program") {
      if (this.lastScrub && !this.waiting) {
        const { renderIntent: _dragging, ...still } = this.lastScrub;
        this.scrub(still);
      }
    } else if (this.sourceShown && !this.sourceWaiting) {
      void this.scrubSource(this.sourceShown.mediaPath, this.sourceShown.timeSecs);
    }
  }

  /** Resolves when the back end next answers that it painted a scrub of this page. */
  nextPaint(): Promise<void> {
    return new Promise((resolve) => this.paintWaiters.push(resolve));
  }

  /**
   * Shows an item of the bin at `timeSecs` on the Source monitor. Like the
   * Program scrubs, one is sent at a time and only the newest waits; the
   * answer comes once the monitor caught up with this request or a newer one.
   */
  scrubSource(mediaPath: string, timeSecs: number): Promise<void> {
    this.sourceWaiting = { mediaPath, timeSecs };
    const idle = new Promise<void>((resolve) => this.sourceIdleWaiters.push(resolve));
    if (!this.sourceInFlight) void this.drainSource();
    return idle;
  }

  /** Starts Program playback; false when the back end would not. */
  async play(start: PlaybackStart): Promise<boolean> {
    if (this.playing) await this.stop();
    const place = this.programPlace;
    if (place && start.previewScale === undefined) start = { ...start, previewScale: playbackScale(place.rect, place.scaleFactor, place.content) };
    try {
      // The monitor's scheduler goes into playback first; the start names that mode epoch.
      const mode = await this.api.setPreviewMode("program", { kind: "playback", rate: start.rate });
      await this.api.prepareProgramPlayback(start);
      this.playingEpoch = await this.api.startProgramPlayback({ ...start, expectedModeEpoch: mode.modeEpoch });
      this.clearError();
      return true;
    } catch (failure) {
      this.report(failure);
      await this.api.setPreviewMode("program", { kind: "paused" }).catch(() => undefined);
      return false;
    }
  }

  /** Stops Program playback; the position where it stopped, when the back end knows it. */
  async stop(): Promise<number | null> {
    const epoch = this.playingEpoch;
    if (epoch === null) return null;
    this.playingEpoch = null;
    try {
      return await this.api.stopProgramPlayback(epoch);
    } catch (failure) {
      this.report(failure);
      return null;
    } finally {
      await this.api.setPreviewMode("program", { kind: "paused" }).catch((failure) => this.report(failure));
    }
  }

  /** Playback ended (its event) or died: the monitor is the page's to scrub again. */
  playbackEnded(modeEpoch: number): void {
    if (this.playingEpoch !== modeEpoch) return;
    this.playingEpoch = null;
    void this.api.setPreviewMode("program", { kind: "paused" }).catch((failure) => this.report(failure));
  }

  /** Whether a playback event belongs to the playback this page started. */
  ownsPlayback(modeEpoch: number): boolean {
    return this.playingEpoch === modeEpoch;
  }

  private async snapshot(layout: Layout): Promise<void> {
    this.snapshotSeq += 1;
    await this.api
      .syncMonitorSurfaceState({
        programIntent: layout.program !== null,
        sourceIntent: layout.source !== null,
        modalMask: this.modal,
        fullscreen: null,
        seq: this.snapshotSeq,
        epoch: this.epoch,
      })
      .catch((failure) => this.report(failure));
  }

  private async drain(): Promise<void> {
    this.inFlight = true;
    while (this.waiting) {
      const job = this.waiting;
      this.waiting = null;
      this.dispatchSeq += 1;
      try {
        const answer = await this.api.metalScrub({ ...job, dispatchPage: this.page, dispatchSeq: this.dispatchSeq });
        if (answer.painted) {
          this.painted += 1;
          this.lastScrubSecs = job.timeSecs;
          const waiters = this.paintWaiters;
          this.paintWaiters = [];
          waiters.forEach((resolve) => resolve());
        }
      } catch (failure) {
        // A frame of a sequence deleted while it was asked for is no failure
        // to show: the page opens another once it reads the project back.
        if (!describe(failure).includes(`sequence ${job.sequenceId} not found`)) this.report(failure);
      }
    }
    this.inFlight = false;
  }

  private async drainSource(): Promise<void> {
    this.sourceInFlight = true;
    // Frames asked before the Source monitor exists would only be refused.
    await this.sourcePlaced;
    while (this.sourceWaiting) {
      const frame = this.sourceWaiting;
      this.sourceWaiting = null;
      this.sourceShown = frame;
      try {
        await this.sendSource(frame);
      } catch {
        // A geometry update still being applied refuses the frame for a
        // moment: ask once more before telling the user, unless a newer
        // request replaced this one meanwhile.
        await new Promise((resolve) => setTimeout(resolve, SOURCE_RETRY_MS));
        if (!this.sourceWaiting) {
          await this.sendSource(frame).catch((failure) => {
            // Reported once: later geometry does not ask for it again.
            if (this.sourceShown === frame) this.sourceShown = null;
            this.report(failure);
          });
        }
      }
    }
    this.sourceInFlight = false;
    const waiters = this.sourceIdleWaiters;
    this.sourceIdleWaiters = [];
    waiters.forEach((resolve) => resolve());
  }

  private async sendSource(frame: SourceFrame): Promise<void> {
    this.sourceSends += 1;
    this.sourceRendering = true;
    try {
      await this.api.sourceMetalScrub(frame.mediaPath, frame.timeSecs, true);
    } finally {
      this.sourceRendering = false;
    }
  }

  private report(failure: unknown): void {
    this.onError(describe(failure));
  }
}

function describe(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}
