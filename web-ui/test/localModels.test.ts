import { describe, expect, it } from "vitest";
import { configurationToSave, modelActions, operationLine, readLibrary, recipesOf, storageLine } from "../src/localModels/library";

const SNAPSHOT = {
  support: { supported: true, reason: null },
  catalog: { models: [{ id: "m1", label: "Model One", description: "d", package: { sha256: "new" } }, { id: "m2", label: "Two", package: { sha256: "x" } }] },
  registry: {
    installations: [{ model_id: "m1", active_digest: "old", pending_digest: "new", previous_digests: ["older", "new"] }, { model_id: "local-only", active_digest: "z", previous_digests: [] }],
    configurations: [{ id: "c1", model_id: "m1", name: "Fast", revision: 2 }],
  },
  packages: {},
  operations: [{ model_id: "m2", phase: "preparing", progress: 0.25, message: null, cancellable: true }],
  maintenance_error: null,
};

describe("the local model library", () => {
  it("joins the catalogue, the installations, setups and running operations per model", () => {
    const view = readLibrary(SNAPSHOT);
    expect(view.rows.map((r) => r.modelId)).toEqual(["m1", "m2", "local-only"]);
    const [m1, m2, local] = view.rows;
    expect(m1).toMatchObject({ installed: true, activeDigest: "old", switchable: ["new", "older"], configurations: [{ id: "c1", name: "Fast", revision: 2 }] });
    expect(modelActions(view, m1)).toEqual({ install: true, activate: ["new", "older"], uninstall: true, cancel: false });
    // While an operation runs only its cancel is offered.
    expect(modelActions(view, m2)).toEqual({ install: false, activate: [], uninstall: false, cancel: true });
    expect(operationLine(m2)).toBe("Preparing 25%");
    // A model the catalogue no longer lists cannot be installed again, only removed.
    expect(modelActions(view, local)).toMatchObject({ install: false, uninstall: true });
  });

  it("says in words why nothing installs on this device and offers no install", () => {
    const view = readLibrary({ ...SNAPSHOT, support: { supported: false, reason: "unsupported-platform" }, catalog: null });
    expect(view.unsupportedWords).toMatch(/Windows x86-64/);
    expect(view.catalogMissing).toBe(true);
    expect(view.rows.every((r) => !modelActions(view, r).install)).toBe(true);
    expect(readLibrary(null).rows).toEqual([]);
  });

  it("describes the storage answer and a failed operation", () => {
    expect(storageLine({ directory: "/m", available_bytes: 5e9 })).toBe("Models are kept in /m, 5.0 GB free");
    expect(storageLine({ directory: "/m", available_bytes: null })).toBe("Models are kept in /m");
    expect(storageLine(null)).toBe("Model storage is not known");
    const failed = readLibrary({ ...SNAPSHOT, operations: [{ model_id: "m1", phase: "error", message: "disk full" }] }).rows[0];
    expect(operationLine(failed)).toBe("Failed: disk full");
  });
});

describe("a model setup", () => {
  const snapshot = { packages: { d1: { recipes: [{ id: "r1", label: "Text to video", defaults: { resolution_id: "720p", frames: 49, seed: null } }, { nope: 1 }] } } };

  it("starts from the recipe's defaults and checks what the person typed", () => {
    const [recipe] = recipesOf(snapshot, "d1");
    expect(recipesOf(snapshot, "other")).toEqual([]);
    expect(recipesOf(snapshot, null)).toEqual([]);
    expect(configurationToSave("m", "d1", recipe, " Fast ", "", "42")).toEqual({
      ok: true,
      configuration: { modelId: "m", recipeId: "r1", baseDigest: "d1", name: "Fast", defaults: { resolution_id: "720p", frames: 49, seed: "42" } },
    });
    expect(configurationToSave("m", "d1", recipe, "", "", "")).toMatchObject({ ok: false, message: "Give the setup a name" });
    expect(configurationToSave("m", "d1", recipe, "a", "2.5", "")).toMatchObject({ ok: false });
    expect(configurationToSave("m", "d1", recipe, "a", "10", "-1")).toMatchObject({ ok: false, message: "A seed is written in digits only" });
  });
});
