import { describe, expect, it, vi } from "vitest";
import type { MediaItem } from "../src/api/records";
import { IpcError } from "../src/ipc";
import { countdown, createTrashStore, deleteQuestion, openOffers, planMediaDelete, projectRootOf, type TrashApi, type TrashQueueOperation } from "../src/trash/trash";

function media(id: string, file_path: string): MediaItem {
  return { id, file_path, file_name: file_path.slice(file_path.lastIndexOf("/") + 1), clip_name: null, media_info: {} as MediaItem["media_info"], thumbnail_path: null, is_offline: false, folder_id: null };
}

// A back end keeping a trash queue: a trash makes an operation expiring 300 s
// after the clock, a restore takes it out again.
function fakeTrash(clock: { now: number }) {
  let queue: TrashQueueOperation[] = [];
  let next = 0;
  const api: TrashApi = {
    inspectMediaItemDelete: vi.fn(async (ids: string[]) => ({ fileCount: ids.length, inUseCount: 1 })),
    inspectProjectFileDelete: vi.fn(async (paths: string[]) => ({ fileCount: paths.length, inUseCount: 0 })),
    trashProjectFiles: vi.fn(async (paths: string[]) => {
      const operationId = `op${++next}`;
      queue = [...queue, { operationId, createdAtMs: clock.now, expiresAtMs: clock.now + 300_000, files: paths.map((p) => ({ name: p.slice(p.lastIndexOf("/") + 1), originalPath: p, quarantinedPath: `/q/${p}` })) }];
      return { operationId, expiresAtMs: clock.now + 300_000 };
    }),
    restoreProjectTrashOperation: vi.fn(async (id: string) => {
      if (!queue.some((o) => o.operationId === id)) throw new IpcError({ code: "EditRejected", details: `trash operation ${id} is not in the queue` });
      queue = queue.filter((o) => o.operationId !== id);
      return null;
    }),
    listProjectTrashQueue: vi.fn(async () => queue),
    permanentlyDeleteProjectTrashOperation: vi.fn(async (id: string) => {
      queue = queue.filter((o) => o.operationId !== id);
      return null;
    }),
    emptyProjectTrash: vi.fn(async () => {
      const n = queue.length;
      queue = [];
      return n;
    }),
    finalizeExpiredProjectTrash: vi.fn(async () => ({ finalizedCount: 0, nextExpiryMs: null })),
    removeFromBin: vi.fn(async () => null),
  };
  return api;
}

describe("planning a media delete", () => {
  it("sends files inside the project to its trash once and leaves the others to the bin", () => {
    const inside = media("a", "/p/Show/Footage/a.mov");
    const again = media("b", "/p/Show/Footage/a.mov");
    const outside = media("c", "/elsewhere/c.mov");
    const sneaky = media("d", "/p/Show/../Other/d.mov");
    const prefix = media("e", "/p/Show2/e.mov");
    const plan = planMediaDelete([inside, again, outside, sneaky, prefix], "/p/Show");
    expect(plan.trashPaths).toEqual(["/p/Show/Footage/a.mov"]);
    expect(plan.binOnly.map((m) => m.id)).toEqual(["c", "d", "e"]);
    expect(planMediaDelete([inside], null).binOnly).toHaveLength(1);
  });

  it("finds the project folder from the entry file only", () => {
    expect(projectRootOf("/p/Show/.tavik/project.tavik")).toBe("/p/Show");
    expect(projectRootOf("/p/Show.tavik")).toBeNull();
    expect(projectRootOf(null)).toBeNull();
  });

  it("warns about clips that use the media", () => {
    const plan = planMediaDelete([media("a", "/p/a.mov")], "/p");
    const text = deleteQuestion(plan, { fileCount: 1, inUseCount: 1 }, { fileCount: 1, inUseCount: 1 });
    expect(text).toMatch(/Move 1 file to the project trash/);
    expect(text).toMatch(/1 item is used on a timeline/);
    expect(deleteQuestion(plan, { fileCount: 1, inUseCount: 0 }, { fileCount: 1, inUseCount: 0 })).not.toMatch(/timeline/);
  });
});

describe("the undo countdown", () => {
  it.each([
    [300_000, "5:00"],
    [299_001, "5:00"],
    [299_000, "4:59"],
    [61_000, "1:01"],
    [1, "0:01"],
    [0, "0:00"],
    [-5_000, "0:00"],
  ])("%i ms left reads %s", (left, text) => {
    expect(countdown(1_000_000 + left, 1_000_000)).toBe(text);
  });

  it("drops an offer at the moment its period ends", () => {
    const offers = [{ operationId: "a", expiresAtMs: 100, label: "" }, { operationId: "b", expiresAtMs: 200, label: "" }];
    expect(openOffers(offers, 99).map((o) => o.operationId)).toEqual(["a", "b"]);
    expect(openOffers(offers, 100).map((o) => o.operationId)).toEqual(["b"]);
  });
});

describe("the trash store", () => {
  it("asks, trashes with an Undo until the period ends, and undoes through the restore", async () => {
    const clock = { now: 1_000_000 };
    const api = fakeTrash(clock);
    const changed = vi.fn();
    const store = createTrashStore(api, changed);
    const item = media("a", "/p/a.mov");
    await store.getState().askDelete([item], "/p");
    expect(store.getState().pending?.question).toMatch(/project trash/);
    expect(api.trashProjectFiles).not.toHaveBeenCalled();
    expect(await store.getState().confirmDelete(clock.now)).toBe(true);
    expect(api.trashProjectFiles).toHaveBeenCalledWith(["/p/a.mov"]);
    expect(store.getState().offers).toEqual([{ operationId: "op1", expiresAtMs: 1_300_000, label: "Deleted “a.mov”" }]);
    expect(store.getState().queue).toHaveLength(1);
    expect(changed).toHaveBeenCalledTimes(1);

    await store.getState().tick(1_299_999);
    expect(store.getState().offers).toHaveLength(1);
    expect(await store.getState().undo("op1")).toBe(true);
    expect(store.getState().offers).toEqual([]);
    expect(store.getState().queue).toEqual([]);
  });

  it("closes the Undo once the period is over, finalises the trash then, and keeps the operation in the queue", async () => {
    const clock = { now: 0 };
    const api = fakeTrash(clock);
    const store = createTrashStore(api);
    await store.getState().askDelete([media("a", "/p/a.mov")], "/p");
    await store.getState().confirmDelete(0);
    await store.getState().tick(299_999);
    expect(api.finalizeExpiredProjectTrash).not.toHaveBeenCalled();
    await store.getState().tick(300_000);
    expect(store.getState().offers).toEqual([]);
    expect(api.finalizeExpiredProjectTrash).toHaveBeenCalledTimes(1);
    // Asked once: the answer said nothing more is due.
    await store.getState().tick(400_000);
    expect(api.finalizeExpiredProjectTrash).toHaveBeenCalledTimes(1);
    await store.getState().refreshQueue();
    expect(store.getState().queue.map((o) => o.operationId)).toEqual(["op1"]);
    expect(await store.getState().restore("op1")).toBe(true);
    expect(store.getState().queue).toEqual([]);
  });

  it("cancelling the question moves nothing; a refused trash is shown and offers no Undo", async () => {
    const api = fakeTrash({ now: 0 });
    api.trashProjectFiles = vi.fn(async () => {
      throw new IpcError({ code: "EditRejected", details: "media delete is limited to files inside the project root: /x" });
    });
    const store = createTrashStore(api);
    await store.getState().askDelete([media("a", "/p/a.mov")], "/p");
    store.getState().cancelDelete();
    expect(await store.getState().confirmDelete()).toBe(false);
    await store.getState().askDelete([media("a", "/p/a.mov")], "/p");
    expect(await store.getState().confirmDelete()).toBe(false);
    expect(store.getState().error).toMatch(/limited to files inside the project root/);
    expect(store.getState().offers).toEqual([]);
  });

  it("lists the newest delete first, deletes for good and empties", async () => {
    const clock = { now: 10 };
    const api = fakeTrash(clock);
    const store = createTrashStore(api);
    for (const name of ["a", "b", "c"]) {
      await store.getState().askDelete([media(name, `/p/${name}.mov`)], "/p");
      await store.getState().confirmDelete(clock.now);
      clock.now += 10;
    }
    expect(store.getState().queue.map((o) => o.files[0]!.name)).toEqual(["c.mov", "b.mov", "a.mov"]);
    await store.getState().deleteForGood("op2");
    expect(store.getState().queue.map((o) => o.operationId)).toEqual(["op3", "op1"]);
    expect(store.getState().offers.map((o) => o.operationId)).toEqual(["op1", "op3"]);
    expect(await store.getState().empty()).toBe(2);
    expect(store.getState().queue).toEqual([]);
    expect(store.getState().offers).toEqual([]);
  });

  it("takes items outside the project out of the bin only", async () => {
    const api = fakeTrash({ now: 0 });
    const store = createTrashStore(api);
    await store.getState().askDelete([media("a", "/p/a.mov"), media("b", "/x/b.mov")], "/p");
    expect(store.getState().pending?.question).toMatch(/Remove 1 item from the bin; its file stays/);
    await store.getState().confirmDelete();
    expect(api.trashProjectFiles).toHaveBeenCalledWith(["/p/a.mov"]);
    expect(api.removeFromBin).toHaveBeenCalledWith(["b"]);
  });
});
