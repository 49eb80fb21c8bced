// Filmstrips and waveforms on timeline clips. Each media item's strip (equal
// slices of the item, one still per slice) and peak list are asked of the
// back end once, when a clip of it is first drawn on screen, and kept;
// drawing only looks them up. An empty answer (no picture now, or the
// program monitor playing) is asked again after a pause.

import type { MediaItem } from "../api/records";

export interface ArtSource {
  /** A PNG of `count` cells `cellWidth` wide side by side; empty when there is none now. */
  strip(mediaId: string, count: number, cellWidth: number): Promise<Uint8Array>;
  /** Peak levels 0..1 over [sourceIn, sourceOut]; empty when there are none now. */
  waveform(mediaId: string, sourceIn: number, sourceOut: number, maxPeaks: number): Promise<number[]>;
}

export interface DecodedImage {
  image: CanvasImageSource;
  width: number;
  height: number;
}

/** A PNG as an image the canvas draws, decoded off the main thread by the browser. */
export async function decodePng(png: Uint8Array): Promise<DecodedImage> {
  const image = await createImageBitmap(new Blob([png as Uint8Array<ArrayBuffer>], { type: "image/png" }));
  return { image, width: image.width, height: image.height };
}

export interface Strip extends DecodedImage {
  count: number;
  cellWidth: number;
  duration: number;
}

export interface Peaks {
  levels: number[];
  duration: number;
}

export const STRIP_COUNT = 32;
export const STRIP_CELL_WIDTH = 96;
const PEAKS_PER_SECOND = 50;
const MAX_PEAKS = 4000;
export const RETRY_AFTER_MS = 3000;

type Entry<T> = { state: "loading" } | { state: "ready"; value: T } | { state: "none"; until: number };

/** A picture without duration or sound: a still image, one picture for the whole clip. */
function isStill(m: MediaItem): boolean {
  return m.media_info.width > 0 && !(m.media_info.duration > 0) && !m.media_info.has_audio;
}

function hasPicture(m: MediaItem): boolean {
  return m.media_info.width > 0 && (m.media_info.duration > 0 || isStill(m));
}

function hasSound(m: MediaItem): boolean {
  return m.media_info.duration > 0 && m.media_info.has_audio;
}

/** The slice of an item's strip that holds source time `secs`. */
export function stripCell(strip: Pick<Strip, "count" | "duration">, secs: number): number {
  if (!(strip.duration > 0)) return 0;
  return Math.min(strip.count - 1, Math.max(0, Math.floor((secs / strip.duration) * strip.count)));
}

/** The peak of an item's level list at source time `secs`. */
export function peakAt(peaks: Peaks, secs: number): number {
  const n = peaks.levels.length;
  if (!n || !(peaks.duration > 0)) return 0;
  const i = Math.min(n - 1, Math.max(0, Math.floor((secs / peaks.duration) * n)));
  return peaks.levels[i]!;
}

export class ClipArt {
  private media = new Map<string, MediaItem>();
  private readonly strips = new Map<string, Entry<Strip>>();
  private readonly peaks = new Map<string, Entry<Peaks>>();

  constructor(
    private readonly source: ArtSource,
    private readonly decode: (png: Uint8Array) => Promise<DecodedImage>,
    private readonly changed: () => void,
    private readonly now: () => number = () => performance.now(),
  ) {}

  /** The bin's items; an item whose file or picture changed is asked again. */
  setMedia(items: readonly MediaItem[]): void {
    const next = new Map(items.map((m) => [m.id, m]));
    for (const [id, old] of this.media) {
      const now = next.get(id);
      if (!now || now.file_path !== old.file_path || now.thumbnail_path !== old.thumbnail_path || now.is_offline !== old.is_offline) {
        this.strips.delete(id);
        this.peaks.delete(id);
      }
    }
    this.media = next;
  }

  /** The item's strip if it is here; asks for it otherwise. */
  strip(mediaId: string): Strip | null {
    const media = this.media.get(mediaId);
    if (!media || media.is_offline || !hasPicture(media)) return null;
    // A still's every slice would be the same picture.
    const count = isStill(media) ? 1 : STRIP_COUNT;
    return this.lookup(this.strips, mediaId, async () => {
      const png = await this.source.strip(mediaId, count, STRIP_CELL_WIDTH);
      if (!png.byteLength) return null;
      const decoded = await this.decode(png);
      return { ...decoded, count, cellWidth: STRIP_CELL_WIDTH, duration: media.media_info.duration };
    });
  }

  /** The item's peaks if they are here; asks for them otherwise. */
  levels(mediaId: string): Peaks | null {
    const media = this.media.get(mediaId);
    if (!media || media.is_offline || !hasSound(media)) return null;
    const duration = media.media_info.duration;
    return this.lookup(this.peaks, mediaId, async () => {
      const count = Math.max(1, Math.min(MAX_PEAKS, Math.ceil(duration * PEAKS_PER_SECOND)));
      const levels = await this.source.waveform(mediaId, 0, duration, count);
      return levels.length ? { levels, duration } : null;
    });
  }

  private lookup<T>(table: Map<string, Entry<T>>, id: string, load: () => Promise<T | null>): T | null {
    const entry = table.get(id);
    if (entry?.state === "ready") return entry.value;
    if (entry?.state === "loading") return null;
    if (entry?.state === "none" && this.now() < entry.until) return null;
    table.set(id, { state: "loading" });
    void load().then(
      (value) => {
        if (table.get(id)?.state !== "loading") return; // the item changed meanwhile
        table.set(id, value === null ? { state: "none", until: this.now() + RETRY_AFTER_MS } : { state: "ready", value });
        if (value !== null) this.changed();
      },
      () => {
        if (table.get(id)?.state === "loading") table.set(id, { state: "none", until: this.now() + RETRY_AFTER_MS });
      },
    );
    return null;
  }
}
