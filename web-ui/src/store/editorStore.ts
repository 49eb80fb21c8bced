// The page's state: the open project as the back end last answered it, and
// what belongs to the page alone (selection, playhead, zoom, snapping, the
// errors shown next to what failed). Every change to the project goes
// through a command; the store keeps the answer, never its own edit.

import { createStore, type StoreApi } from "zustand/vanilla";
import type { Api } from "../api/commands";
import type { EditCommand } from "../api/editCommands.gen";
import type { AutosaveRecoveryInfo, AutoSaveStatus, EditResult, ImportFailure, MediaItem, ProjectState, RecentProject, Sequence } from "../api/records";
import { type Viewport, zoomAround, zoomToFit } from "../timeline/geometry";
import { removeClips, splitClip, widenSelection, findClip } from "../timeline/edits";
import { seconds } from "../timeline/time";
import { removeTransition, type TransitionKey } from "../timeline/transitions";
import { applyDelta, isDelta } from "./applyDelta";

/** Places of the page where a failure is shown, next to what failed. */
export type ErrorArea =
  | "project"
  | "monitor"
  | "recents"
  | "create"
  | "import"
  | "timeline"
  | "inspector"
  | "captions"
  | "save"
  | "recovery";

export interface EditorState {
  project: ProjectState | null;
  sequence: Sequence | null;
  /** The revision of `sequence` as the back end counts it, once an edit told it; null when unknown. */
  revision: number | null;
  /** The project's media items, as the back end last told them. */
  media: MediaItem[];
  recents: RecentProject[];
  selection: string[];
  /** The transition selected on the timeline (clips and a transition are not selected together). */
  transitionSelection: TransitionKey | null;
  /** The bin item the Source monitor shows; null when none. */
  sourceMediaId: string | null;
  playhead: number;
  inPoint: number | null;
  outPoint: number | null;
  viewport: Viewport;
  snapping: boolean;
  /** Whether the project has changes no save has written yet. */
  dirty: boolean;
  autoSave: AutoSaveStatus | null;
  /** An auto-save the back end offers to recover (after an unclean exit); null when none. */
  recovery: AutosaveRecoveryInfo | null;
  errors: Partial<Record<ErrorArea, string>>;
  /** The files the last import could not take, with the reasons; the others were imported. */
  importFailures: ImportFailure[];
  /** How many commands are in flight (the page shows it is busy). */
  pending: number;
  /** Times of the last edits' round trips, in milliseconds (newest last). */
  editTimes: number[];
}

export interface EditorActions {
  loadRecents(): Promise<void>;
  /** Reads the window's open project from the back end (after open, create or reload). */
  loadProject(): Promise<boolean>;
  applyEdit(command: EditCommand | null, area?: ErrorArea): Promise<boolean>;
  /** Several edits as one undo step named `label`; stops at the first refused one. */
  applyEdits(commands: readonly EditCommand[], label: string, area?: ErrorArea): Promise<boolean>;
  undo(): Promise<void>;
  /** Undoes or redoes to a position of the history (0: everything undone). */
  undoToIndex(index: number): Promise<void>;
  redo(): Promise<void>;
  save(): Promise<boolean>;
  refreshDirty(): Promise<void>;
  /** The sequence read again whole, after a command that changed it outside the edits (an SRT import). */
  reloadSequence(): Promise<void>;
  /** Asks whether an auto-save of the open project is offered for recovery. */
  checkRecovery(): Promise<void>;
  /** Replaces the project with the offered auto-save and reads it again. */
  recover(): Promise<boolean>;
  /** Declines the offer: the back end retires the auto-save. */
  dismissRecovery(): Promise<boolean>;
  /** Backs up and repairs the open project after a save found it damaged. */
  repairProject(): Promise<boolean>;
  importFiles(paths: string[]): Promise<void>;
  /** Items the back end imported (its "media-imported" event, or an import of this window). */
  mediaArrived(items: readonly MediaItem[]): void;
  /** A bin item's cached thumbnail was made (the "thumbnail-ready" event). */
  thumbnailReady(mediaId: string, thumbnailPath: string): void;
  select(ids: string[], additive?: boolean): void;
  selectTransition(key: TransitionKey | null): void;
  showInSource(mediaId: string | null): void;
  setPlayhead(secs: number): void;
  markIn(): void;
  markOut(): void;
  setViewport(viewport: Viewport): void;
  zoom(factor: number, anchorX?: number): void;
  zoomToFit(): void;
  toggleSnapping(): void;
  splitAtPlayhead(): Promise<void>;
  deleteSelection(ripple: boolean): Promise<void>;
  setError(area: ErrorArea, message: string | null): void;
  /** Forgets the project (after close). */
  reset(): void;
}

export type EditorStore = StoreApi<EditorState & EditorActions>;

function describe(failure: unknown): string {
  return failure instanceof Error ? failure.message : typeof failure === "string" ? failure : JSON.stringify(failure);
}

/** The folder of the open project: its entry file is `<folder>/.tavik/project.tavik`. */
/** Whether a save was refused because the project folder is damaged: the repair is then offered. */
export function isDamagedProject(message: string): boolean {
  return message.includes("damaged split project");
}

export function projectRoot(project: ProjectState | null): string | null {
  const file = project?.project_info.file_path;
  if (!file) return null;
  const marker = file.lastIndexOf("/.tavik/");
  if (marker >= 0) return file.slice(0, marker);
  const slash = file.lastIndexOf("/");
  return slash > 0 ? file.slice(0, slash) : file;
}

export function sequenceDuration(sequence: Sequence | null): number {
  let end = 0;
  for (const track of sequence?.tracks ?? []) {
    const last = track.clips[track.clips.length - 1];
    if (last) end = Math.max(end, seconds(last.timeline_out));
  }
  return end;
}

function mergeMedia(current: MediaItem[], more: readonly MediaItem[]): MediaItem[] {
  const byId = new Map(current.map((m) => [m.id, m]));
  for (const m of more) byId.set(m.id, m);
  return [...byId.values()];
}

const KEPT_EDIT_TIMES = 50;

export function createEditorStore(api: Api, now: () => number = () => performance.now()): EditorStore {
  return createStore<EditorState & EditorActions>()((set, get) => {
    const fail = (area: ErrorArea, failure: unknown) => set((s) => ({ errors: { ...s.errors, [area]: describe(failure) } }));
    const clear = (area: ErrorArea) =>
      set((s) => {
        if (!(area in s.errors)) return s;
        const errors = { ...s.errors };
        delete errors[area];
        return { errors };
      });
    async function run<T>(area: ErrorArea, call: () => Promise<T>): Promise<{ ok: true; value: T } | { ok: false }> {
      set((s) => ({ pending: s.pending + 1 }));
      try {
        const value = await call();
        clear(area);
        return { ok: true, value };
      } catch (failure) {
        fail(area, failure);
        return { ok: false };
      } finally {
        set((s) => ({ pending: s.pending - 1 }));
      }
    }
    // An edit's answer carries the sequence when asked to; undo and redo
    // may answer without it, and then the page reads it again.
    async function adopt(result: EditResult): Promise<void> {
      const { sequence: current, revision } = get();
      let sequence = result.sequence;
      let nextRevision: number | null = isDelta(result.delta) ? result.delta.revision : null;
      if (!sequence && current && isDelta(result.delta)) sequence = applyDelta(current, revision, result.delta);
      if (!sequence) {
        sequence = await api.getSequence();
        nextRevision = null;
      }
      const ids = new Set<string>();
      for (const track of sequence.tracks) for (const clip of track.clips) ids.add(clip.id);
      set((s) => ({
        sequence,
        revision: nextRevision,
        dirty: true,
        selection: s.selection.filter((id) => ids.has(id)),
        media: result.media_items ? mergeMedia(s.media, result.media_items) : s.media,
      }));
    }

    return {
      project: null,
      sequence: null,
      revision: null,
      media: [],
      recents: [],
      selection: [],
      transitionSelection: null,
      sourceMediaId: null,
      playhead: 0,
      inPoint: null,
      outPoint: null,
      viewport: { pxPerSecond: 40, scrollX: 0, width: 800 },
      snapping: true,
      dirty: false,
      autoSave: null,
      recovery: null,
      errors: {},
      importFailures: [],
      pending: 0,
      editTimes: [],

      async loadRecents() {
        const got = await run("recents", () => api.getRecentProjects());
        if (got.ok) set({ recents: got.value });
      },

      async loadProject() {
        const got = await run("project", async () => {
          const project = await api.getProjectState();
          const sequence = project && project.sequences.length ? await api.getSequence() : null;
          const dirty = project ? await api.isProjectDirty() : false;
          return { project, sequence, dirty };
        });
        if (!got.ok) return false;
        const { project, sequence, dirty } = got.value;
        set(() => ({
          project,
          sequence,
          revision: null,
          dirty,
          media: project ? project.media_items : [],
          selection: [],
          transitionSelection: null,
          importFailures: [],
        }));
        if (project) {
          void get().refreshDirty();
          await get().checkRecovery();
        } else {
          set({ recovery: null });
        }
        return project !== null;
      },

      async applyEdit(command, area = "timeline") {
        if (!command) return false;
        const started = now();
        // Once the copy's revision is known, the answer's delta is enough.
        const returnSequence = get().revision === null;
        const got = await run(area, () => api.editSequence(command, { returnSequence }));
        if (!got.ok) return false;
        if (!got.value.success) {
          fail(area, `${command.type} was not applied`);
          return false;
        }
        await adopt(got.value);
        set((s) => ({ editTimes: [...s.editTimes, now() - started].slice(-KEPT_EDIT_TIMES) }));
        return true;
      },

      async applyEdits(commands, label, area = "timeline") {
        if (commands.length <= 1) return get().applyEdit(commands[0] ?? null, area);
        const opened = await run(area, () => api.editSequence({ type: "BeginGroup", label }));
        if (!opened.ok) return false;
        let applied = true;
        try {
          for (const command of commands) {
            if (!(await get().applyEdit(command, area))) {
              applied = false;
              break;
            }
          }
        } finally {
          // The group closes whatever happened inside it, so later edits are steps of their own.
          await run(area, () => api.editSequence({ type: "EndGroup" }));
        }
        return applied;
      },

      async undo() {
        const got = await run("timeline", () => api.undo());
        if (got.ok) await adopt(got.value);
      },

      async undoToIndex(index) {
        const got = await run("timeline", () => api.undoToIndex(index));
        if (got.ok) await adopt(got.value);
      },

      async redo() {
        const got = await run("timeline", () => api.redo());
        if (got.ok) await adopt(got.value);
      },

      async save() {
        const project = get().project;
        const target = project?.project_info.file_path ?? projectRoot(project);
        if (!target) {
          fail("save", "This project has no folder yet: create it from the project manager first");
          return false;
        }
        const got = await run("save", () => api.saveProject(target));
        if (!got.ok) return false;
        set({ dirty: false });
        await get().refreshDirty();
        return true;
      },

      async reloadSequence() {
        const got = await run("captions", () => api.getSequence());
        if (!got.ok) return;
        const sequence = got.value;
        const ids = new Set(sequence.tracks.flatMap((t) => t.clips.map((c) => c.id)));
        set((s) => ({ sequence, revision: null, dirty: true, selection: s.selection.filter((id) => ids.has(id)) }));
      },

      async refreshDirty() {
        try {
          const [dirty, autoSave] = await Promise.all([api.isProjectDirty(), api.getAutoSaveStatus().catch(() => null)]);
          set({ dirty, autoSave });
        } catch {
          // The flags stay as they were; the next edit or save reads them again.
        }
      },

      async checkRecovery() {
        const got = await run("recovery", () => api.checkAutosaveRecovery());
        if (got.ok) set({ recovery: got.value });
      },

      async recover() {
        const offer = get().recovery;
        if (!offer) return false;
        const got = await run("recovery", () => api.recoverFromAutosave(offer.path));
        if (!got.ok) return false;
        set({ recovery: null });
        // The window's project was replaced: read it as after an open.
        return get().loadProject();
      },

      async dismissRecovery() {
        if (!get().recovery) return true;
        const got = await run("recovery", () => api.dismissAutosaveRecovery());
        if (!got.ok) return false;
        set({ recovery: null });
        return true;
      },

      async repairProject() {
        const root = projectRoot(get().project);
        if (!root) return false;
        const got = await run("save", () => api.repairDamagedProject(root));
        if (!got.ok) return false;
        // The window's project was rebuilt: read it as after an open.
        return get().loadProject();
      },

      async importFiles(paths) {
        const root = projectRoot(get().project);
        if (!root) {
          fail("import", "Open or create a project before importing media");
          return;
        }
        if (!paths.length) return;
        set({ importFailures: [] });
        const got = await run("import", () => api.importMedia(paths, root));
        if (!got.ok) return;
        get().mediaArrived(got.value.items);
        set({ importFailures: got.value.failures });
      },

      mediaArrived(items) {
        set((s) => ({ media: mergeMedia(s.media, items) }));
      },

      thumbnailReady(mediaId, thumbnailPath) {
        set((s) => ({ media: s.media.map((m) => (m.id === mediaId ? { ...m, thumbnail_path: thumbnailPath } : m)) }));
      },

      showInSource(mediaId) {
        set({ sourceMediaId: mediaId });
      },

      select(ids, additive = false) {
        set((s) => ({ selection: additive ? [...new Set([...s.selection, ...ids])] : [...ids], transitionSelection: null }));
      },

      selectTransition(key) {
        set({ transitionSelection: key, selection: key ? [] : get().selection });
      },

      setPlayhead(secs) {
        set({ playhead: Math.max(0, secs) });
      },

      markIn() {
        set((s) => ({ inPoint: s.playhead, outPoint: s.outPoint !== null && s.outPoint <= s.playhead ? null : s.outPoint }));
      },

      markOut() {
        set((s) => ({ outPoint: s.playhead, inPoint: s.inPoint !== null && s.inPoint >= s.playhead ? null : s.inPoint }));
      },

      setViewport(viewport) {
        set({ viewport });
      },

      zoom(factor, anchorX) {
        set((s) => {
          const anchor = anchorX ?? Math.min(Math.max(s.playhead * s.viewport.pxPerSecond - s.viewport.scrollX, 0), s.viewport.width);
          return { viewport: zoomAround(s.viewport, anchor, factor) };
        });
      },

      zoomToFit() {
        set((s) => ({ viewport: zoomToFit(s.viewport, sequenceDuration(s.sequence)) }));
      },

      toggleSnapping() {
        set((s) => ({ snapping: !s.snapping }));
      },

      async splitAtPlayhead() {
        const { sequence, selection, playhead } = get();
        if (!sequence) return;
        // The selected clips under the playhead; without a selection, every
        // unlocked clip under it.
        const under = sequence.tracks.flatMap((t) =>
          t.is_locked ? [] : t.clips.filter((c) => seconds(c.timeline_in) < playhead && seconds(c.timeline_out) > playhead),
        );
        const chosen = selection.length ? under.filter((c) => selection.includes(c.id)) : under;
        if (!chosen.length) {
          fail("timeline", "No clip under the playhead to split");
          return;
        }
        for (const clip of chosen) {
          if (!(await get().applyEdit(splitClip(clip, playhead, sequence.fps)))) return;
        }
      },

      async deleteSelection(ripple) {
        const { sequence, selection, transitionSelection } = get();
        if (sequence && transitionSelection) {
          if (await get().applyEdit(removeTransition(transitionSelection))) set({ transitionSelection: null });
          return;
        }
        if (!sequence || !selection.length) return;
        const ids = widenSelection(sequence, selection).filter((id) => {
          const found = findClip(sequence, id);
          return found && !found.track.is_locked;
        });
        if (await get().applyEdit(removeClips(ids, ripple))) set({ selection: [] });
      },

      setError(area, message) {
        if (message === null) clear(area);
        else fail(area, message);
      },

      reset() {
        set({ project: null, sequence: null, revision: null, media: [], selection: [], transitionSelection: null, sourceMediaId: null, playhead: 0, inPoint: null, outPoint: null, dirty: false, autoSave: null, recovery: null, errors: {}, importFailures: [] });
      },
    };
  });
}
