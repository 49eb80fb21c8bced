import { describe, expect, it } from "vitest";
import type { Sequence } from "../src/api/records";
import {
  branchSummary,
  describeChange,
  frameAtPlayhead,
  highlightIds,
  proposalResult,
  readProposal,
  reviewRows,
  timelineChange,
  turnUndo,
} from "../src/agent/changes";

function sequence(clips: Record<string, unknown>[], markers: unknown[] = []): Sequence {
  return {
    id: "s",
    name: "Main",
    width: 1920,
    height: 1080,
    fps: 25,
    sample_rate: 48000,
    tracks: [{ id: "t1", name: "V1", track_type: "video", clips: clips as never, is_locked: false, is_muted: false, is_visible: true, height: 60, color: null }],
    markers: markers as never,
  } as Sequence;
}

const clip = (id: string, inSecs: number, outSecs: number, extra: Record<string, unknown> = {}) => ({
  id,
  track_id: "t1",
  type: "media",
  timeline_in: inSecs,
  timeline_out: outSecs,
  ...extra,
});

describe("what a turn did to the timeline", () => {
  it("finds added, changed and removed clips and changed markers", () => {
    const before = sequence([clip("a", 0, 5), clip("b", 5, 10), clip("c", 10, 12)]);
    const after = sequence([clip("a", 0, 5), clip("b", 5, 8), clip("d", 8, 9)], [{ id: "m", time_secs: 1, name: "x", color: "#fff" }]);
    const change = timelineChange(before, after);
    expect(change).toEqual({ added: ["d"], changed: ["b"], removed: ["c"], markersChanged: true });
    expect(highlightIds(change)).toEqual(["d", "b"]);
    expect(describeChange(change)).toBe("1 clip added, 1 clip changed, 1 clip removed, markers changed");
  });

  it("sees no change where only the order of a record's keys differs", () => {
    const before = sequence([{ id: "a", track_id: "t1", timeline_in: 0, timeline_out: 5, spatial: { x: 1, y: 2 } }]);
    const after = sequence([{ spatial: { y: 2, x: 1 }, timeline_out: 5, timeline_in: 0, track_id: "t1", id: "a" }]);
    const change = timelineChange(before, after);
    expect(describeChange(change)).toBe("no timeline changes");
    expect(timelineChange(null, null).added).toEqual([]);
  });
});

describe("a staged change list under review", () => {
  it("reads the object and the array forms the back end accepts", () => {
    const trim = { op: "trim_clip_range", args: { clip_id: "b", start_secs: 1, end_secs: 3 } };
    expect(readProposal({ title: "Tighten", changes: [trim], allow_partial: true })).toEqual({ title: "Tighten", changes: [trim], allow_partial: true });
    expect(readProposal(["Tighten", [["trim_clip_range", trim.args], ["get_media"]]])).toEqual({
      title: "Tighten",
      changes: [trim, { op: "get_media", args: null }],
    });
    for (const bad of [null, "text", { changes: [] }, { title: "t", changes: [{ args: {} }] }, { title: "t", changes: "x" }]) {
      expect(readProposal(bad)).toBeNull();
    }
  });

  it("says in a line what each row does and flags those that remove", () => {
    const rows = reviewRows({
      title: "Cut",
      changes: [
        { op: "trim_clip_range", args: { clip_id: "b", head_delta_sec: 1, tail_delta_sec: -0.5, ripple: true } },
        { op: "trim_clip_range", args: { clip_id: "c", tail_delta_sec: 2 } },
        { op: "edit_timeline", args: { commands: [{ type: "AddMarker" }, { type: "RemoveClips" }] } },
        { op: "edit_timeline", args: { commands: [{ type: "AddMarker" }] } },
        { op: "create_media_folder", args: { name: "Selects" } },
      ],
    });
    expect(rows.map((r) => [r.summary, r.destructive])).toEqual([
      ["Trim b: 1 s off the start, 0.5 s more at the end (ripple)", false],
      ["Trim c: 2 s off the end", false],
      ["Timeline edit: AddMarker, RemoveClips", true],
      ["Timeline edit: AddMarker", false],
      ["create media folder", false],
    ]);
    expect(JSON.parse(rows[0]!.args)).toEqual({ clip_id: "b", head_delta_sec: 1, tail_delta_sec: -0.5, ripple: true });
  });

  it("tells the agent what the user decided", () => {
    expect(JSON.parse(proposalResult("rejected", null).result).status).toBe("rejected");
    const applied = proposalResult("accepted", { ok: true, receipts: [] });
    expect([JSON.parse(applied.result).status, applied.isError]).toEqual(["applied", false]);
    const failed = proposalResult("accepted", { ok: false, rolled_back: true, receipts: [] });
    expect([JSON.parse(failed.result).status, JSON.parse(failed.result).rolled_back, failed.isError]).toEqual(["failed", true, true]);
  });

  it("sums the turn branch's files", () => {
    const s = branchSummary([
      { path: "describe/b.md", additions: 3, deletions: 1 },
      { path: "agent/a.json", additions: 2, deletions: 0 },
    ]);
    expect(s.files.map((f) => f.path)).toEqual(["agent/a.json", "describe/b.md"]);
    expect(s.text).toBe("2 files changed, +5 −1");
    expect(branchSummary([]).text).toBe("No files changed");
  });
});

describe("one click undoes a whole turn", () => {
  const entries = (...labels: string[]) => labels.map((label) => ({ label, timestamp_ms: 0 }));
  it("goes back to just before the turn's own entry, counting what came after", () => {
    const history = { entries: entries("Add clip", "AI Edit: Trim", "Move clip"), current: 3 };
    expect(turnUndo(history, "AI Edit: Trim", 1)).toEqual({ target: 1, later: 1 });
  });
  it("takes the turn's own entry when a later turn has the same words", () => {
    const history = { entries: entries("AI Edit: Trim", "AI Edit: Trim"), current: 2 };
    expect(turnUndo(history, "AI Edit: Trim", 1)).toEqual({ target: 1, later: 0 });
    expect(turnUndo(history, "AI Edit: Trim", 0)).toEqual({ target: 0, later: 1 });
  });
  it("finds nothing once the entry is undone, or for a turn that made none", () => {
    expect(turnUndo({ entries: entries("Add clip", "AI Edit: Trim"), current: 1 }, "AI Edit: Trim", 1)).toBeNull();
    expect(turnUndo({ entries: entries("Add clip"), current: 1 }, "AI Edit: Trim", 1)).toBeNull();
  });
});

describe("the program's picture at the playhead", () => {
  const t = (secs: number) => ({ num: Math.round(secs * 1000), den: 1000 });
  const media = [
    { id: "m1", file_path: "/m/a.mov", is_offline: false },
    { id: "m2", file_path: "/m/b.mov", is_offline: false },
  ] as never[];
  const placed = (id: string, mediaRef: string, from: number, to: number, sourceIn: number, extra: Record<string, unknown> = {}) => ({
    id,
    type: "media",
    media_ref: mediaRef,
    timeline_in: t(from),
    timeline_out: t(to),
    source_in: t(sourceIn),
    source_out: t(sourceIn + (to - from)),
    speed: { type: "static", value: 1 },
    reverse: false,
    is_enabled: true,
    ...extra,
  });
  const withTracks = (...tracks: { clips: unknown[]; track_type?: string; is_visible?: boolean }[]) =>
    ({ tracks: tracks.map((x, i) => ({ id: `t${i}`, track_type: "video", is_visible: true, ...x })), markers: [] }) as unknown as Sequence;

  it("takes the upper track's clip and maps the playhead into its source", () => {
    const s = withTracks({ clips: [placed("a", "m1", 0, 10, 2)] }, { clips: [placed("b", "m2", 4, 6, 1, { speed: { type: "static", value: 2 } })] });
    expect(frameAtPlayhead(s, media, 5)).toEqual({ path: "/m/b.mov", secs: 3 });
    expect(frameAtPlayhead(s, media, 7)).toEqual({ path: "/m/a.mov", secs: 9 });
  });
  it("skips hidden tracks, disabled and offline clips, and finds nothing over a gap", () => {
    const s = withTracks(
      { clips: [placed("a", "m1", 0, 10, 0)] },
      { clips: [placed("b", "m2", 0, 10, 0)], is_visible: false },
      { clips: [placed("c", "m2", 0, 10, 0, { is_enabled: false })] },
    );
    expect(frameAtPlayhead(s, media, 1)).toEqual({ path: "/m/a.mov", secs: 1 });
    expect(frameAtPlayhead(s, media, 10)).toBeNull();
    expect(frameAtPlayhead(s, [{ id: "m1", file_path: "/m/a.mov", is_offline: true }] as never[], 1)).toBeNull();
  });
});
