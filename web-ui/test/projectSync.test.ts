import { describe, expect, it } from "vitest";
import { conflictSides, copyProgressText, copySourceText, readSyncStatus, syncActions, syncLine, type ProjectSyncStatus } from "../src/sync/syncState";

const status = (over: Partial<ProjectSyncStatus> = {}): ProjectSyncStatus => ({
  projectId: "0b6a3c1e-8c1b-4d7e-9a55-6f2f2f2f2f2f",
  mode: "synced",
  scope: "project-wide",
  pendingChanges: 0,
  failedChanges: 0,
  lastError: null,
  documentsChanged: false,
  authorityEpoch: null,
  ...over,
});

describe("reading the sync status", () => {
  it("takes the record as the back end writes it, optional parts included", () => {
    const read = readSyncStatus({ ...status({ mode: "pending", pendingChanges: 3 }), transfer: { direction: "up", done: 1, total: 4, current: "a.mov" }, fontsArriving: 2 });
    expect(read).toMatchObject({ mode: "pending", pendingChanges: 3, transfer: { direction: "up", done: 1, total: 4 }, fontsArriving: 2 });
  });
  it.each([[null], ["offline"], [{ mode: "sleeping" }], [{ pendingChanges: 2 }]])("refuses %j so the page keeps the status it had", (value) => {
    expect(readSyncStatus(value)).toBeNull();
  });
  it("never shows negative or fractional counts", () => {
    expect(readSyncStatus({ mode: "failed", pendingChanges: -2, failedChanges: 2.7 })).toMatchObject({ pendingChanges: 0, failedChanges: 2 });
  });
});

describe("the sync line and its controls", () => {
  it.each<[Partial<ProjectSyncStatus>, string, ReturnType<typeof syncActions>]>([
    [{ mode: "local-only" }, "Sync: off (this device only)", { canEnable: true, canDisable: false, canFlush: false, mustResolve: false }],
    [{ mode: "synced" }, "Sync: up to date", { canEnable: false, canDisable: true, canFlush: true, mustResolve: false }],
    [{ mode: "pending", pendingChanges: 1 }, "Sync: 1 change waiting to be sent", { canEnable: false, canDisable: true, canFlush: true, mustResolve: false }],
    [{ mode: "failed", failedChanges: 2, lastError: "offline" }, "Sync failed: 2 changes not sent (the server cannot be reached)", { canEnable: false, canDisable: true, canFlush: true, mustResolve: false }],
    [{ mode: "conflict", lastError: "conflict" }, "Sync stopped: a conflict needs your decision", { canEnable: false, canDisable: true, canFlush: false, mustResolve: true }],
    [{ mode: "view-only" }, "Sync: view only", { canEnable: false, canDisable: true, canFlush: false, mustResolve: false }],
  ])("%j", (over, line, actions) => {
    expect(syncLine(status(over))).toBe(line);
    expect(syncActions(status(over))).toEqual(actions);
  });
  it("offers nothing without an open project", () => {
    expect(syncActions(status({ projectId: null, mode: "local-only" }))).toEqual({ canEnable: false, canDisable: false, canFlush: false, mustResolve: false });
    expect(syncLine(null)).toBe("Sync: unknown");
  });
  it("keeps an unknown failure message as it came", () => {
    expect(syncLine(status({ mode: "failed", failedChanges: 1, lastError: "unexpected status 500: boom" }))).toContain("(unexpected status 500: boom)");
  });
});

describe("a conflict shows both copies", () => {
  it("names each side with the strategy the back end takes and what this device has not sent", () => {
    const [local, remote] = conflictSides(status({ mode: "conflict", pendingChanges: 2, failedChanges: 1, authorityEpoch: 7 }));
    expect(local.strategy).toBe("keep-local");
    expect(local.holds).toContain("3 changes");
    expect(remote.strategy).toBe("use-remote");
    expect(remote.holds).toContain("7");
  });
  it.each([
    ["a personal project", null, [true, true]],
    ["a team project", 7, [false, true]],
  ])("%s offers only the choices the back end accepts", (_kind, authorityEpoch, offered) => {
    const sides = conflictSides(status({ mode: "conflict", failedChanges: 1, authorityEpoch }));
    expect(sides.map((side) => side.offered)).toEqual(offered);
  });
  it("says why a team project's own copy is not offered", () => {
    const [local] = conflictSides(status({ mode: "conflict", failedChanges: 1, authorityEpoch: 3 }));
    expect(local.outcome).toContain("team project keeps the server's timeline");
    expect(local.outcome).not.toContain("Keep it");
  });
});

describe("copying a personal project to a team", () => {
  it.each([
    ["ready", true],
    ["local_snapshot", true],
    ["different_account", true],
    ["different_server", true],
    ["team_project", false],
    ["something new", false],
  ])("%s may copy: %s", (value, canCopy) => {
    expect(copySourceText(value).canCopy).toBe(canCopy);
  });
  it("follows the phases and never passes 100%", () => {
    const p = { projectId: "p", userId: "u", serverOrigin: "http://s", bytesSent: 0, totalBytes: 0, completedFiles: 0, totalFiles: 0 };
    expect(copyProgressText({ ...p, phase: "preparing" })).toBe("Preparing the copy…");
    expect(copyProgressText({ ...p, phase: "uploading", bytesSent: 50, totalBytes: 200, completedFiles: 1, totalFiles: 3 })).toBe("Sending files: 1 of 3 (25%)");
    expect(copyProgressText({ ...p, phase: "uploading", bytesSent: 300, totalBytes: 200, completedFiles: 3, totalFiles: 3 })).toContain("(100%)");
    expect(copyProgressText({ ...p, phase: "finalizing" })).toContain("team project");
  });
});
