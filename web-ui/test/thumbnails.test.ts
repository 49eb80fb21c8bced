import { describe, expect, it, vi } from "vitest";
import type { MediaItem } from "../src/api/records";
import { inBin, NOT_IN_BIN } from "../src/ui/MediaBin";
import { ThumbnailCache, thumbnailTime } from "../src/media/thumbnails";

const item = (id: string, extra: Partial<MediaItem> = {}): MediaItem =>
  ({ id, file_path: `/m/${id}.mp4`, file_name: `${id}.mp4`, clip_name: null, media_info: { duration: 10 }, thumbnail_path: null, is_offline: false, folder_id: null, ...extra }) as unknown as MediaItem;

describe("bin thumbnails", () => {
  it("asks once per item and picture version, retries failures, and frees replaced pictures", async () => {
    let fail = true;
    const source = vi.fn(async (id: string) => {
      if (id === "flaky" && fail) throw new Error("busy");
      return id === "audio" ? new Uint8Array() : new Uint8Array([1, 2, 3]);
    });
    let made = 0;
    const revoked: string[] = [];
    const cache = new ThumbnailCache(source, () => `blob:${++made}`, (u) => revoked.push(u));

    const a = item("a");
    expect(await cache.url(a)).toBe("blob:1");
    expect(await cache.url(a)).toBe("blob:1");
    expect(source).toHaveBeenCalledTimes(1);
    expect(source).toHaveBeenCalledWith("a", 1, 64, 36);

    // A new cached thumbnail replaces the old picture.
    expect(await cache.url({ ...a, thumbnail_path: "/c/a.png" })).toBe("blob:2");
    expect(revoked).toEqual(["blob:1"]);

    expect(await cache.url(item("audio"))).toBeNull();
    expect(await cache.url(item("flaky"))).toBeNull();
    fail = false;
    expect(await cache.url(item("flaky"))).toBe("blob:3");
  });

  it("takes the still a second in, or in the middle of a shorter item", () => {
    expect(thumbnailTime(item("a"))).toBe(1);
    expect(thumbnailTime(item("b", { media_info: { duration: 0.5 } } as Partial<MediaItem>))).toBe(0.25);
    expect(thumbnailTime(item("c", { media_info: { duration: 0 } } as Partial<MediaItem>))).toBe(0);
  });

  it("leaves out items the bin deleted but the project keeps", () => {
    expect(inBin([item("a"), item("b", { folder_id: NOT_IN_BIN }), item("c", { folder_id: "f1" })]).map((m) => m.id)).toEqual(["a", "c"]);
  });
});
