import { describe, expect, it } from "vitest";
import { addPieceEdit, extractionRequest, folderName, moveEdit, parsePosition, readScene, removeEdit } from "../src/previz/previz";
import { assetName, assetRequest, folderNameProblem, libraryTree, readCreativeAssets } from "../src/creativeAssets/assets";

const SCENE = {
  version: 1, id: "s1", name: "Kitchen", fps: 24,
  set: [{ id: "t1", name: "Table", kind: "table", position: [0, 0, 0], size: [1.2, 0.75, 0.8] }, { id: "p2", name: "Box", kind: "box", position: [1, 0, 1], size: [1, 1, 1] }],
  cameras: [{ id: "c1", code: "1A", in: 1, out: 4, marks: [] }],
};

describe("previz scenes", () => {
  it("reads a scene from its object or JSON text and builds whole-record edits", () => {
    const scene = readScene(JSON.stringify(SCENE))!;
    expect(readScene(SCENE)).toEqual(scene);
    expect(scene.cameras).toEqual([{ id: "c1", code: "1A", inSec: 1, outSec: 4 }]);
    // A move keeps the record's other fields: the edit replaces the record by id.
    expect(moveEdit(scene.pieces[0], [0.5, 0, 0])).toEqual({ set: [{ ...SCENE.set[0], position: [0.5, 0, 0] }] });
    const added = addPieceEdit(scene, "box", "  ");
    expect(added.set[0]).toMatchObject({ id: "p3", name: "box" }); // p2 is taken
    expect(removeEdit("t1")).toEqual({ remove: ["t1"] });
    expect(readScene("{")).toBeNull();
    expect(readScene({ name: "no id" })).toBeNull();
  });

  it("extracts a still inside the camera's shot, or its whole shot", () => {
    const cam = readScene(SCENE)!.cameras[0];
    expect(extractionRequest(cam, "still", 9)).toEqual({ camera_id: "c1", selection: { kind: "frame", time_sec: 4 } });
    expect(extractionRequest(cam, "still", 0)).toEqual({ camera_id: "c1", selection: { kind: "frame", time_sec: 1 } });
    expect(extractionRequest(cam, "shot", 0)).toEqual({ camera_id: "c1", selection: { kind: "range", start_sec: 1, end_sec: 4 } });
  });

  it("reads typed positions and folder names", () => {
    expect(parsePosition(["1", "0", "-2.5"])).toEqual({ ok: true, position: [1, 0, -2.5] });
    expect(parsePosition(["1", "", "0"]).ok).toBe(false);
    expect(parsePosition(["1", "x", "0"]).ok).toBe(false);
    expect(folderName("/p/Previz/Kitchen/")).toBe("Kitchen");
  });
});

describe("My Library and creative assets", () => {
  it("orders the tree roots first in their fixed order, children under parents, and survives a cycle", () => {
    const { folders, assets } = libraryTree({
      folders: [
        { id: "k", parentId: null, name: "Shot Library", systemKey: "keyframes" },
        { id: "c", parentId: null, name: "Characters", systemKey: "characters" },
        { id: "x", parentId: "c", name: "Heroes", systemKey: null },
        { id: "y", parentId: "z", name: "Loop A", systemKey: null },
        { id: "z", parentId: "y", name: "Loop B", systemKey: null },
      ],
      assets: [{ assetId: "a1", folderId: "x", displayName: null }, { assetId: "a2" }],
    });
    expect(folders.map((f) => [f.name, f.depth])).toEqual([["Characters", 0], ["Heroes", 1], ["Shot Library", 0]]);
    expect(assets).toEqual([{ assetId: "a1", folderId: "x", displayName: null }]);
    expect(assetName(assets[0], { a1: "clip.mov" })).toBe("clip.mov");
  });

  it.each([
    ["", ["A"], "A folder name holds 1 to 120 characters"],
    ["x".repeat(121), [], "A folder name holds 1 to 120 characters"],
    [" heroes ", ["Heroes"], 'There is already a folder named "heroes" here'],
    ["Villains", ["Heroes"], null],
  ])("folder name %j", (name, siblings, want) => {
    expect(folderNameProblem(name, siblings)).toBe(want);
  });

  it("reads a page of creative assets and fills every request field", () => {
    const page = readCreativeAssets({ items: [{ id: "a", name: "Ada", kind: "character", revision: 3, deleted_at: "t" }, { name: "no id" }], next_cursor: "n" });
    expect(page).toEqual({ assets: [{ id: "a", name: "Ada", kind: "character", revision: 3, deleted: true }], cursor: "n" });
    expect(assetRequest("p", { assetId: "a", grant: { email: "e" } })).toEqual({ expectedProjectId: "p", assetId: "a", asset: null, patch: null, grant: { email: "e" }, expectedRevision: null, filePath: null });
  });
});
