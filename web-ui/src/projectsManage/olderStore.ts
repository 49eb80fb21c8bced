// What the older-projects section does with the paths a file dialog hands
// it: the legacy file waiting for its conversion choice, the candidates of
// a searched folder with the selection, the last batch's report.

import { createStore, type StoreApi } from "zustand/vanilla";
import { defaultSelection, isLegacyProjectPath, toggleSelection, type MigrationCandidate, type MigrationReport } from "./migration";

export interface OlderApi {
  convertLegacyToWorkspace(legacyFilePath: string): Promise<string>;
  convertToMultifile(tavikFilePath: string): Promise<unknown>;
  discoverProjectMigrations(roots: string[]): Promise<MigrationCandidate[]>;
  migrateProjectsBulk(sourcePaths: string[]): Promise<MigrationReport>;
  /** Migrates every recent project that still needs it. */
  migrateRecentProjects(): Promise<MigrationReport>;
  repairCorruptSplitEntry(workspaceRoot: string): Promise<unknown>;
  /** Opens a project folder in the shared state (refusing while another is open). */
  openFolder(root: string): Promise<void>;
  /** Hands the project open in the shared state (or the folder `root`) to the editor. */
  handOver(root: string | null): Promise<void>;
  /** Refuses while a project is open in the editor. */
  requireNothingOpen(): Promise<void>;
}

export interface OlderState {
  legacy: string | null;
  candidates: MigrationCandidate[] | null;
  selected: string[];
  report: MigrationReport | null;
  busy: boolean;
  error: string | null;
}

export interface OlderActions {
  chooseLegacy(path: string): void;
  cancelLegacy(): void;
  convert(into: "projects" | "beside"): Promise<void>;
  findIn(folder: string): Promise<void>;
  toggle(candidate: MigrationCandidate): void;
  migrateSelected(): Promise<void>;
  migrateRecent(): Promise<void>;
  repairFolder(root: string): Promise<void>;
  openMigrated(targetPath: string): Promise<void>;
}

export type OlderStore = StoreApi<OlderState & OlderActions>;

function describe(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

export function createOlderStore(api: OlderApi, changed: () => Promise<unknown> | void = () => undefined): OlderStore {
  return createStore<OlderState & OlderActions>()((set, get) => {
    const run = async (call: () => Promise<void>) => {
      if (get().busy) return;
      set({ busy: true, error: null });
      try {
        await call();
      } catch (failure) {
        set({ error: describe(failure) });
      } finally {
        set({ busy: false });
      }
    };
    return {
      legacy: null,
      candidates: null,
      selected: [],
      report: null,
      busy: false,
      error: null,

      chooseLegacy(path) {
        if (!isLegacyProjectPath(path)) set({ error: "That is not a single-file project: open its folder instead" });
        else set({ legacy: path, error: null });
      },

      cancelLegacy() {
        set({ legacy: null });
      },

      convert: (into) =>
        run(async () => {
          const path = get().legacy;
          if (!path) return;
          await api.requireNothingOpen();
          if (into === "projects") {
            const root = await api.convertLegacyToWorkspace(path);
            set({ legacy: null });
            await api.handOver(root);
          } else {
            // The converted project is read back into the shared state.
            await api.convertToMultifile(path);
            set({ legacy: null });
            await api.handOver(null);
          }
          await changed();
        }),

      findIn: (folder) =>
        run(async () => {
          const found = await api.discoverProjectMigrations([folder]);
          set({ candidates: found, selected: defaultSelection(found), report: null });
        }),

      toggle(candidate) {
        set({ selected: toggleSelection(get().selected, candidate) });
      },

      migrateSelected: () =>
        run(async () => {
          const sources = get().selected;
          if (!sources.length) return;
          const report = await api.migrateProjectsBulk(sources);
          const moved = new Set(report.results.filter((r) => r.status !== "failed").map((r) => r.sourcePath));
          set({
            report,
            selected: [],
            candidates: get().candidates?.map((c) => (moved.has(c.sourcePath) ? { ...c, status: "already-migrated" } : c)) ?? null,
          });
          await changed();
        }),

      migrateRecent: () =>
        run(async () => {
          set({ report: await api.migrateRecentProjects() });
          await changed();
        }),

      repairFolder: (root) =>
        run(async () => {
          await api.requireNothingOpen();
          await api.openFolder(root);
          await api.repairCorruptSplitEntry(root);
          await api.handOver(null);
        }),

      openMigrated: (targetPath) => run(() => api.handOver(targetPath)),
    };
  });
}
