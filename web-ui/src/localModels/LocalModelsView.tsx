// The Models tab: the local model library (install, switch versions,
// uninstall, configurations), where models are stored, and local generation
// tasks followed with their progress.

import { useCallback, useEffect, useState } from "react";
import { api } from "../api/commands";
import { listen } from "../ipc";
import { applyEvent, follow, taskLine, type FollowedTask } from "../studio/tasks";
import { ErrorText } from "../ui/ErrorText";
import { useBusyRun } from "../ui/useBusyRun";
import { configurationToSave, modelActions, operationLine, readLibrary, recipesOf, storageLine, type LibraryView } from "./library";
import "../studio/studio.css";

const SAMPLE_REQUEST = '{"operation": "text_to_video", "prompt": ""}';

export function LocalModelsView() {
  const [view, setView] = useState<LibraryView | null>(null);
  const [storage, setStorage] = useState<string>("");
  const [parent, setParent] = useState("");
  const [request, setRequest] = useState(SAMPLE_REQUEST);
  const [tasks, setTasks] = useState<FollowedTask[]>([]);
  const [snapshot, setSnapshot] = useState<unknown>(null);
  const [setup, setSetup] = useState<{ modelId: string; recipe: string; name: string; frames: string; seed: string } | null>(null);
  const { busy, error, setError, run } = useBusyRun();

  const reload = useCallback(async () => {
    const answer = await api.localModelLibrarySnapshot();
    setSnapshot(answer);
    setView(readLibrary(answer));
    setStorage(storageLine(await api.localModelLibraryGetStorage()));
  }, []);
  useEffect(() => {
    void run(reload);
    const a = listen("gen-task-progress", (p) => setTasks((ts) => applyEvent(ts, "progress", p)));
    const b = listen("gen-task-done", (p) => setTasks((ts) => applyEvent(ts, "done", p)));
    return () => {
      a();
      b();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const act = (call: () => Promise<unknown>) => run(async () => {
    try {
      await call();
    } finally {
      await reload();
    }
  });

  const createTask = () =>
    run(async () => {
      let parsed: unknown;
      try {
        parsed = JSON.parse(request);
      } catch {
        setError("The task request is not valid JSON");
        return;
      }
      const answer = (await api.localVideoCreateTask(parsed)) as { task_id?: string; id?: string } | string;
      const id = typeof answer === "string" ? answer : answer.task_id ?? answer.id;
      if (!id) return;
      setTasks((ts) => follow(ts, id));
      await api.localVideoStreamTask(id);
    });

  return (
    <section className="local-models" aria-label="Local models">
      <div className="studio-row">
        <button type="button" id="models-refresh" disabled={busy} onClick={() => void act(() => api.localModelLibraryRefresh())}>
          Refresh catalogue
        </button>
        <span id="models-storage">{storage}</span>
        <label>
          Move models to <input id="models-storage-parent" value={parent} onChange={(e) => setParent(e.target.value)} />
        </label>
        <button type="button" id="models-storage-set" disabled={busy || !parent.trim()} onClick={() => void act(() => api.localModelLibrarySetStorage(parent.trim()))}>
          Move
        </button>
      </div>
      {view?.unsupportedWords && <p id="models-unsupported">{view.unsupportedWords}</p>}
      {view?.maintenanceError && (
        <p className="models-maintenance">
          Cleaning up old model files failed: {view.maintenanceError}{" "}
          <button type="button" onClick={() => void act(() => api.localModelLibraryRetryCleanup())}>
            Retry
          </button>
        </p>
      )}
      {view?.catalogMissing && <p className="models-no-catalog">No catalogue yet: refresh it while signed in.</p>}
      <ErrorText message={error} id="models-error" />
      <ul aria-label="Models" id="models-list">
        {view?.rows.map((r) => {
          const can = modelActions(view, r);
          return (
            <li key={r.modelId} data-model={r.modelId}>
              <strong>{r.label}</strong> {r.description} {r.installed ? `(installed${r.activeDigest ? `, active ${r.activeDigest.slice(0, 8)}` : ""})` : ""}
              {operationLine(r) && <span className="models-operation"> {operationLine(r)}</span>}
              {r.operation?.progress != null && <progress max={1} value={r.operation.progress} aria-label={`Progress of ${r.label}`} />}
              {can.install && (
                <button type="button" className="models-install" onClick={() => void act(() => api.localModelLibraryInstall(r.modelId))}>
                  Install
                </button>
              )}
              {can.activate.map((digest) => (
                <button type="button" key={digest} className="models-activate" onClick={() => void act(() => api.localModelLibraryActivate(r.modelId, digest))}>
                  Use version {digest.slice(0, 8)}
                </button>
              ))}
              {can.uninstall && (
                <button type="button" className="models-uninstall" onClick={() => void act(() => api.localModelLibraryUninstall(r.modelId, true))}>
                  Uninstall
                </button>
              )}
              {can.cancel && (
                <button type="button" className="models-cancel" onClick={() => void act(() => api.localModelLibraryCancel(r.modelId))}>
                  Cancel
                </button>
              )}
              {r.installed && r.activeDigest && recipesOf(snapshot, r.activeDigest).length > 0 && setup?.modelId !== r.modelId && (
                <button type="button" className="models-setup" onClick={() => setSetup({ modelId: r.modelId, recipe: recipesOf(snapshot, r.activeDigest)[0].id, name: "", frames: "", seed: "" })}>
                  New setup
                </button>
              )}
              {setup?.modelId === r.modelId && r.activeDigest && (
                <span className="models-setup-form">
                  <label>
                    Recipe{" "}
                    <select value={setup.recipe} onChange={(e) => setSetup({ ...setup, recipe: e.target.value })}>
                      {recipesOf(snapshot, r.activeDigest).map((x) => (
                        <option key={x.id} value={x.id}>
                          {x.label}
                        </option>
                      ))}
                    </select>
                  </label>
                  <label>
                    Name <input value={setup.name} onChange={(e) => setSetup({ ...setup, name: e.target.value })} />
                  </label>
                  <label>
                    Frames <input size={4} value={setup.frames} onChange={(e) => setSetup({ ...setup, frames: e.target.value })} />
                  </label>
                  <label>
                    Seed <input size={8} value={setup.seed} onChange={(e) => setSetup({ ...setup, seed: e.target.value })} />
                  </label>
                  <button
                    type="button"
                    onClick={() => {
                      const recipe = recipesOf(snapshot, r.activeDigest).find((x) => x.id === setup.recipe);
                      const made = recipe ? configurationToSave(r.modelId, r.activeDigest!, recipe, setup.name, setup.frames, setup.seed) : { ok: false as const, message: "Choose a recipe" };
                      if (!made.ok) setError(made.message);
                      else void act(async () => { await api.localModelLibrarySaveConfiguration(made.configuration); setSetup(null); });
                    }}
                  >
                    Save setup
                  </button>
                  <button type="button" onClick={() => setSetup(null)}>
                    Close
                  </button>
                </span>
              )}
              {r.configurations.map((c) => (
                <span key={c.id} className="models-configuration">
                  {" "}
                  {c.name}{" "}
                  <button type="button" onClick={() => void act(() => api.localModelLibraryRemoveConfiguration(c.id))}>
                    Remove setup
                  </button>
                </span>
              ))}
            </li>
          );
        })}
      </ul>
      <details className="models-tasks">
        <summary>Local generation</summary>
        <label>
          Task request (JSON) <textarea id="models-task-request" rows={3} value={request} onChange={(e) => setRequest(e.target.value)} />
        </label>
        <button type="button" id="models-task-create" disabled={busy} onClick={() => void createTask()}>
          Start local task
        </button>
        <ul aria-label="Local tasks">
          {tasks.map((t) => (
            <li key={t.taskId}>
              {t.taskId} {taskLine(t)}
              {t.progress !== null && !t.done && <progress max={1} value={t.progress} />}
              {!t.done && (
                <button type="button" onClick={() => void run(async () => void (await api.localVideoCancelTask(t.taskId)))}>
                  Cancel
                </button>
              )}
            </li>
          ))}
        </ul>
      </details>
    </section>
  );
}
