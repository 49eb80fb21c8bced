import { describe, expect, it, vi } from "vitest";
import { createBinStore, type BinCommands } from "../src/bins/bins";
import { buildTree, folderMoveRefusal, foldersToMove, itemsIn, mediaToMove, pathTo, readDrag, sizeText, type MediaFolder } from "../src/bins/folderTree";
import type { MediaItem } from "../src/api/records";
import { IpcError } from "../src/ipc";

const FOLDERS: MediaFolder[] = [
  { id: "f-foot", name: "Footage", parent_id: null },
  { id: "f-day2", name: "Day 10", parent_id: "f-foot" },
  { id: "f-day1", name: "Day 2", parent_id: "f-foot" },
  { id: "f-a", name: "A-cam", parent_id: "f-day1" },
  { id: "f-music", name: "music", parent_id: null },
  { id: "f-orphan", name: "Lost", parent_id: "gone" },
];

function item(id: string, folder_id: string | null, extra: Partial<MediaItem> = {}): MediaItem {
  return { id, file_path: `/p/${id}.mov`, file_name: `${id}.mov`, clip_name: null, media_info: {} as MediaItem["media_info"], thumbnail_path: null, is_offline: false, folder_id, ...extra };
}

describe("the bin's folder tree", () => {
  const tree = buildTree(FOLDERS);

  it("lists children by name with numbers in order, and shows an orphan at the top level", () => {
    expect(tree.children.get(null)!.map((f) => f.name)).toEqual(["Footage", "Lost", "music"]);
    expect(tree.children.get("f-foot")!.map((f) => f.name)).toEqual(["Day 2", "Day 10"]);
    expect(pathTo(tree, "f-a").map((f) => f.name)).toEqual(["Footage", "Day 2", "A-cam"]);
    expect(pathTo(tree, null)).toEqual([]);
  });

  it.each([
    [["f-foot"], "f-a", "“Footage” cannot go into itself or one of its own bins"],
    [["f-day1"], "f-day1", "“Day 2” cannot go into itself or one of its own bins"],
    [["f-a"], "f-music", null],
    [["f-a"], null, null],
    [["f-a"], "nope", "That bin no longer exists"],
    [["nope"], null, "That bin no longer exists"],
  ])("moving %j into %s: %s", (ids, target, refusal) => {
    expect(folderMoveRefusal(tree, ids, target)).toBe(refusal);
  });

  it("moves only what is not already in the target", () => {
    expect(foldersToMove(tree, ["f-day1", "f-music"], "f-foot")).toEqual(["f-music"]);
    const media = [item("m1", null), item("m2", "f-a"), item("m3", "f-a")];
    expect(mediaToMove(media, ["m1", "m2", "mx"], "f-a")).toEqual(["m1"]);
    expect(itemsIn(tree, [...media, item("m4", "gone")], null).map((m) => m.id)).toEqual(["m1", "m4"]);
  });

  it("reads drag payloads and sizes", () => {
    expect(readDrag('{"mediaIds":["m1",2],"folderIds":[]}')).toEqual({ mediaIds: ["m1"], folderIds: [] });
    expect(readDrag('{"mediaIds":[]}')).toBeNull();
    expect(readDrag("not json")).toBeNull();
    expect(sizeText(999)).toBe("999 bytes");
    expect(sizeText(12_300_000)).toBe("12 MB");
    expect(sizeText(1_500)).toBe("1.5 KB");
  });
});

// A back end keeping folders and items as the real one does for these moves.
function fakeBin() {
  let folders = FOLDERS.slice(0, 5).map((f) => ({ ...f }));
  let media = [item("m1", null), item("m2", "f-a"), item("gone", null, { is_offline: true, file_name: "gone.mov" })];
  const calls: string[] = [];
  const commands = {
    createMediaFolder: vi.fn(async (name: string, parentId: string | null) => {
      const f = { id: `f-${name}`, name, parent_id: parentId };
      folders = [...folders, f];
      return f;
    }),
    renameMediaFolder: vi.fn(async (id: string, name: string) => {
      folders = folders.map((f) => (f.id === id ? { ...f, name } : f));
      return null;
    }),
    moveMediaToFolder: vi.fn(async (ids: string[], target: string | null) => {
      calls.push(`media ${ids.join(",")} -> ${target}`);
      media = media.map((m) => (ids.includes(m.id) ? { ...m, folder_id: target } : m));
      return null;
    }),
    moveMediaFolders: vi.fn(async (ids: string[], target: string | null) => {
      calls.push(`folders ${ids.join(",")} -> ${target}`);
      folders = folders.map((f) => (ids.includes(f.id) ? { ...f, parent_id: target } : f));
      return null;
    }),
    inspectMediaFolderDelete: vi.fn(async (ids: string[]) => ({ folderCount: 3, fileCount: 1, totalBytes: 2048, mediaIds: ids.includes("f-foot") ? ["m2"] : [] })),
    deleteMediaFolder: vi.fn(async (id: string) => {
      const tree = buildTree(folders);
      const gone = new Set<string>();
      const walk = (at: string) => (gone.add(at), (tree.children.get(at) ?? []).forEach((c) => walk(c.id)));
      walk(id);
      folders = folders.filter((f) => !gone.has(f.id));
      return null;
    }),
    renameMediaItem: vi.fn(async () => null),
    inspectImportFolder: vi.fn(async () => ({ file_count: 2, total_bytes: 10 })),
    importMediaFolder: vi.fn(async () => ({ media_items: [], media_folders: [], failures: [{ path: "/x/bad.mov", reason: "unreadable" }] })),
    detectImageSequences: vi.fn(async (paths: string[]) =>
      paths.some((p) => p.includes("shot_"))
        ? [{ first_path: "/f/shot_0001.png", frame_count: 2, display_name: "shot_[0001-0002].png" }]
        : []),
    materializeImageSequence: vi.fn(async () => "/cache/shot.mov"),
    checkMediaStatus: vi.fn(async () => media.map((m) => ({ media_id: m.id, is_offline: m.is_offline }))),
    relinkMedia: vi.fn(async (id: string, path: string) => {
      media = media.map((m) => (m.id === id ? { ...m, file_path: path, is_offline: false } : m));
      return media.find((m) => m.id === id);
    }),
    relinkMediaItems: vi.fn(async (targets: { mediaId: string; newPath: string }[]) => targets.map((t) => ({ id: t.mediaId }))),
    filterExistingMediaPaths: vi.fn(async (paths: string[]) => paths.filter((p) => p === "/moved/gone.mov")),
    mediaFileFacts: vi.fn(async (paths: string[]) => paths.map((path) => ({ path, size_bytes: 5, has_alpha: false }))),
    setMediaColorInterpretation: vi.fn(async () => {
      throw new IpcError({ code: "MediaNotFound", details: "m9" });
    }),
  } satisfies BinCommands;
  const imported: string[][] = [];
  const host = {
    folders: () => folders,
    media: () => media,
    reload: vi.fn(async () => true),
    importFiles: vi.fn(async (paths: string[]) => void imported.push(paths)),
  };
  return { store: createBinStore(commands, host), commands, host, calls, imported, folders: () => folders, media: () => media };
}

describe("the bin's store", () => {
  it("makes a folder in the bin being browsed and refuses an empty name", async () => {
    const b = fakeBin();
    b.store.getState().open("f-foot");
    expect(await b.store.getState().createFolder("  ")).toBeNull();
    expect(b.store.getState().error).toBe("A bin needs a name");
    const made = await b.store.getState().createFolder(" Day 3 ");
    expect(made).toMatchObject({ name: "Day 3", parent_id: "f-foot" });
    expect(b.host.reload).toHaveBeenCalled();
  });

  it("moves a drag of folders and items in one go, and refuses a folder into its own child", async () => {
    const b = fakeBin();
    expect(await b.store.getState().moveInto({ mediaIds: ["m1", "m2"], folderIds: ["f-a"] }, "f-music")).toBe(true);
    expect(b.calls).toEqual(["folders f-a -> f-music", "media m1,m2 -> f-music"]);
    expect(await b.store.getState().moveInto({ mediaIds: [], folderIds: ["f-foot"] }, "f-day1")).toBe(false);
    expect(b.store.getState().error).toContain("cannot go into itself");
    expect(b.calls).toHaveLength(2);
  });

  it("asks before deleting a folder and leaves a deleted folder that was open for its parent", async () => {
    const b = fakeBin();
    b.store.getState().open("f-day1");
    await b.store.getState().askDeleteFolder("f-day1");
    expect(b.store.getState().deleting).toMatchObject({ folder: { id: "f-day1" }, inspection: { fileCount: 1 } });
    expect(await b.store.getState().confirmDeleteFolder()).toBe(true);
    expect(b.folders().map((f) => f.id)).not.toContain("f-a");
    expect(b.store.getState()).toMatchObject({ deleting: null, folder: "f-foot" });
  });

  it("relinks the missing files found in a folder, by name", async () => {
    const b = fakeBin();
    expect(await b.store.getState().relinkFromFolder("/moved")).toBe(1);
    expect(b.commands.relinkMediaItems).toHaveBeenCalledWith([{ mediaId: "gone", newPath: "/moved/gone.mov" }]);
    expect(b.store.getState().notice).toBe("Relinked 1 of 1 missing");
    expect(await b.store.getState().relinkFromFolder("/elsewhere")).toBe(0);
    expect(b.store.getState().notice).toBe("None of the missing files is in that folder");
  });

  it("offers numbered frames as one movie and imports the other files as they are", async () => {
    const b = fakeBin();
    await b.store.getState().importPicked(["/f/shot_0001.png", "/f/shot_0002.png", "/f/notes.png", "/g/shot_0001.png"]);
    expect(b.store.getState().sequences?.candidates).toHaveLength(1);
    await b.store.getState().confirmSequences(true);
    expect(b.imported).toEqual([["/cache/shot.mov", "/f/notes.png", "/g/shot_0001.png"]]);
    await b.store.getState().importPicked(["/f/a.mov"]);
    expect(b.imported[1]).toEqual(["/f/a.mov"]);
  });

  it("shows an import folder's failures and a failed change as the bin's error", async () => {
    const b = fakeBin();
    await b.store.getState().askImportFolder("/x");
    expect(await b.store.getState().confirmImportFolder("copy")).toBe(true);
    expect(b.commands.importMediaFolder).toHaveBeenCalledWith("/x", null, "copy");
    expect(b.store.getState().error).toBe("/x/bad.mov: unreadable");
    expect(await b.store.getState().setColorInterpretation("m9", null)).toBe(false);
    expect(b.store.getState().error).toContain("m9");
  });
});
