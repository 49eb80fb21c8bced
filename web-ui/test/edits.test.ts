import { describe, expect, it } from "vitest";
import { addMediaClip, moveClip, newTextLayer, placeMedia, splitClip, trimClip, widenSelection } from "../src/timeline/edits";
import type { MediaItem } from "../src/api/records";
import { clip, sequence, track } from "./fixtures";

describe("the commands gestures ask for", () => {
  const a = clip("V1", 0, 4, { id: "a" });
  const b = clip("V1", 4, 8, { id: "b", source_in: { num: 2, den: 1 }, source_out: { num: 6, den: 1 } });
  const seq = sequence([track("V1", "video", [a, b]), track("V2", "video", [])]);

  it("moves a clip onto the frame grid, never before time 0", () => {
    expect(moveClip(a, "V2", 1.51, 30)).toEqual({
      type: "MoveClip",
      clip_id: "a",
      target_track_id: "V2",
      target_timeline_in: { num: 3, den: 2 }, // 1.51 s is frame 45.3: the frame, not the float
    });
    expect(moveClip(a, "V1", -3, 30)).toMatchObject({ target_timeline_in: { num: 0, den: 1 } });
    // 29.97: frame 45 starts at 45·1001/30000 s.
    expect(moveClip(a, "V1", 1.5, 29.97)).toMatchObject({ target_timeline_in: { num: 3003, den: 2000 } });
  });

  it("trims an edge with its source point following exactly", () => {
    expect(trimClip(seq, b, "start", 5, "trim", 30)).toEqual({
      type: "TrimClipStart",
      clip_id: "b",
      new_timeline_in: { num: 5, den: 1 },
      new_source_in: { num: 3, den: 1 },
    });
    expect(trimClip(seq, b, "end", 7.5, "trim", 30)).toEqual({
      type: "TrimClipEnd",
      clip_id: "b",
      new_timeline_out: { num: 15, den: 2 },
      new_source_out: { num: 11, den: 2 },
    });
  });

  it("ripples and rolls by the edge's move", () => {
    expect(trimClip(seq, a, "end", 3, "ripple", 30)).toEqual({ type: "RippleTrimClipEnd", clip_id: "a", delta: { num: -1, den: 1 } });
    expect(trimClip(seq, b, "start", 4.5, "ripple", 30)).toEqual({ type: "RippleTrimClipStart", clip_id: "b", delta: { num: 1, den: 2 } });
    const roll = { type: "RollingTrim", left_clip_id: "a", right_clip_id: "b", delta: { num: 1, den: 1 } };
    expect(trimClip(seq, a, "end", 5, "roll", 30)).toEqual(roll);
    expect(trimClip(seq, b, "start", 5, "roll", 30)).toEqual(roll);
  });

  it("refuses trims that would leave nothing or have no partner", () => {
    expect(trimClip(seq, a, "end", 0, "trim", 30)).toBeNull(); // no length left
    expect(trimClip(seq, a, "start", 4, "ripple", 30)).toBeNull();
    expect(trimClip(seq, a, "start", 1, "roll", 30)).toBeNull(); // nothing before a
    expect(trimClip(seq, a, "end", 8, "roll", 30)).toBeNull(); // would swallow b
    expect(trimClip(seq, a, "end", 4 + 0.001, "trim", 30)).toBeNull(); // same frame: no change
    const early = clip("V1", 10, 12, { id: "e", source_in: { num: 1, den: 2 } });
    expect(trimClip(seq, early, "start", 9, "trim", 30)).toBeNull(); // source would start before 0
  });

  it("splits only strictly inside a clip, captions with their own kind", () => {
    expect(splitClip(a, 2, 30)).toEqual({ type: "SplitClip", clip_id: "a", at: { num: 2, den: 1 } });
    expect(splitClip(a, 0, 30)).toBeNull();
    expect(splitClip(a, 4, 30)).toBeNull();
    expect(splitClip(a, 3.999, 30)).toBeNull(); // lands on the end frame
    const cue = { ...clip("C1", 0, 2, { id: "c" }), type: "caption", content: "Hi" } as never;
    expect(splitClip(cue, 1, 30)).toMatchObject({ type: "SplitCaption" });
  });

  it("places a whole media file on a track", () => {
    const media = { id: "m", media_info: { duration: 2.5 } } as MediaItem;
    expect(addMediaClip(media, "V2", 4, 30)).toEqual({
      type: "AddClip",
      track_id: "V2",
      media_ref: "m",
      timeline_in: { num: 4, den: 1 },
      source_in: { num: 0, den: 1 },
      source_out: { num: 5, den: 2 },
      insert_mode: "Overwrite",
    });
    // Never past the file's end: 2.99 s at 30 fps holds 89 whole frames.
    const short = { id: "s", media_info: { duration: 2.99 } } as MediaItem;
    expect(addMediaClip(short, "V2", 0, 30)).toMatchObject({ source_out: { num: 89, den: 30 } });
    expect(addMediaClip({ id: "n", media_info: { duration: 1001 / 1000 } } as MediaItem, "V2", 0, 29.97)).toMatchObject({
      source_out: { num: 1001, den: 1000 }, // exactly 30 frames of 29.97
    });
  });

  it("takes linked partners and group members along", () => {
    const v = clip("V1", 0, 2, { id: "v", linked_clip_id: "x", is_linked: true });
    const x = clip("A1", 0, 2, { id: "x", linked_clip_id: "v", is_linked: true });
    const g1 = clip("V1", 3, 4, { id: "g1", group_id: "G" });
    const g2 = clip("A1", 5, 6, { id: "g2", group_id: "G" });
    const s = sequence([track("V1", "video", [v, g1]), track("A1", "audio", [x, g2])]);
    expect(widenSelection(s, ["v"]).sort()).toEqual(["v", "x"]);
    expect(widenSelection(s, ["g2"]).sort()).toEqual(["g1", "g2"]);
    expect(widenSelection(s, ["gone"])).toEqual([]);
  });
});

describe("placing media", () => {
  const media = (has_audio: boolean, width = 1920) =>
    ({ id: "m", file_name: "a.mp4", media_info: { duration: 2, width, height: 1080, has_audio } }) as unknown as MediaItem;
  const withAudio = sequence([track("V1", "video", []), track("A1", "audio", [], { is_locked: true }), track("A2", "audio", [])]);
  const noAudio = sequence([track("V1", "video", [])]);

  it("brings a video's sound along, linked, on the first unlocked audio track", () => {
    const [picture, sound, link] = placeMedia(withAudio, media(true), "V1", 1, 30, "Insert") as [any, any, any];
    expect(picture).toMatchObject({ type: "AddClip", track_id: "V1", media_ref: "m", insert_mode: "Insert", timeline_in: { num: 1, den: 1 } });
    expect(sound).toMatchObject({ type: "AddClip", track_id: "A2", media_ref: "m", insert_mode: "Insert", timeline_in: picture.timeline_in, source_out: picture.source_out });
    expect(link).toEqual({ type: "LinkClips", video_clip_id: picture.clip_id, audio_clip_id: sound.clip_id });
    expect(picture.clip_id).not.toBe(sound.clip_id);
  });

  it("adds an audio track for the sound when there is none", () => {
    const [add, , sound] = placeMedia(noAudio, media(true), "V1", 0, 30) as [any, any, any];
    expect(add).toMatchObject({ type: "AddTrack", track_type: "audio" });
    expect(sound.track_id).toBe(add.track_id);
  });

  it.each([
    ["a silent video", noAudio, media(false), "V1"],
    ["sound put on an audio track", withAudio, media(true), "A2"],
  ])("places %s alone", (_, seq, item, trackId) => {
    expect(placeMedia(seq, item, trackId, 0, 30).map((c) => c.type)).toEqual(["AddClip"]);
  });
});

describe("a new text layer", () => {
  it("goes on the first video track free for its whole length at the playhead", () => {
    const seq = sequence([track("V1", "video", [clip("V1", 2, 4)]), track("V2", "video", [clip("V2", 9, 10)], { is_locked: false }), track("A1", "audio", [])]);
    const { commands, clipId } = newTextLayer(seq, 3, 30);
    expect(commands).toEqual([
      { type: "AddTextClip", track_id: "V2", timeline_in: { num: 3, den: 1 }, timeline_out: { num: 8, den: 1 }, content: "Text", clip_id: clipId },
    ]);
  });

  it("gets a video track of its own when none is free", () => {
    const seq = sequence([track("V1", "video", [clip("V1", 0, 10)]), track("V2", "video", [], { is_locked: true })]);
    const [add, text] = newTextLayer(seq, 1, 30).commands as [any, any];
    expect(add).toMatchObject({ type: "AddTrack", track_type: "video" });
    expect(text).toMatchObject({ type: "AddTextClip", track_id: add.track_id });
  });
});
