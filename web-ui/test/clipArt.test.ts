import { describe, expect, it, vi } from "vitest";
import type { MediaItem } from "../src/api/records";
import { ClipArt, peakAt, RETRY_AFTER_MS, STRIP_CELL_WIDTH, STRIP_COUNT, stripCell } from "../src/timeline/clipArt";

const item = (id: string, info: Partial<MediaItem["media_info"]> = {}, extra: Partial<MediaItem> = {}): MediaItem =>
  ({
    id, file_path: `/m/${id}.mp4`, file_name: `${id}.mp4`, clip_name: null, thumbnail_path: null, is_offline: false, folder_id: null,
    media_info: { duration: 8, width: 320, height: 180, fps: 30, codec_video: "h264", codec_audio: "aac", has_audio: true, channels: 2, sample_rate: 48000, ...info },
    ...extra,
  }) as MediaItem;

function setUp() {
  let clock = 0;
  let stripAnswer = new Uint8Array([1]);
  const source = {
    strip: vi.fn(async () => stripAnswer),
    waveform: vi.fn(async (_id: string, _a: number, _b: number, max: number) => Array.from({ length: max }, (_, i) => i / max)),
  };
  const changed = vi.fn();
  const art = new ClipArt(source, async () => ({ image: {} as CanvasImageSource, width: STRIP_CELL_WIDTH * STRIP_COUNT, height: 54 }), changed, () => clock);
  return { art, source, changed, tick: (ms: number) => (clock += ms), stripEmpty: () => (stripAnswer = new Uint8Array()) };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("clip filmstrips and waveforms", () => {
  it("asks once per item while drawing, and draws again when the answer arrives", async () => {
    const { art, source, changed } = setUp();
    art.setMedia([item("a")]);
    expect(art.strip("a")).toBeNull();
    expect(art.strip("a")).toBeNull();
    await settle();
    expect(source.strip).toHaveBeenCalledTimes(1);
    expect(source.strip).toHaveBeenCalledWith("a", STRIP_COUNT, STRIP_CELL_WIDTH);
    expect(changed).toHaveBeenCalledTimes(1);
    expect(art.strip("a")).toMatchObject({ count: STRIP_COUNT, duration: 8 });

    expect(art.levels("a")).toBeNull();
    await settle();
    expect(source.waveform).toHaveBeenCalledWith("a", 0, 8, 400);
    expect(art.levels("a")?.levels).toHaveLength(400);
  });

  it("asks nothing of items without a picture, sound or file, nor of unknown ids", () => {
    const { art, source } = setUp();
    art.setMedia([item("song", { width: 0, height: 0 }), item("still", { has_audio: false }), item("gone", {}, { is_offline: true })]);
    expect(art.strip("song")).toBeNull();
    expect(art.levels("still")).toBeNull();
    expect(art.strip("gone")).toBeNull();
    expect(art.strip("nobody")).toBeNull();
    expect(source.strip).not.toHaveBeenCalled();
    expect(source.waveform).not.toHaveBeenCalled();
  });

  it("asks one cell of a still's picture for its strip and no waveform", async () => {
    const { art, source } = setUp();
    art.setMedia([item("red", { duration: 0, fps: 0, has_audio: false, codec_video: "png", codec_audio: "" })]);
    expect(art.strip("red")).toBeNull();
    expect(art.levels("red")).toBeNull();
    await settle();
    expect(source.strip).toHaveBeenCalledWith("red", 1, STRIP_CELL_WIDTH);
    expect(art.strip("red")).toMatchObject({ count: 1, duration: 0 });
    expect(source.waveform).not.toHaveBeenCalled();
  });

  it("asks again after a pause when there was nothing, and anew when the item changes", async () => {
    const { art, source, tick, stripEmpty } = setUp();
    stripEmpty();
    art.setMedia([item("a")]);
    art.strip("a");
    await settle();
    art.strip("a");
    expect(source.strip).toHaveBeenCalledTimes(1);
    tick(RETRY_AFTER_MS);
    art.strip("a");
    expect(source.strip).toHaveBeenCalledTimes(2);
    await settle();

    art.levels("a");
    await settle();
    art.setMedia([item("a", {}, { file_path: "/m/relinked.mp4" })]);
    art.levels("a");
    expect(source.waveform).toHaveBeenCalledTimes(2);
  });

  it("maps source times to the strip's slices and the peak list", () => {
    const strip = { count: 4, duration: 8 };
    expect([0, 1.99, 2, 7.99, 8, -1].map((t) => stripCell(strip, t))).toEqual([0, 0, 1, 3, 3, 0]);
    expect(stripCell({ count: 4, duration: 0 }, 3)).toBe(0);
    const peaks = { levels: [0.1, 0.5, 0.9, 0.2], duration: 4 };
    expect([0, 1.5, 2.5, 3.99, 10].map((t) => peakAt(peaks, t))).toEqual([0.1, 0.5, 0.9, 0.2, 0.2]);
    expect(peakAt({ levels: [], duration: 4 }, 1)).toBe(0);
  });
});
