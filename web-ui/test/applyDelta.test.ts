import { describe, expect, it } from "vitest";
import { applyDelta, type SequenceTracksDelta } from "../src/store/applyDelta";
import { clip, sequence, track } from "./fixtures";

describe("applying an edit's tracks delta", () => {
  const a = clip("V1", 0, 2, { id: "a" });
  const b = clip("V1", 2, 4, { id: "b" });
  const x = clip("A1", 0, 2, { id: "x" });
  const seq = sequence([track("V1", "video", [a, b]), track("A1", "audio", [x])]);
  const empty = (t: ReturnType<typeof track>) => ({ ...t, clips: [] });

  it("replaces changed clips in place, keeps the rest and the other tracks as they were", () => {
    const trimmed = { ...b, timeline_out: { num: 3, den: 1 } };
    const delta: SequenceTracksDelta = { sequence_id: "seq-1", base_revision: 4, revision: 5, tracks: [], track_patches: [{ track: empty(seq.tracks[0]!), clips: [trimmed] }] };
    const next = applyDelta(seq, 4, delta)!;
    expect(next.tracks[0]!.clips).toEqual([a, trimmed]);
    expect(next.tracks[1]).toBe(seq.tracks[1]);
    expect(seq.tracks[0]!.clips[1]).toBe(b); // the copy it came from is untouched
  });

  it("follows a new order: removed, added and reordered clips", () => {
    const c = clip("V1", 4, 5, { id: "c" });
    const delta: SequenceTracksDelta = { sequence_id: "seq-1", base_revision: 1, revision: 2, tracks: [], track_patches: [{ track: { ...empty(seq.tracks[0]!), is_locked: true }, clips: [c], order: ["b", "c"] }] };
    const next = applyDelta(seq, 1, delta)!;
    expect(next.tracks[0]!.clips.map((k) => k.id)).toEqual(["b", "c"]);
    expect(next.tracks[0]!.is_locked).toBe(true);
  });

  it("takes whole tracks as sent", () => {
    const whole = track("A1", "audio", [], { is_muted: true });
    expect(applyDelta(seq, 0, { sequence_id: "seq-1", base_revision: 0, revision: 1, tracks: [whole] })!.tracks[1]).toEqual(whole);
  });

  it("refuses what does not follow the copy, so that the page reads the sequence again", () => {
    const patch = { track: empty(seq.tracks[0]!), clips: [] as never[], order: ["a", "zzz"] };
    const base = { sequence_id: "seq-1", base_revision: 3, revision: 4, tracks: [] };
    expect(applyDelta(seq, 2, { ...base, track_patches: [] })).toBeNull(); // another revision
    expect(applyDelta(seq, null, { ...base, track_patches: [] })).toBeNull(); // revision unknown
    expect(applyDelta(seq, 3, { ...base, sequence_id: "other" })).toBeNull();
    expect(applyDelta(seq, 3, { ...base, track_patches: [patch] })).toBeNull(); // a clip it does not know
    expect(applyDelta(seq, 3, { ...base, tracks: [track("V9", "video", [])] })).toBeNull(); // a track it lacks
    const stranger = clip("V1", 9, 10, { id: "new" });
    expect(applyDelta(seq, 3, { ...base, track_patches: [{ track: empty(seq.tracks[0]!), clips: [stranger] }] })).toBeNull(); // new clip without an order
  });
});
