import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { alignmentCommands, defaultTransitionAt, droppedTransition, durationCommand, resizeTransition, transitionSpans } from "../src/timeline/transitions";
import { drawsDirection, shownTransition, TRANSITION_KINDS, transitionLabel } from "../src/timeline/transitionKinds";
import { frameTime, makeTime } from "../src/timeline/time";
import { clip, sequence, track } from "./fixtures";

const dissolve = (seconds: number, alignment = "Center") => ({ id: "t", transition_type: "Dissolve", duration: makeTime(seconds * 30, 30), alignment });

function twoClips(aLen = 4, bLen = 4, extra: { a?: object; b?: object } = {}) {
  const a = clip("v1", 0, aLen, { id: "a", ...extra.a });
  const b = clip("v1", aLen, aLen + bLen, { id: "b", ...extra.b });
  return sequence([track("v1", "video", [a, b]), track("a1", "audio", [clip("a1", 0, 8, { id: "sound" })])]);
}

describe("the default transition", () => {
  it("puts a one-second centred dissolve on the outgoing clip of the cut at the playhead", () => {
    expect(defaultTransitionAt(twoClips(), 3.2, [])).toEqual({
      command: { type: "ApplyTransition", clip_id: "a", edge: "Out", transition_type: "Dissolve", duration: frameTime(30, 30), alignment: "Center" },
    });
  });

  it.each([
    ["two half-second clips", 0.5, 0.5, frameTime(28, 30)],
    ["a short incoming clip", 4, 0.2, frameTime(10, 30)],
  ])("shortens it for %s, so that no clip is swallowed", (_, aLen, bLen, duration) => {
    const applied = defaultTransitionAt(twoClips(aLen, bLen), aLen, []);
    expect("command" in applied && applied.command).toMatchObject({ duration });
  });

  it.each([
    ["a playhead on no clip", twoClips(), 9, "There is no cut between two clips at the playhead"],
    ["clips with a gap between them", sequence([track("v1", "video", [clip("v1", 0, 2), clip("v1", 3, 5)])]), 2.5, "There is no cut between two clips at the playhead"],
    ["a locked track", sequence([track("v1", "video", [clip("v1", 0, 2), clip("v1", 2, 4)], { is_locked: true })]), 2, "There is no cut between two clips at the playhead"],
    ["one-frame clips", twoClips(1 / 30, 1 / 30), 1 / 30, "The clips at this cut are too short for a transition"],
  ])("says why not on %s", (_, seq, playhead, error) => {
    expect(defaultTransitionAt(seq, playhead, [])).toEqual({ error });
  });

  it("takes the cut on the track of the selected clip over a nearer one elsewhere", () => {
    const upper = track("v2", "video", [clip("v2", 0, 3.1, { id: "c" }), clip("v2", 3.1, 6, { id: "d" })]);
    const seq = twoClips();
    seq.tracks.push(upper);
    expect(defaultTransitionAt(seq, 3.1, [])).toMatchObject({ command: { clip_id: "c" } });
    expect(defaultTransitionAt(seq, 3.1, ["b"])).toMatchObject({ command: { clip_id: "a" } });
  });
});

describe("transitions on the timeline", () => {
  it.each([
    ["Center", 3.5, 4.5],
    ["Start", 4, 5],
    ["End", 3, 4],
  ])("a %s transition covers its part of the cut", (alignment, start, end) => {
    const [span] = transitionSpans(twoClips(4, 4, { a: { transition_out: dissolve(1, alignment) } }));
    expect(span).toMatchObject({ edge: "Out", cut: 4, start, end, alignment });
  });

  it("a drag of its edge asks for the length it shows, kept short of swallowing a clip", () => {
    const [span] = transitionSpans(twoClips(4, 1, { a: { transition_out: dissolve(1) } }));
    expect(resizeTransition(span!, "end", 4.75, 30)).toEqual({ type: "SetTransitionDuration", clip_id: "a", edge: "Out", duration: frameTime(45, 30) });
    expect(resizeTransition(span!, "start", 2, 30)).toEqual({ type: "SetTransitionDuration", clip_id: "a", edge: "Out", duration: frameTime(58, 30) });
    expect(resizeTransition(span!, "end", 4.5, 30)).toBeNull();
  });
});

describe("a transition dragged from the browser", () => {
  const cutsOf = () => {
    const v = track("v1", "video", [clip("v1", 0, 2, { id: "a" }), clip("v1", 2, 4, { id: "b" }), clip("v1", 4, 6, { id: "c" })]);
    return sequence([v, track("a1", "audio", [clip("a1", 0, 6, { id: "s" })])]);
  };

  it("lands on the cut nearest where it is let go, centred, a second long", () => {
    const seq = cutsOf();
    expect(droppedTransition(seq, seq.tracks[0]!, 3.7, "Wipe", 0.5)).toEqual({
      command: { type: "ApplyTransition", clip_id: "b", edge: "Out", transition_type: "Wipe", duration: frameTime(30, 30), alignment: "Center" },
    });
    expect(droppedTransition(seq, seq.tracks[0]!, 2.2, "Push", 0.5)).toMatchObject({ command: { clip_id: "a", transition_type: "Push" } });
  });

  it.each([
    ["too far from any cut", (s: ReturnType<typeof cutsOf>) => s.tracks[0]!, 3, "Let the transition go over a cut between two clips"],
    ["over an audio track", (s: ReturnType<typeof cutsOf>) => s.tracks[1]!, 2, "Transitions go on the cuts of video tracks"],
    ["over a locked track", (s: ReturnType<typeof cutsOf>) => ({ ...s.tracks[0]!, is_locked: true }), 2, "The track is locked"],
  ])("says why not when let go %s", (_, trackOf, secs, error) => {
    const seq = cutsOf();
    expect(droppedTransition(seq, trackOf(seq), secs, "Dissolve", 0.5)).toEqual({ error });
  });
});

describe("a transition edited in the inspector", () => {
  it("takes a typed length on the frame grid, held short of swallowing a clip", () => {
    const [span] = transitionSpans(twoClips(4, 1, { a: { transition_out: dissolve(1) } }));
    expect(durationCommand(span!, 0.51, 30)).toEqual({ type: "SetTransitionDuration", clip_id: "a", edge: "Out", duration: frameTime(15, 30) });
    expect(durationCommand(span!, 10, 30)).toMatchObject({ duration: frameTime(58, 30) });
    expect(durationCommand(span!, 1, 30)).toBeNull();
  });

  it("keeps its length on a new alignment when its clips leave room, else shortens it first", () => {
    const [roomy] = transitionSpans(twoClips(4, 4, { a: { transition_out: dissolve(1) } }));
    expect(alignmentCommands(roomy!, "Start", 30)).toEqual([{ type: "SetTransitionAlignment", clip_id: "a", edge: "Out", alignment: "Start" }]);
    expect(alignmentCommands(roomy!, "Center", 30)).toEqual([]);
    const [tight] = transitionSpans(twoClips(4, 0.5, { a: { transition_out: dissolve(0.8) } }));
    expect(alignmentCommands(tight!, "Start", 30)).toEqual([
      { type: "SetTransitionDuration", clip_id: "a", edge: "Out", duration: frameTime(14, 30) },
      { type: "SetTransitionAlignment", clip_id: "a", edge: "Out", alignment: "Start" },
    ]);
  });

  it("reads the selected transition's kind, direction and feather", () => {
    const seq = twoClips(4, 4, { a: { transition_out: { ...dissolve(1), transition_type: "Push", direction: "Up", feather: 0.25 } } });
    expect(shownTransition(seq, { clipId: "a", edge: "Out" })).toMatchObject({ kind: "Push", direction: "Up", feather: 0.25, span: { cut: 4 } });
    expect(shownTransition(seq, { clipId: "b", edge: "In" })).toBeNull();
    expect(drawsDirection("Push") && !drawsDirection("Dissolve")).toBe(true);
  });

  it("lists every kind the back end knows once, under a readable name", () => {
    const header = readFileSync(resolve(__dirname, "../../src/types/transition.hpp"), "utf8");
    const known = [...header.matchAll(/\{T::(\w+), "(\w+)"\}/g)].map((m) => m[2]);
    expect([...TRANSITION_KINDS].sort()).toEqual(known.sort());
    expect(transitionLabel("DipToBlack")).toBe("Dip to black");
  });
});
