// The project manager window: recent projects, a new project, opening a
// folder. Opening hands the window over to the editor: the project is
// opened in the state both windows share, then the editor page is asked to
// take it (the editor window activation), and this window hides once the
// editor reports it is ready.

import { useEffect, useRef, useState } from "react";
import { api } from "../api/commands";
import type { ProjectSettings, RecentProject } from "../api/records";
import { ActivationEvent, LifecycleEvent } from "../events";
import { listen } from "../ipc";
import { useEditor } from "../store/useEditor";
import { ErrorText } from "./ErrorText";
import { Teams } from "./Teams";
import { OlderProjects } from "../projectsManage/OlderProjects";
import { AccountView } from "../account/AccountView";
import { ConnectorsView } from "../connectors/ConnectorsView";
import { VirtualList } from "./VirtualList";

/** The frame rates editors deliver at: film, PAL and NTSC, and their doubles. */
const COMMON_RATES = [23.976, 24, 25, 29.97, 30, 50, 59.94, 60];

/** The formats a new project can start with (its default sequence's size and rate). */
export const FORMAT_PRESETS: { id: string; label: string; settings: ProjectSettings }[] = [
  ...COMMON_RATES.map((fps) => ({ id: `1080p${String(fps).replace(".", "")}`, label: `HD 1080p · ${fps} fps`, settings: settings(1920, 1080, fps) })),
  ...COMMON_RATES.map((fps) => ({ id: `2160p${String(fps).replace(".", "")}`, label: `UHD 2160p · ${fps} fps`, settings: settings(3840, 2160, fps) })),
  { id: "720p30", label: "HD 720p · 30 fps", settings: settings(1280, 720, 30) },
  { id: "vertical", label: "Vertical 1080×1920 · 30 fps", settings: settings(1080, 1920, 30) },
];

/** What the form starts with. */
export const DEFAULT_FORMAT = "1080p2997";

function settings(width: number, height: number, fps: number): ProjectSettings {
  return { default_sequence_width: width, default_sequence_height: height, default_fps: fps, scratch_disk_path: null };
}

function describe(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

function formatDate(text: string): string {
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? text : date.toLocaleString();
}

// The activation this window started and waits on; other activations (the
// editor's own reloads, a test's) are not this page's business.
let waitingOn: string | null = null;

/** Opens the project at `path` in the shared state and hands over to the editor. */
export async function openAndHandOver(path: string | null, opened: boolean, madeHere = false): Promise<void> {
  if (!opened && path) {
    const open = await api.getProjectState();
    if (open) {
      const same = open.project_info.file_path?.startsWith(path.replace(/\/+$/, "") + "/") ?? false;
      if (!same) throw new Error(`“${open.project_info.name}” is still open in the editor: close it there first`);
    } else {
      const project = await api.openProject(path);
      // A project just made in a folder starts with a sequence to edit in.
      if (madeHere && project.sequences.length === 0) await api.createSequenceWithSettings("Sequence 1", 1920, 1080, 30);
    }
  }
  const activationId = `pm-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 8)}`;
  waitingOn = activationId;
  await api.activateEditorWindow(activationId);
}

/** Opens a folder's project; a folder with none gets one only when the user says so. */
export async function openFolderAsking(path: string): Promise<void> {
  const found = await api.detectWorkspace(path);
  if (found.kind === "empty" && !(await api.confirm("Open Folder", "Make this folder a tavik project?"))) return;
  await openAndHandOver(path, false, found.kind === "empty");
}

function RecentRow({ project, onError }: { project: RecentProject; onError: (path: string, message: string | null) => void }) {
  const [renaming, setRenaming] = useState<string | null>(null);
  const loadRecents = useEditor((s) => s.loadRecents);
  const act = async (what: () => Promise<unknown>) => {
    onError(project.path, null);
    try {
      await what();
      await loadRecents();
    } catch (failure) {
      onError(project.path, describe(failure));
    }
  };
  return (
    <div className="recent-row" data-path={project.path}>
      <button type="button" className="recent-open" onClick={() => void act(() => openAndHandOver(project.path, false))} disabled={project.available === false}>
        <span className="recent-name">{project.name}</span>
        <span className="recent-folder">{project.path}</span>
        <span className="recent-date">{formatDate(project.last_opened)}</span>
      </button>
      {renaming === null ? (
        <span className="recent-actions">
          <button type="button" onClick={() => void act(() => api.revealInFinder(project.path))}>Reveal</button>
          <button type="button" onClick={() => setRenaming(project.name)}>Rename</button>
          <button type="button" onClick={() => void act(() => api.deleteProjectToTrash(project.path))}>Move to Trash</button>
          <button type="button" onClick={() => void act(() => api.forgetRecentProject(project.path))}>Forget</button>
        </span>
      ) : (
        <form
          className="recent-actions"
          onSubmit={(e) => {
            e.preventDefault();
            const name = renaming.trim();
            setRenaming(null);
            if (name) void act(() => api.renameProjectFolder(project.path, name));
          }}
        >
          <input aria-label="New name" value={renaming} autoFocus onChange={(e) => setRenaming(e.target.value)} />
          <button type="submit">Rename</button>
          <button type="button" onClick={() => setRenaming(null)}>Cancel</button>
        </form>
      )}
    </div>
  );
}

export function ProjectManager() {
  const recents = useEditor((s) => s.recents);
  const errors = useEditor((s) => s.errors);
  const loadRecents = useEditor((s) => s.loadRecents);
  const [rowErrors, setRowErrors] = useState<Record<string, string>>({});
  const [name, setName] = useState("Untitled Project");
  const [parent, setParent] = useState("");
  const [preset, setPreset] = useState(DEFAULT_FORMAT);
  const [createError, setCreateError] = useState<string | null>(null);
  const [openError, setOpenError] = useState<string | null>(null);
  const [handOverError, setHandOverError] = useState<string | null>(null);
  const busy = useRef(false);

  useEffect(() => {
    void loadRecents();
    const stops = [
      // Asked to come back (a project closed): fresh recents, then show this
      // window in place of the editor.
      listen(LifecycleEvent.projectManagerRefresh, () => {
        void loadRecents();
        void api.completeProjectManagerWindowActivation().catch((f) => setHandOverError(describe(f)));
      }),
      listen<{ activationId: string; error: string | null }>(ActivationEvent.activationSettled, (settled) => {
        if (settled.activationId !== waitingOn) return;
        waitingOn = null;
        setHandOverError(settled.error);
        void loadRecents();
      }),
      // The editor could not take the project: take over again and say why.
      listen<{ activationId: string; error: string }>(ActivationEvent.activationRecovery, (recovery) => {
        if (recovery.activationId !== waitingOn) return;
        void api.completeFailedEditorWindowActivation(recovery.activationId, recovery.error).catch((f) => setHandOverError(describe(f)));
      }),
    ];
    return () => stops.forEach((stop) => stop());
  }, [loadRecents]);

  const rowError = (path: string, message: string | null) =>
    setRowErrors((current) => {
      const next = { ...current };
      if (message) next[path] = message;
      else delete next[path];
      return next;
    });

  async function create(e: React.FormEvent) {
    e.preventDefault();
    if (busy.current) return;
    busy.current = true;
    setCreateError(null);
    try {
      const chosen = FORMAT_PRESETS.find((p) => p.id === preset)!.settings;
      const trimmed = name.trim();
      if (!trimmed) throw new Error("Give the project a name");
      if (parent.trim()) {
        await api.initDirectoryProject(`${parent.trim().replace(/\/+$/, "")}/${trimmed}`, trimmed, chosen);
      } else {
        await api.createManagedLocalProject(trimmed, chosen);
      }
      await openAndHandOver(null, true);
    } catch (failure) {
      setCreateError(describe(failure));
    } finally {
      busy.current = false;
    }
  }

  async function chooseParent() {
    try {
      const picked = await api.pickOpen({ title: "Folder for the new project", directory: true });
      if (typeof picked === "string") setParent(picked);
    } catch (failure) {
      setCreateError(describe(failure));
    }
  }

  async function openFolder() {
    setOpenError(null);
    try {
      const picked = await api.pickOpen({ title: "Open a project folder", directory: true });
      if (typeof picked === "string") await openFolderAsking(picked);
    } catch (failure) {
      setOpenError(describe(failure));
    }
  }

  return (
    <main className="manager">
      <header className="manager-header">
        <h1>Tavik</h1>
        <button type="button" id="pm-open-folder" onClick={() => void openFolder()}>Open Folder…</button>
        <ErrorText message={openError} id="pm-open-error" />
        <ErrorText message={handOverError} id="pm-handover-error" />
      </header>
      <section className="manager-recents" aria-label="Recent projects">
        <h2>Recent projects</h2>
        <ErrorText message={errors.recents} id="pm-recents-error" />
        {recents.length === 0 ? (
          <p className="empty">No recent projects yet.</p>
        ) : (
          <VirtualList
            items={recents}
            rowHeight={56}
            height={Math.min(420, recents.length * 56)}
            keyOf={(p) => p.path}
            label="Recent projects"
            render={(p) => (
              <>
                <RecentRow project={p} onError={rowError} />
                <ErrorText message={rowErrors[p.path]} />
              </>
            )}
          />
        )}
      </section>
      <section className="manager-create" aria-label="New project">
        <h2>New project</h2>
        <form onSubmit={(e) => void create(e)}>
          <label>
            Name <input id="pm-new-name" value={name} onChange={(e) => setName(e.target.value)} />
          </label>
          <label>
            Folder{" "}
            <input id="pm-new-folder" value={parent} placeholder="the Tavik projects folder" onChange={(e) => setParent(e.target.value)} />
            <button type="button" onClick={() => void chooseParent()}>Choose…</button>
          </label>
          <label>
            Format{" "}
            <select id="pm-new-preset" value={preset} onChange={(e) => setPreset(e.target.value)}>
              {FORMAT_PRESETS.map((p) => (
                <option key={p.id} value={p.id}>{p.label}</option>
              ))}
            </select>
          </label>
          <button type="submit" id="pm-create">Create</button>
          <ErrorText message={createError} id="pm-create-error" />
        </form>
      </section>
      <Teams />
      <OlderProjects />
      <AccountView />
      <ConnectorsView />
    </main>
  );
}
