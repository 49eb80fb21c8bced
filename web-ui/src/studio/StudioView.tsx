// The AI studio tab: generation tasks followed to their results, results
// landed or recovered into the bin and appended to the sequence, inputs
// prepared for a generation, variation branches applied or dropped, and the
// studio's pages (workspaces) of this project.

import { useEffect, useState } from "react";
import { commands } from "../api/commands.gen";
import type { MediaItem } from "../api/records";
import { listen } from "../ipc";
import { projectRoot } from "../store/editorStore";
import { useEditor } from "../store/useEditor";
import { ErrorText } from "../ui/ErrorText";
import { failureText, useBusyRun } from "../ui/useBusyRun";
import { StudioInputs } from "./StudioInputs";
import { StudioWorkspaces } from "./StudioWorkspaces";
import { applyEvent, createdTaskId, follow, landed, modelChoices, provenanceFor, taskActions, taskLine, type FollowedTask } from "./tasks";
import "./studio.css";

const CAPABILITIES = {
  image: () => commands.genGetImageModelCapabilities({}),
  video: () => commands.genGetVideoModelCapabilities({}),
  audio: () => commands.genGetAudioModelCapabilities({}),
} as const;

function stillLength(item: MediaItem): number {
  const d = item.media_info?.duration;
  return typeof d === "number" && d > 0 ? d : 5;
}

export function StudioView() {
  const project = useEditor((s) => s.project);
  const sequence = useEditor((s) => s.sequence);
  const mediaArrived = useEditor((s) => s.mediaArrived);
  const reloadSequence = useEditor((s) => s.reloadSequence);
  const root = projectRoot(project);
  const [tasks, setTasks] = useState<FollowedTask[]>([]);
  const [taskId, setTaskId] = useState("");
  const [prompt, setPrompt] = useState("");
  const [kind, setKind] = useState<keyof typeof CAPABILITIES>("image");
  const [models, setModels] = useState<{ id: string; label: string }[]>([]);
  const [model, setModel] = useState("");
  const [items, setItems] = useState<Record<string, MediaItem>>({});
  const { busy, error, setError, run } = useBusyRun();

  useEffect(() => {
    const a = listen("gen-task-progress", (p) => setTasks((ts) => applyEvent(ts, "progress", p)));
    const b = listen("gen-task-done", (p) => setTasks((ts) => applyEvent(ts, "done", p)));
    return () => {
      a();
      b();
    };
  }, []);

  const loadModels = () =>
    run(async () => {
      const list = modelChoices(await CAPABILITIES[kind]());
      setModels(list);
      if (list.length && !list.some((m) => m.id === model)) setModel(list[0].id);
    });

  // Following does not hold the panel: a stream lasts as long as its task, and the
  // person may land or cancel other tasks meanwhile.
  const startFollowing = () => followTask(taskId.trim());

  const generate = async () => {
    if (!prompt.trim()) {
      setError("Write what to generate first");
      return;
    }
    setError(null);
    try {
      const record = await commands.genCreateTask({ taskType: kind, params: { prompt: prompt.trim(), ...(model ? { model } : {}) } });
      const id = createdTaskId(record);
      if (!id) throw new Error("The server did not say which task it started");
      setTaskId(id);
      await followTask(id);
    } catch (failure) {
      setError(failureText(failure));
    }
  };

  const followTask = async (id: string) => {
    if (!id) return;
    setError(null);
    setTasks((ts) => follow(ts, id));
    try {
      // What the task already is, then its stream until it ends.
      const now = await commands.genGetTask({ taskId: id }).catch(() => null);
      if (now && typeof now === "object") setTasks((ts) => applyEvent(ts, "progress", { task_id: id, ...(now as object) }));
      await commands.genStreamTask({ taskId: id });
    } catch (failure) {
      setError(failureText(failure));
    }
  };

  const intoBin = async (task: FollowedTask, path: string) => {
    if (!root) throw new Error("Open a project before landing a result");
    const outcome = await commands.importMedia({ paths: [path], expectedProjectRoot: root, reportFailures: true });
    mediaArrived(outcome.items);
    if (outcome.items[0]) setItems((m) => ({ ...m, [task.taskId]: outcome.items[0] }));
    else if (outcome.failures?.length) throw new Error(outcome.failures[0].reason ?? "The result could not be added to the bin");
    setTasks((ts) => landed(ts, task.taskId, path));
  };

  const land = (task: FollowedTask) =>
    run(async () => {
      if (!root || !task.resultUrl) return;
      const path = (await commands.downloadAiStudioResult({
        taskId: task.taskId,
        url: task.resultUrl,
        expectedProjectRoot: root,
        provenance: provenanceFor(task.taskId, prompt, model, kind, new Date()),
      })) as string;
      await intoBin(task, path);
    });

  const recover = (task: FollowedTask) =>
    run(async () => {
      if (!root) return;
      const path = (await commands.recoverAiStudioResult({ taskId: task.taskId, expectedProjectRoot: root })) as string | null;
      if (!path) {
        setError(`No result of ${task.taskId} has landed in this project yet`);
        return;
      }
      await intoBin(task, path);
    });

  const cancel = (task: FollowedTask) => run(async () => void (await commands.genCancelTask({ taskId: task.taskId })));

  const append = (task: FollowedTask) =>
    run(async () => {
      const item = items[task.taskId];
      if (!root || !item || !sequence) throw new Error("Open a sequence to append the result to");
      await commands.appendAiStudioResultToSequence({
        sequenceId: sequence.id,
        mediaRef: item.id,
        operationId: `studio-${task.taskId}-${Date.now()}`,
        expectedProjectRoot: root,
        sourceIn: { num: 0, den: 1 },
        sourceOut: { num: Math.round(stillLength(item) * 1000), den: 1000 },
      });
      await reloadSequence();
    });

  return (
    <section className="studio" aria-label="AI studio">
      <div className="studio-row">
        <label>
          Kind{" "}
          <select id="studio-kind" value={kind} onChange={(e) => setKind(e.target.value as keyof typeof CAPABILITIES)}>
            <option value="image">Image</option>
            <option value="video">Video</option>
            <option value="audio">Audio</option>
          </select>
        </label>
        <button type="button" id="studio-models" disabled={busy} onClick={() => void loadModels()}>
          Show models
        </button>
        {models.length > 0 && (
          <label>
            Model{" "}
            <select id="studio-model" value={model} onChange={(e) => setModel(e.target.value)}>
              {models.map((m) => (
                <option key={m.id} value={m.id}>
                  {m.label}
                </option>
              ))}
            </select>
          </label>
        )}
        <label>
          Prompt <input id="studio-prompt" value={prompt} onChange={(e) => setPrompt(e.target.value)} />
        </label>
        <button type="button" id="studio-generate" disabled={!prompt.trim()} onClick={() => void generate()}>
          Generate
        </button>
      </div>
      <div className="studio-row">
        <label>
          Task{" "}
          <input id="studio-task-id" value={taskId} onChange={(e) => setTaskId(e.target.value)} onKeyDown={(e) => e.key === "Enter" && void startFollowing()} />
        </label>
        <button type="button" id="studio-follow" disabled={!taskId.trim()} onClick={() => void startFollowing()}>
          Follow task
        </button>
      </div>
      <ErrorText message={error} id="studio-error" />
      <ul className="studio-tasks" aria-label="Generation tasks">
        {tasks.map((t) => {
          const can = taskActions(t);
          return (
            <li key={t.taskId} data-task={t.taskId} data-phase={t.phase}>
              <span className="studio-task-id">{t.taskId}</span> <span className="studio-task-state">{taskLine(t)}</span>
              {t.progress !== null && !t.done && <progress max={1} value={t.progress} aria-label={`Progress of ${t.taskId}`} />}
              {can.land && (
                <button type="button" className="studio-land" onClick={() => void land(t)}>
                  Add to bin
                </button>
              )}
              {can.recover && (
                <button type="button" className="studio-recover" onClick={() => void recover(t)}>
                  Recover
                </button>
              )}
              {can.cancel && (
                <button type="button" className="studio-cancel" onClick={() => void cancel(t)}>
                  Cancel
                </button>
              )}
              {can.append && items[t.taskId] && (
                <button type="button" className="studio-append" onClick={() => void append(t)}>
                  Append to sequence
                </button>
              )}
            </li>
          );
        })}
      </ul>
      <StudioInputs onError={(e) => setError(e === null ? null : failureText(e))} />
      <StudioWorkspaces />
    </section>
  );
}
