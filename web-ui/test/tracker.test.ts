import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import {
  afterCommit,
  deliveryPackageCreate,
  liveShots,
  noteCreate,
  noteResolve,
  readBoard,
  readCommit,
  settleWaiting,
  shotCreate,
  shotUpdate,
  taskUpdate,
  versionCreate,
  waitingText,
  type Board,
  type CommitResult,
} from "../src/tracker/tracker";

const fixture = JSON.parse(readFileSync(resolve(__dirname, "../../tests/data/production/full_board.json"), "utf8"));
const board = (): Board => readBoard(structuredClone(fixture.snapshot));
let n = 0;
const ids = (kind: string) => `${kind}-${++n}`;

describe("reading the board", () => {
  it("reads the tracker's snapshot and its commit answers, also as JSON text", () => {
    const b = board();
    expect(b.revision).toBe(17);
    // shot-020 is in the trash: the board keeps it, the shot list leaves it out.
    expect(b.state.shots.map((s) => s.shot_id)).toEqual(["shot-010", "shot-020"]);
    expect(liveShots(b).map((s) => s.shot_id)).toEqual(["shot-010"]);
    const commit = readCommit(JSON.stringify(fixture));
    expect(commit.snapshot.revision).toBe(17);
    expect(commit.pending_on_device).toBe(fixture.pending_on_device);
  });
  it("refuses what is no board", () => {
    expect(() => readBoard({ revision: 1 })).toThrow(/not a board/);
    expect(() => readBoard("unexpected status 500")).toThrow(/not a board/);
  });
});

describe("change requests carry the revisions they were made against", () => {
  it("a shot change names the board revision and each patched field's revision", () => {
    const r = shotUpdate(board(), "shot-010", { status: "final", dueTarget: { dueDate: "2027-02-02", milestoneId: null, milestoneName: null } }, ids);
    expect(r).toMatchObject({ expectedProjectId: fixture.snapshot.project_id, expectedRevision: 17, shotId: "shot-010" });
    // status was revised to 4; due_target never was, so it is at its first revision.
    expect(r.expectedFieldRevisions).toEqual({ status: 4, dueTarget: 1 });
    expect(r.commitId).not.toBe(r.operationId);
  });
  it("refuses an empty patch or a shot the board does not have", () => {
    expect(() => shotUpdate(board(), "shot-010", {}, ids)).toThrow("Nothing to change.");
    expect(() => shotUpdate(board(), "shot-999", { status: "wip" }, ids)).toThrow(/No shot/);
  });
  it("a task change takes the task's own field revisions", () => {
    expect(taskUpdate(board(), "task-comp", { status: "complete" }, ids).expectedFieldRevisions).toEqual({ status: 3 });
  });
  it("a new shot takes the board's first status and priority and every required key", () => {
    const r = shotCreate(board(), " SH030 ", ids);
    expect(r.shot).toMatchObject({ code: "SH030", status: "wip", priority: "p1", linkedWorkspaceIds: [], assignment: { mode: "direct", assignees: [] } });
    expect(r.shot.dueTarget).toEqual({ dueDate: null, milestoneId: null, milestoneName: null });
  });
  it("a note, its resolution and a version", () => {
    const b = board();
    expect(() => noteCreate(b, "shot-010", "   ", {}, ids)).toThrow();
    expect(noteCreate(b, "shot-010", "Matte edge", { versionId: "ver-1" }, ids).note).toMatchObject({ shotId: "shot-010", versionId: "ver-1", taskId: null, body: "Matte edge" });
    const note = b.state.notes[0];
    expect(noteResolve(b, note, ids)).toMatchObject({ noteId: note.note_id, expectedStatusRevision: note.status_revision });
    expect(versionCreate(b, "shot-010", "pf-9", null, ids).version.code).toBe(`v${String(b.state.versions.filter((v) => v.shot_id === "shot-010").length + 1).padStart(3, "0")}`);
  });
  it("a delivery package names the playlist's items in their shown order", () => {
    const b = board();
    const pl = { ...b.state.playlists[0], items: [...b.state.playlists[0].items].reverse() };
    const r = deliveryPackageCreate(b, pl, "Client 2", ids);
    expect(r.deliveryPackage.expectedOrderedItemIds).toEqual(["item-1", "item-2"]);
    expect(r.deliveryPackage.expectedPlaylistRevision).toBe(pl.entity_revision);
    expect(() => deliveryPackageCreate(b, { ...pl, items: [] }, "x", ids)).toThrow(/no items/);
  });
});

describe("changes waiting on this device", () => {
  const result = (pending: boolean, revision: number): CommitResult => ({ revision, applied: !pending, rebased: false, snapshot: { ...board(), revision }, pending_on_device: pending });

  it("lists a change the back end kept on the device, not one the tracker took", () => {
    let waiting = afterCommit([], result(true, 17), { operation: "op-1", label: "SH010 status" }, 17);
    waiting = afterCommit(waiting, result(false, 18), { operation: "op-2", label: "note" }, 17);
    expect(waiting.map((w) => w.label)).toEqual(["SH010 status"]);
    expect(waitingText(waiting)).toBe("1 change waits on this device for the tracker");
  });
  it("keeps them while the tracker is away and clears them once the board has moved past them", () => {
    const waiting = [{ operation: "a", label: "a", madeAgainst: 17 }, { operation: "b", label: "b", madeAgainst: 17 }];
    // Out of reach: the device's board keeps its revision and the sync still counts them.
    expect(settleWaiting(waiting, 17, 2)).toEqual(waiting);
    expect(settleWaiting(waiting, 17, null)).toEqual(waiting);
    // Sent but the board not yet read again: still listed.
    expect(settleWaiting(waiting, 17, 0)).toEqual(waiting);
    // Partly sent: nothing is cleared before the sync counts nothing waiting.
    expect(settleWaiting(waiting, 18, 1)).toEqual(waiting);
    expect(settleWaiting(waiting, 19, 0)).toEqual([]);
    expect(waitingText([])).toBeNull();
  });
});
