// Bin thumbnails as object URLs, asked of the back end once per item and
// picture version, and only for the rows on screen.

import type { MediaItem } from "../api/records";

export type ThumbnailSource = (mediaId: string, timeSecs: number, width: number, height: number) => Promise<Uint8Array>;

export const THUMB_WIDTH = 64;
export const THUMB_HEIGHT = 36;

/** Where in an item its card still is taken: a second in, or its middle when shorter. */
export function thumbnailTime(media: MediaItem): number {
  const duration = media.media_info.duration || 0;
  return Math.min(1, duration / 2);
}

/**
 * Caches one answer per item and thumbnail path, so a new cached thumbnail
 * ("thumbnail-ready") is fetched again while scrolling back and forth is not.
 * An item without a picture (empty answer) or a failed request gives null;
 * a failure is not kept, so a later row asks again.
 */
export class ThumbnailCache {
  private readonly entries = new Map<string, Promise<string | null>>();

  constructor(
    private readonly source: ThumbnailSource,
    private readonly toUrl: (png: Uint8Array) => string = (png) => URL.createObjectURL(new Blob([png as Uint8Array<ArrayBuffer>], { type: "image/png" })),
    private readonly revoke: (url: string) => void = (url) => URL.revokeObjectURL(url),
  ) {}

  url(media: MediaItem): Promise<string | null> {
    const key = `${media.id}\n${media.thumbnail_path ?? ""}`;
    const known = this.entries.get(key);
    if (known) return known;
    this.forget(media.id);
    const made = this.source(media.id, thumbnailTime(media), THUMB_WIDTH, THUMB_HEIGHT).then(
      (png) => (png.byteLength ? this.toUrl(png) : null),
      () => {
        this.entries.delete(key);
        return null;
      },
    );
    this.entries.set(key, made);
    return made;
  }

  /** Drops an item's older pictures. */
  private forget(mediaId: string): void {
    for (const [key, url] of this.entries) {
      if (!key.startsWith(`${mediaId}\n`)) continue;
      this.entries.delete(key);
      void url.then((u) => u && this.revoke(u));
    }
  }
}
