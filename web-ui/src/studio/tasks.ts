// Generation tasks as the studio follows them: the back end streams
// "gen-task-progress" for every change of a task and one "gen-task-done"
// at its end (hosted and local tasks alike). The events of all tasks reach
// every window, so each one is applied to the task it names only.

export type TaskPhase = "waiting" | "running" | "completed" | "failed" | "cancelled";

export interface FollowedTask {
  taskId: string;
  phase: TaskPhase;
  /** 0..1, or null while the back end has not said. */
  progress: number | null;
  resultUrl: string | null;
  error: string | null;
  /** "gen-task-done" was heard: no more events will come for it. */
  done: boolean;
  /** Where the result landed in the project, once landed. */
  landedPath: string | null;
}

export function newTask(taskId: string): FollowedTask {
  return { taskId, phase: "waiting", progress: null, resultUrl: null, error: null, done: false, landedPath: null };
}

function phaseOf(status: unknown): TaskPhase | null {
  switch (status) {
    case "pending":
    case "queued":
    case "waiting":
      return "waiting";
    case "running":
    case "processing":
    case "in_progress":
      return "running";
    case "completed":
    case "succeeded":
      return "completed";
    case "failed":
    case "error":
      return "failed";
    case "cancelled":
    case "canceled":
      return "cancelled";
    default:
      return null;
  }
}

export function isTerminal(phase: TaskPhase): boolean {
  return phase === "completed" || phase === "failed" || phase === "cancelled";
}

function record(payload: unknown): Record<string, unknown> | null {
  return payload && typeof payload === "object" && !Array.isArray(payload) ? (payload as Record<string, unknown>) : null;
}

/** The task after a "gen-task-progress" payload (or a `gen_get_task` answer); other tasks' events leave it as it is. */
export function withProgress(task: FollowedTask, payload: unknown): FollowedTask {
  const p = record(payload);
  if (!p || (p.task_id ?? p.id) !== task.taskId) return task;
  // A late progress event after the end must not bring a finished task back to life.
  if (task.done) return task;
  const phase = phaseOf(p.status) ?? task.phase;
  const progress = typeof p.progress === "number" && Number.isFinite(p.progress) ? Math.min(1, Math.max(0, p.progress)) : task.progress;
  const resultUrl = typeof p.result_url === "string" && p.result_url ? p.result_url : task.resultUrl;
  const error = typeof p.error === "string" && p.error ? p.error : task.error;
  return { ...task, phase, progress: phase === "completed" ? 1 : progress, resultUrl, error };
}

/** The task after its "gen-task-done" payload {task_id, ok, error}. */
export function withDone(task: FollowedTask, payload: unknown): FollowedTask {
  const p = record(payload);
  if (!p || p.task_id !== task.taskId) return task;
  if (p.ok === true) {
    return { ...task, done: true, phase: "completed", progress: 1, error: null };
  }
  const error = typeof p.error === "string" && p.error ? p.error : "The generation failed";
  const phase: TaskPhase = task.phase === "cancelled" ? "cancelled" : "failed";
  return { ...task, done: true, phase, error };
}

/** Applies an event to every task in the list. */
export function applyEvent(tasks: FollowedTask[], kind: "progress" | "done", payload: unknown): FollowedTask[] {
  return tasks.map((t) => (kind === "progress" ? withProgress(t, payload) : withDone(t, payload)));
}

/** Adds a task to follow; a task already followed keeps its state. */
export function follow(tasks: FollowedTask[], taskId: string): FollowedTask[] {
  const id = taskId.trim();
  if (!id || tasks.some((t) => t.taskId === id)) return tasks;
  return [...tasks, newTask(id)];
}

export function landed(tasks: FollowedTask[], taskId: string, path: string): FollowedTask[] {
  return tasks.map((t) => (t.taskId === taskId ? { ...t, landedPath: path } : t));
}

/** What the studio can do with the task now. */
export function taskActions(task: FollowedTask): { land: boolean; recover: boolean; cancel: boolean; append: boolean } {
  return {
    land: task.phase === "completed" && task.resultUrl !== null && task.landedPath === null,
    recover: task.landedPath === null && task.phase !== "running",
    cancel: !isTerminal(task.phase),
    append: task.landedPath !== null,
  };
}

export function taskLine(task: FollowedTask): string {
  const percent = task.progress === null ? "" : ` ${Math.round(task.progress * 100)}%`;
  switch (task.phase) {
    case "waiting":
      return "Waiting to start";
    case "running":
      return `Generating${percent}`;
    case "completed":
      return task.landedPath ? "In the bin" : "Finished";
    case "failed":
      return `Failed: ${task.error ?? "no reason given"}`;
    case "cancelled":
      return "Cancelled";
  }
}

/** The provenance stored with a landed result: what was asked, of which model, for which task. */
export function provenanceFor(taskId: string, prompt: string, model: string, nodeKind: string, now: Date) {
  return { prompt, model, node_kind: nodeKind, task_id: taskId, created_at: now.toISOString().replace(/\.\d{3}Z$/, "Z"), params: {} };
}

/** Model capability answers are lists of models with an id and a label in different spellings. */
export function modelChoices(answer: unknown): { id: string; label: string }[] {
  const list = Array.isArray(answer) ? answer : Array.isArray(record(answer)?.models) ? (record(answer)!.models as unknown[]) : [];
  const out: { id: string; label: string }[] = [];
  for (const m of list) {
    const r = record(m);
    const id = r && (typeof r.id === "string" ? r.id : typeof r.model === "string" ? r.model : null);
    if (!id) continue;
    const label = typeof r.label === "string" ? r.label : typeof r.name === "string" ? r.name : id;
    out.push({ id, label });
  }
  return out;
}

/** The id in a `gen_create_task` answer (the server's task record). */
export function createdTaskId(record: unknown): string | null {
  const r = record && typeof record === "object" ? (record as Record<string, unknown>) : null;
  const id = r ? (r.id ?? r.task_id) : record;
  return typeof id === "string" && id ? id : null;
}
