// The bin's folders and the care of its media: the folder being browsed,
// folders made, renamed, moved and deleted (after the question of what the
// delete takes with it), items renamed and moved, whole folders and image
// sequences imported, offline media found and relinked, a file's facts and
// colour interpretation. Every change reads the project again.

import { createStore } from "zustand/vanilla";
import type { MediaItem } from "../api/records";
import { buildTree, folderMoveRefusal, foldersToMove, mediaToMove, type BinDrag, type FolderKey, type MediaFolder } from "./folderTree";

export interface FolderDeleteInspection {
  folderCount: number;
  fileCount: number;
  totalBytes: number;
  mediaIds: string[];
}

export interface ImportFolderInspection {
  file_count: number;
  total_bytes: number;
}

export type ImportFolderMode = "reference" | "copy" | "move";

export interface ImageSequenceCandidate {
  first_path: string;
  frame_count: number;
  display_name: string;
}

export interface MediaFileFacts {
  path: string;
  size_bytes: number | null;
  has_alpha: boolean | null;
}

export interface ColorSpace {
  primaries: string;
  transfer: string;
  range: string;
  hdr?: unknown;
}

export interface BinCommands {
  createMediaFolder(name: string, parentId: string | null): Promise<unknown>;
  renameMediaFolder(folderId: string, newName: string): Promise<unknown>;
  moveMediaToFolder(mediaIds: string[], targetFolderId: string | null): Promise<unknown>;
  moveMediaFolders(folderIds: string[], targetFolderId: string | null): Promise<unknown>;
  inspectMediaFolderDelete(folderIds: string[]): Promise<unknown>;
  deleteMediaFolder(folderId: string): Promise<unknown>;
  renameMediaItem(path: string, name: string): Promise<unknown>;
  inspectImportFolder(path: string): Promise<unknown>;
  importMediaFolder(path: string, parentId: string | null, mode: ImportFolderMode): Promise<unknown>;
  detectImageSequences(paths: string[]): Promise<unknown>;
  materializeImageSequence(firstPath: string, frameCount: number): Promise<unknown>;
  checkMediaStatus(): Promise<unknown>;
  relinkMedia(mediaId: string, newPath: string): Promise<unknown>;
  relinkMediaItems(targets: { mediaId: string; newPath: string }[]): Promise<unknown>;
  filterExistingMediaPaths(paths: string[]): Promise<unknown>;
  mediaFileFacts(paths: string[], includeAlpha: boolean): Promise<unknown>;
  setMediaColorInterpretation(mediaId: string, interpretation: ColorSpace | null): Promise<unknown>;
}

export interface BinHost {
  folders(): MediaFolder[];
  media(): MediaItem[];
  reload(): Promise<unknown>;
  importFiles(paths: string[]): Promise<unknown>;
}

export interface BinState {
  /** The folder the bin shows; null is the top level. */
  folder: FolderKey;
  /** The delete question for a folder, while it is asked. */
  deleting: { folder: MediaFolder; inspection: FolderDeleteInspection } | null;
  /** The import question for a folder on disk, while it is asked. */
  importing: { path: string; inspection: ImportFolderInspection } | null;
  /** Image sequences found among files picked for import, offered as movies. */
  sequences: { candidates: ImageSequenceCandidate[]; rest: string[] } | null;
  /** Items whose files are missing, by id, as the last status check found them. */
  offline: Set<string>;
  busy: boolean;
  error: string | null;
  notice: string | null;
}

export interface BinActions {
  open(folder: FolderKey): void;
  createFolder(name: string): Promise<MediaFolder | null>;
  renameFolder(folderId: string, name: string): Promise<boolean>;
  moveInto(drag: BinDrag, target: FolderKey): Promise<boolean>;
  askDeleteFolder(folderId: string): Promise<void>;
  confirmDeleteFolder(): Promise<boolean>;
  cancelQuestion(): void;
  renameItem(item: MediaItem, name: string): Promise<boolean>;
  askImportFolder(path: string): Promise<void>;
  confirmImportFolder(mode: ImportFolderMode): Promise<boolean>;
  /** Imports picked files, first offering the numbered image runs among them as movies. */
  importPicked(paths: string[]): Promise<void>;
  confirmSequences(asMovies: boolean): Promise<void>;
  checkStatus(): Promise<void>;
  relink(mediaId: string, newPath: string): Promise<boolean>;
  /** Relinks every offline item whose file name lies in `folder`; answers how many. */
  relinkFromFolder(folder: string): Promise<number>;
  facts(path: string): Promise<MediaFileFacts | null>;
  setColorInterpretation(mediaId: string, interpretation: ColorSpace | null): Promise<boolean>;
  setError(message: string | null): void;
}

function describe(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

function join(folder: string, name: string): string {
  return folder.endsWith("/") || folder.endsWith("\\") ? folder + name : `${folder}/${name}`;
}

export function createBinStore(commands: BinCommands, host: BinHost) {
  return createStore<BinState & BinActions>()((set, get) => {
    /** Runs one change, reads the project again and reports a failure in the bin. */
    async function change<T>(work: () => Promise<T>): Promise<T | null> {
      set({ busy: true, error: null, notice: null });
      try {
        const out = await work();
        await host.reload();
        set({ busy: false });
        return out;
      } catch (failure) {
        set({ busy: false, error: describe(failure) });
        await host.reload().catch(() => undefined);
        return null;
      }
    }
    const tree = () => buildTree(host.folders());

    return {
      folder: null,
      deleting: null,
      importing: null,
      sequences: null,
      offline: new Set(),
      busy: false,
      error: null,
      notice: null,
      open(folder) {
        set({ folder: folder !== null && !tree().byId.has(folder) ? null : folder, error: null });
      },
      async createFolder(name) {
        const trimmed = name.trim();
        if (!trimmed) {
          set({ error: "A bin needs a name" });
          return null;
        }
        return change(async () => (await commands.createMediaFolder(trimmed, get().folder)) as MediaFolder);
      },
      async renameFolder(folderId, name) {
        const trimmed = name.trim();
        if (!trimmed) {
          set({ error: "A bin needs a name" });
          return false;
        }
        return (await change(async () => (await commands.renameMediaFolder(folderId, trimmed), true))) === true;
      },
      async moveInto(drag, target) {
        const t = tree();
        const refusal = folderMoveRefusal(t, drag.folderIds, target);
        if (refusal) {
          set({ error: refusal });
          return false;
        }
        const folders = foldersToMove(t, drag.folderIds, target);
        const media = mediaToMove(host.media(), drag.mediaIds, target);
        if (!folders.length && !media.length) return true;
        return (
          (await change(async () => {
            if (folders.length) await commands.moveMediaFolders(folders, target);
            if (media.length) await commands.moveMediaToFolder(media, target);
            return true;
          })) === true
        );
      },
      async askDeleteFolder(folderId) {
        const folder = tree().byId.get(folderId);
        if (!folder) return;
        try {
          const inspection = (await commands.inspectMediaFolderDelete([folderId])) as FolderDeleteInspection;
          set({ deleting: { folder, inspection }, error: null });
        } catch (failure) {
          set({ error: describe(failure) });
        }
      },
      async confirmDeleteFolder() {
        const asked = get().deleting;
        if (!asked) return false;
        set({ deleting: null });
        const done = await change(async () => (await commands.deleteMediaFolder(asked.folder.id), true));
        // The bin shown was inside what went.
        if (done && get().folder !== null && !tree().byId.has(get().folder!)) set({ folder: asked.folder.parent_id });
        return done === true;
      },
      cancelQuestion() {
        set({ deleting: null, importing: null, sequences: null });
      },
      async renameItem(item, name) {
        return (await change(async () => (await commands.renameMediaItem(item.file_path, name.trim()), true))) === true;
      },
      async askImportFolder(path) {
        try {
          const inspection = (await commands.inspectImportFolder(path)) as ImportFolderInspection;
          set({ importing: { path, inspection }, error: null });
        } catch (failure) {
          set({ error: describe(failure) });
        }
      },
      async confirmImportFolder(mode) {
        const asked = get().importing;
        if (!asked) return false;
        set({ importing: null });
        const result = await change(async () => (await commands.importMediaFolder(asked.path, get().folder, mode)) as { failures?: { path: string; reason: string }[] });
        if (result?.failures?.length) set({ error: result.failures.map((f) => `${f.path}: ${f.reason}`).join("\n") });
        return result !== null;
      },
      async importPicked(paths) {
        if (!paths.length) return;
        try {
          const candidates = ((await commands.detectImageSequences(paths)) as ImageSequenceCandidate[] | null) ?? [];
          if (candidates.length === 0) {
            await host.importFiles(paths);
            return;
          }
          set({ sequences: { candidates, rest: paths }, error: null });
        } catch (failure) {
          set({ error: describe(failure) });
        }
      },
      async confirmSequences(asMovies) {
        const asked = get().sequences;
        if (!asked) return;
        set({ sequences: null });
        if (!asMovies) {
          await host.importFiles(asked.rest);
          return;
        }
        set({ busy: true, error: null });
        try {
          // The frames of a run come in as one movie; the other files as they are.
          const frames = new Set<string>();
          const movies: string[] = [];
          for (const c of asked.candidates) {
            movies.push(String(await commands.materializeImageSequence(c.first_path, c.frame_count)));
            const dir = c.first_path.slice(0, Math.max(c.first_path.lastIndexOf("/"), c.first_path.lastIndexOf("\\")) + 1);
            const [head, tail] = c.display_name.split(/\[[0-9]+-[0-9]+\]/);
            for (const p of asked.rest) {
              const name = p.slice(dir.length);
              const h = head ?? "";
              const t = tail ?? "";
              if (p.startsWith(dir) && name.length > h.length + t.length && name.startsWith(h) && name.endsWith(t) && /^\d+$/.test(name.slice(h.length, name.length - t.length))) frames.add(p);
            }
          }
          await host.importFiles([...movies, ...asked.rest.filter((p) => !frames.has(p))]);
          set({ busy: false });
        } catch (failure) {
          set({ busy: false, error: describe(failure) });
        }
      },
      async checkStatus() {
        try {
          const answer = ((await commands.checkMediaStatus()) as { media_id: string; is_offline: boolean }[] | null) ?? [];
          const offline = new Set(answer.filter((s) => s.is_offline).map((s) => s.media_id));
          const was = get().offline;
          const changed = offline.size !== was.size || [...offline].some((id) => !was.has(id));
          set({ offline });
          if (changed) await host.reload();
        } catch (failure) {
          set({ error: describe(failure) });
        }
      },
      async relink(mediaId, newPath) {
        const done = await change(async () => (await commands.relinkMedia(mediaId, newPath), true));
        if (done) await get().checkStatus();
        return done === true;
      },
      async relinkFromFolder(folder) {
        const missing = host.media().filter((m) => m.is_offline || get().offline.has(m.id));
        if (!missing.length) return 0;
        const candidates = missing.map((m) => ({ mediaId: m.id, newPath: join(folder, m.file_name) }));
        try {
          const existing = new Set(((await commands.filterExistingMediaPaths(candidates.map((c) => c.newPath))) as string[] | null) ?? []);
          const targets = candidates.filter((c) => existing.has(c.newPath));
          if (!targets.length) {
            set({ notice: "None of the missing files is in that folder" });
            return 0;
          }
          const relinked = await change(async () => ((await commands.relinkMediaItems(targets)) as unknown[] | null)?.length ?? 0);
          await get().checkStatus();
          if (relinked !== null) set({ notice: `Relinked ${relinked} of ${missing.length} missing` });
          return relinked ?? 0;
        } catch (failure) {
          set({ error: describe(failure) });
          return 0;
        }
      },
      async facts(path) {
        try {
          const answer = (await commands.mediaFileFacts([path], true)) as MediaFileFacts[] | null;
          return answer?.[0] ?? null;
        } catch (failure) {
          set({ error: describe(failure) });
          return null;
        }
      },
      async setColorInterpretation(mediaId, interpretation) {
        return (await change(async () => (await commands.setMediaColorInterpretation(mediaId, interpretation), true))) === true;
      },
      setError(message) {
        set({ error: message, notice: null });
      },
    };
  });
}
