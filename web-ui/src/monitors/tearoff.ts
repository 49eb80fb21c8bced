// A monitor torn off the editor into a window of its own, and back.
//
// The editor's page starts the drag; the native side reports where it
// ended ("preview://monitor-drop"). A drop away from where it began opens
// the monitor's own window ("monitor-program" / "monitor-source") near the
// pointer, and the monitor's place in the editor gives up its room. That
// window's page moves the monitor in and sends its geometry; the editor's
// page keeps deciding what the monitor shows and repaints it whenever that
// window says its geometry changed. Once the window is gone the monitor
// moves back into the editor, which places it again.

export type MonitorName = "program" | "source";

export const MONITORS: readonly MonitorName[] = ["program", "source"];

/** The payload of "preview://monitor-drop". */
export interface MonitorDrop {
  monitor: MonitorName;
  cursorScreen: { x: number; y: number };
  result: "dropped" | "cancelled";
}

export const MONITOR_DROP_EVENT = "preview://monitor-drop";
/** Sent by a monitor's window to the editor each time its geometry reached the back end: {"monitor"}. */
export const MONITOR_WINDOW_PLACED_EVENT = "page://monitor-window-placed";

const LABEL_PREFIX = "monitor-";

/** The label of a monitor's own window. */
export function tearOffLabel(monitor: MonitorName): string {
  return `${LABEL_PREFIX}${monitor}`;
}

/** The monitor a window of its own shows, from the window's label; null for any other window. */
export function monitorOfLabel(label: string): MonitorName | null {
  const name = label.startsWith(LABEL_PREFIX) ? label.slice(LABEL_PREFIX.length) : "";
  return (MONITORS as readonly string[]).includes(name) ? (name as MonitorName) : null;
}

/** The size a monitor's window opens at, in screen points: the least the desktop shell gives any of its windows. */
export const TEAR_OFF_SIZE = { width: 960, height: 640 };

/** Where a monitor's window opens: centred on where the drop ended, never off the top or left edge. */
export function windowOrigin(cursor: { x: number; y: number }): { x: number; y: number } {
  return {
    x: Math.max(0, Math.round(cursor.x - TEAR_OFF_SIZE.width / 2)),
    y: Math.max(0, Math.round(cursor.y - TEAR_OFF_SIZE.height / 2)),
  };
}

/** What the editor's side needs of the back end. */
export interface TearOffApi {
  openMonitorWindow(label: string, at: { x: number; y: number }): Promise<unknown>;
  destroyWindow(label: string): Promise<unknown>;
  windowLabels(): Promise<string[]>;
  attachMonitorToWindow(monitor: MonitorName, windowLabel: string): Promise<unknown>;
}

/** What the editor's side does to its own monitors. */
export interface TearOffHost {
  /** The window the monitors live in when they are at home ("main" or "editor-…"). */
  homeLabel(): string;
  /** Shows the monitor's current picture again (its surface was rebuilt or resized). */
  repaint(monitor: MonitorName): void;
  onError(message: string): void;
}

/** How often the editor looks whether a monitor's window is still there. */
export const WATCH_INTERVAL_MS = 400;

/**
 * The editor's side of the torn-off monitors: which are away, opening their
 * windows on a drop, and bringing them back when their windows close.
 */
export class TearOffs {
  private readonly away = new Set<MonitorName>();
  private readonly returning = new Set<MonitorName>();
  private listeners = new Set<() => void>();
  private watch: ReturnType<typeof setInterval> | null = null;
  private snapshot: ReadonlySet<MonitorName> = new Set();

  constructor(
    private readonly api: TearOffApi,
    private readonly host: TearOffHost,
    private readonly intervalMs = WATCH_INTERVAL_MS,
  ) {}

  /** The monitors now in windows of their own (a new set after each change). */
  awayMonitors(): ReadonlySet<MonitorName> {
    return this.snapshot;
  }

  isAway(monitor: MonitorName): boolean {
    return this.away.has(monitor);
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** A drag ended: a drop away from its start opens the monitor's own window there. */
  async dropped(drop: MonitorDrop): Promise<void> {
    if (drop.result !== "dropped" || monitorOfLabel(tearOffLabel(drop.monitor)) === null) return;
    if (this.away.has(drop.monitor)) return;
    this.away.add(drop.monitor);
    this.changed();
    try {
      await this.api.openMonitorWindow(tearOffLabel(drop.monitor), windowOrigin(drop.cursorScreen));
    } catch (failure) {
      // No window: the monitor never left.
      this.away.delete(drop.monitor);
      this.changed();
      this.report(failure);
      return;
    }
    this.startWatching();
  }

  /** The monitor's window placed it anew: the picture it shows is asked again. */
  placed(monitor: MonitorName): void {
    if (this.away.has(monitor)) this.host.repaint(monitor);
  }

  /** Closes the monitor's window; the monitor comes back as when the user closes it. */
  async bringBack(monitor: MonitorName): Promise<void> {
    if (!this.away.has(monitor)) return;
    try {
      await this.api.destroyWindow(tearOffLabel(monitor));
    } catch {
      // Gone already: bringing it back is all there is to do.
    }
    await this.returned(monitor);
  }

  /** Looks once whether the monitors' windows are still there; the watch calls it. */
  async check(): Promise<void> {
    if (this.away.size === 0) return;
    let labels: string[];
    try {
      labels = await this.api.windowLabels();
    } catch {
      return;  // asked again at the next tick
    }
    await Promise.all([...this.away].filter((m) => !labels.includes(tearOffLabel(m))).map((m) => this.returned(m)));
  }

  dispose(): void {
    this.stopWatching();
    this.listeners.clear();
  }

  // The monitor moves into the editor's window first; only then does its
  // place take room again, so the geometry the editor sends lands in the
  // editor's window.
  private async returned(monitor: MonitorName): Promise<void> {
    if (this.returning.has(monitor) || !this.away.has(monitor)) return;
    this.returning.add(monitor);
    try {
      await this.api.attachMonitorToWindow(monitor, this.host.homeLabel());
    } catch (failure) {
      this.report(failure);
    } finally {
      this.returning.delete(monitor);
    }
    // Even a failed move gives the place back: a monitor whose window is
    // gone has nowhere else to be, and the next layout retries it.
    this.away.delete(monitor);
    if (this.away.size === 0) this.stopWatching();
    this.changed();
  }

  private startWatching(): void {
    this.watch ??= setInterval(() => void this.check(), this.intervalMs);
  }

  private stopWatching(): void {
    if (this.watch !== null) clearInterval(this.watch);
    this.watch = null;
  }

  private changed(): void {
    this.snapshot = new Set(this.away);
    this.listeners.forEach((listener) => listener());
  }

  private report(failure: unknown): void {
    this.host.onError(failure instanceof Error ? failure.message : String(failure));
  }
}

/** A monitor's geometry as its window sends it: outside the editor's layout epochs. */
export interface WindowBounds {
  x: number;
  y: number;
  width: number;
  height: number;
  scaleFactor: number;
  contentWidth: null;
  contentHeight: null;
  resolutionScale: number;
  layoutEpoch: null;
}

/** What a monitor's own window needs of the back end. */
export interface MonitorWindowApi {
  ensureWindowHost(windowLabel: string): Promise<unknown>;
  attachMonitorToWindow(monitor: MonitorName, windowLabel: string): Promise<unknown>;
  updatePreviewBounds(bounds: WindowBounds): Promise<unknown>;
  updateSourcePreviewBounds(bounds: WindowBounds): Promise<unknown>;
  /** Tells the editor's page that this window placed the monitor. */
  notifyPlaced(monitor: MonitorName): Promise<unknown>;
}

/**
 * The page of a monitor's own window: it moves the monitor in once, then
 * lays it over the whole window (the back end letterboxes the picture as
 * it does in the editor) on every size change, and each time tells the
 * editor, which owns what the monitor shows, to paint it again. Sizes that
 * arrive while one is being sent wait, and only the newest goes out.
 */
export class MonitorWindowView {
  private attached: Promise<boolean> | null = null;
  private sending = false;
  private next: { width: number; height: number; scaleFactor: number } | null = null;

  constructor(
    private readonly api: MonitorWindowApi,
    readonly monitor: MonitorName,
    private readonly label: string,
    private readonly onError: (message: string) => void = () => undefined,
  ) {}

  /** The window's content is `width` × `height` points at `scaleFactor`. */
  async resized(width: number, height: number, scaleFactor: number): Promise<void> {
    if (!(width >= 1) || !(height >= 1)) return;
    this.next = { width, height, scaleFactor };
    if (this.sending) return;
    this.sending = true;
    try {
      this.attached ??= this.attach();
      if (!(await this.attached)) return;
      while (this.next) {
        const size = this.next;
        this.next = null;
        await this.place(size);
      }
    } finally {
      this.sending = false;
    }
  }

  private async attach(): Promise<boolean> {
    try {
      await this.api.ensureWindowHost(this.label);
      await this.api.attachMonitorToWindow(this.monitor, this.label);
      return true;
    } catch (failure) {
      this.report(failure);
      return false;
    }
  }

  private async place(size: { width: number; height: number; scaleFactor: number }): Promise<void> {
    const bounds: WindowBounds = {
      x: 0,
      y: 0,
      width: size.width,
      height: size.height,
      scaleFactor: size.scaleFactor,
      contentWidth: null,
      contentHeight: null,
      resolutionScale: 1,
      layoutEpoch: null,
    };
    try {
      await (this.monitor === "program" ? this.api.updatePreviewBounds(bounds) : this.api.updateSourcePreviewBounds(bounds));
      await this.api.notifyPlaced(this.monitor);
    } catch (failure) {
      this.report(failure);
    }
  }

  private report(failure: unknown): void {
    this.onError(failure instanceof Error ? failure.message : String(failure));
  }
}
