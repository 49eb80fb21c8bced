// The chat panel's logic, apart from its components: the sessions of the
// open project, the running turn and its events, the tool calls the page
// runs for the agent, the cards that wait for the user, and each turn's
// changes (its one undo entry, its checkpoint, what it did to the timeline).
//
// A turn is bracketed by `agent_turn_begin_cmd` / `agent_turn_end_cmd`, so
// every edit the agent makes in it lands in one undo entry "AI Edit: …" and
// one commit on the turn's history branch. The turn ends only when its
// stream is over and every tool call of it is settled (a staged change list
// the user accepts after the stream ended still belongs to the turn).

import type { Sequence, UndoHistory } from "../api/records";
import { IpcError, type Unlisten } from "../ipc";
import { runnerModelId, selectedRunner } from "./runners/runners";
import {
  applyChunk,
  applyDone,
  applyProgress,
  assistantMessage,
  ChatEvent,
  historyToMessages,
  isSettled,
  readChunk,
  setCallState,
  settleCall,
  toolArguments,
  userMessage,
  type ChatMessage,
  type ChunkEvent,
  type DoneEvent,
  type HistoryTurn,
  type ToolCall,
  type ToolProgressEvent,
} from "./chatStream";
import {
  branchSummary,
  highlightIds,
  proposalResult,
  readProposal,
  reviewRows,
  timelineChange,
  turnUndo,
  type ApplyChangesRequest,
  type ApplyChangesResult,
  type BranchSummary,
  type ReviewRow,
  type TimelineChange,
} from "./changes";

export interface AgentSession {
  session_id: string;
  project_id: string;
  title: string;
  created_at: string;
  updated_at: string;
}

export interface AttachmentBody {
  s3_key?: string;
  label?: string;
  provenance?: string;
  detail?: string;
}

/** A picture attached to the next message: its body for the request and its local copy to show. */
export interface Attachment {
  body: AttachmentBody;
  localPath: string | null;
}

export interface MemoryEntry {
  key: string;
  content: string;
  revision: number;
}

/** Everything the panel needs of the back end and the editor; tests give their own. */
export interface AgentPorts {
  listen<T>(event: string, callback: (payload: T) => void): Unlisten;
  newId(): string;
  projectId(): Promise<string | null>;
  projectRoot(): string | null;
  sequence(): Sequence | null;
  reloadSequence(): Promise<void>;
  select(ids: string[]): void;
  undoHistory(): Promise<UndoHistory>;
  undoToIndex(index: number): Promise<void>;
  reloadProject(): Promise<void>;
  /** The media file and time the program monitor shows, null over a gap. */
  frameAtPlayhead(): { path: string; secs: number } | null;
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
}

/** A card: a tool call that waits for the user's answer. */
export interface Card {
  messageId: string;
  sessionId: string;
  call: ToolCall;
  kind: "changes" | "shell" | "tool";
  /** For a staged change list. */
  proposal: ApplyChangesRequest | null;
  rows: ReviewRow[];
  /** Why a shell command is shown first ("delete", "privilege" …). */
  reason: string | null;
  branch: BranchSummary | null;
  applied: ApplyChangesResult | null;
  busy: boolean;
  error: string | null;
}

/** One finished turn of this window and what it changed. */
export interface TurnRecord {
  messageId: string;
  sessionId: string;
  branch: string | null;
  label: string | null;
  undoBase: number;
  checkpoint: string | null;
  change: TimelineChange | null;
  undone: boolean;
  error: string | null;
}

interface RunningTurn {
  messageId: string;
  sessionId: string;
  branch: string | null;
  undoBase: number;
  checkpoint: string | null;
  before: Sequence | null;
  cancelling: boolean;
  ended: boolean;
}

/** A turn this window runs for a command-line session (its chat session is not the panel's). */
interface TrackedTurn {
  sessionId: string;
  message: ChatMessage;
}

export interface AgentState {
  projectId: string | null;
  sessions: AgentSession[];
  sessionId: string | null;
  messages: ChatMessage[];
  running: RunningTurn | null;
  cards: Card[];
  turns: TurnRecord[];
  attachments: Attachment[];
  memory: MemoryEntry[];
  notice: string | null;
  error: string | null;
  model: string;
}

export function describe(failure: unknown): string {
  if (failure instanceof IpcError || failure instanceof Error) return failure.message;
  return typeof failure === "string" ? failure : JSON.stringify(failure);
}

const PROPOSE = "propose_changes";
const SHELL = "run_shell";
const CARD_GRAPH_VERSION = 1;

function summaryOf(message: ChatMessage | undefined, asked: string): string {
  const source = (message?.text.trim() || asked.trim()).split("\n")[0] ?? "";
  return source.length > 60 ? `${source.slice(0, 59)}…` : source || "Agent turn";
}

export class AgentChat {
  private state: AgentState = {
    projectId: null,
    sessions: [],
    sessionId: null,
    messages: [],
    running: null,
    cards: [],
    turns: [],
    attachments: [],
    memory: [],
    notice: null,
    error: null,
    model: "",
  };
  private readonly watchers = new Set<() => void>();
  private readonly external = new Map<string, TrackedTurn>();
  private readonly started = new Set<string>();
  private readonly work = new Map<string, Promise<void>>();
  private readonly decisions = new Map<string, (accepted: boolean) => void>();
  private stops: Unlisten[] = [];

  constructor(private readonly ports: AgentPorts) {}

  // ---- state for the components ----

  get(): AgentState {
    return this.state;
  }

  subscribe(watch: () => void): () => void {
    this.watchers.add(watch);
    return () => this.watchers.delete(watch);
  }

  private set(change: Partial<AgentState>) {
    this.state = { ...this.state, ...change };
    this.watchers.forEach((w) => w());
  }

  private fail(failure: unknown) {
    this.set({ error: describe(failure) });
  }

  /** Listens to the chat events of this window; the result stops it. */
  start(): Unlisten {
    this.stops = [
      this.ports.listen<ChunkEvent>(ChatEvent.chunk, (e) => this.onChunk(e)),
      this.ports.listen<DoneEvent>(ChatEvent.done, (e) => this.onDone(e)),
      this.ports.listen<ToolProgressEvent>(ChatEvent.toolProgress, (e) => this.onProgress(e)),
    ];
    return () => {
      this.stops.forEach((s) => s());
      this.stops = [];
    };
  }

  setModel(model: string) {
    this.set({ model });
  }

  clearError() {
    this.set({ error: null, notice: null });
  }

  // ---- sessions ----

  async loadSessions(): Promise<void> {
    try {
      const projectId = await this.ports.projectId();
      if (projectId === null) {
        this.set({ projectId: null, sessions: [], error: "Open a project to talk with the agent" });
        return;
      }
      const sessions = (await this.ports.invoke("agent_list_sessions", { projectId })) as AgentSession[];
      const list = Array.isArray(sessions) ? sessions : [];
      // Another project in this window: its chats, not the last project's.
      const moved = this.state.projectId !== null && this.state.projectId !== projectId && !this.state.running;
      this.set(
        moved
          ? { projectId, sessions: list, sessionId: null, messages: [], turns: [], memory: [], attachments: [], error: null }
          : { projectId, sessions: list, error: null },
      );
    } catch (failure) {
      this.fail(failure);
    }
  }

  async createSession(title: string): Promise<string | null> {
    const projectId = this.state.projectId ?? (await this.ports.projectId());
    if (projectId === null) {
      this.set({ error: "Open a project to talk with the agent" });
      return null;
    }
    try {
      const session = (await this.ports.invoke("agent_create_session", { projectId, title: title || null })) as AgentSession;
      this.set({
        projectId,
        sessions: [session, ...this.state.sessions.filter((s) => s.session_id !== session.session_id)],
        sessionId: session.session_id,
        messages: [],
        cards: this.state.cards.filter((c) => c.call.state === "waiting" && c.sessionId !== this.state.sessionId),
        error: null,
      });
      return session.session_id;
    } catch (failure) {
      this.fail(failure);
      return null;
    }
  }

  async openSession(sessionId: string): Promise<void> {
    if (this.state.running) {
      this.set({ error: "Wait for the running turn to end, or stop it, before opening another chat" });
      return;
    }
    try {
      const history = (await this.ports.invoke("agent_get_session_turns", { sessionId })) as { turns?: HistoryTurn[] };
      this.set({ sessionId, messages: historyToMessages(history.turns ?? []), error: null });
      await this.loadCards(sessionId);
    } catch (failure) {
      this.fail(failure);
    }
  }

  /** The full history again (the same record as the turns, read again from the server). */
  async reloadHistory(): Promise<void> {
    const sessionId = this.state.sessionId;
    if (!sessionId || this.state.running) return;
    try {
      const history = (await this.ports.invoke("agent_get_session_history", { sessionId })) as { turns?: HistoryTurn[] };
      this.set({ messages: historyToMessages(history.turns ?? []), error: null });
    } catch (failure) {
      this.fail(failure);
    }
  }

  async deleteSession(sessionId: string): Promise<void> {
    if (this.state.running?.sessionId === sessionId) {
      this.set({ error: "This chat is running a turn; stop it first" });
      return;
    }
    try {
      await this.ports.invoke("agent_delete_session", { sessionId });
      const open = this.state.sessionId === sessionId;
      this.set({
        sessions: this.state.sessions.filter((s) => s.session_id !== sessionId),
        sessionId: open ? null : this.state.sessionId,
        messages: open ? [] : this.state.messages,
        error: null,
      });
    } catch (failure) {
      this.fail(failure);
    }
  }

  // ---- cards kept with the session ----

  private async loadCards(sessionId: string) {
    try {
      const stored = (await this.ports.invoke("agent_get_chat_cards", { sessionId })) as { graph?: unknown; updated_at?: string | null };
      const answers = (stored?.graph as { answers?: Record<string, { decision: string }> } | null)?.answers ?? {};
      // Answered cards of the history show their answer.
      this.set({
        messages: this.state.messages.map((m) => ({
          ...m,
          toolCalls: m.toolCalls.map((c) => {
            const a = answers[c.id];
            return a?.decision === "rejected" ? { ...c, state: "rejected" as const } : c;
          }),
        })),
      });
    } catch {
      // Cards are a convenience of a reopened chat; the history shows without them.
    }
  }

  private async storeCardAnswer(sessionId: string, cardId: string, decision: "accepted" | "rejected") {
    if (sessionId !== this.state.sessionId) return;
    try {
      const stored = (await this.ports.invoke("agent_get_chat_cards", { sessionId })) as { graph?: unknown; updated_at?: string | null };
      const graph = (stored?.graph ?? {}) as { version?: number; answers?: Record<string, unknown> };
      const next = { ...graph, version: CARD_GRAPH_VERSION, answers: { ...(graph.answers ?? {}), [cardId]: { decision } } };
      await this.ports.invoke("agent_put_chat_cards", { sessionId, graph: next, baseUpdatedAt: stored?.updated_at ?? null });
    } catch (failure) {
      this.set({ notice: `The card's answer was applied but not kept with the chat: ${describe(failure)}` });
    }
  }

  // ---- memory ----

  /** The "project" store is kept per project; any other store is the user's across projects. */
  private memoryProject(store: string): string | null {
    return store === "project" ? this.state.projectId : null;
  }

  async loadMemory(store: string): Promise<void> {
    try {
      const reply = (await this.ports.invoke("agent_list_memory", { store, projectId: this.memoryProject(store) })) as unknown;
      const entries = ((reply as { entries?: unknown[] })?.entries ?? (Array.isArray(reply) ? reply : [])) as Partial<MemoryEntry>[];
      this.set({
        memory: entries
          .filter((e) => typeof e?.key === "string")
          .map((e) => ({ key: e.key!, content: String(e.content ?? ""), revision: Number(e.revision ?? 0) })),
        error: null,
      });
    } catch (failure) {
      this.fail(failure);
    }
  }

  async writeMemory(store: string, key: string, content: string, remove = false): Promise<void> {
    const current = this.state.memory.find((m) => m.key === key);
    try {
      await this.ports.invoke("agent_write_memory", {
        store,
        projectId: this.memoryProject(store),
        key,
        content,
        expectedRevision: current?.revision ?? 0,
        delete: remove || null,
      });
      await this.loadMemory(store);
    } catch (failure) {
      this.fail(failure);
    }
  }

  // ---- attachments ----

  /** A picture file (from the disk, the bin or the monitor's frame) staged into the project and uploaded to the chat. */
  async attachFile(sourcePath: string, provenance: "file" | "bin" | "frame"): Promise<void> {
    let sessionId = this.state.sessionId;
    if (!sessionId) sessionId = await this.createSession("Chat");
    if (!sessionId) return;
    try {
      const staged = (await this.ports.invoke("stage_frame_file", { sourcePath })) as string;
      const uploaded = (await this.ports.invoke("agent_upload_chat_media", {
        sessionId,
        toolCallId: "",
        prompt: "",
        path: staged,
        metadata: JSON.stringify({ provenance }),
      })) as { s3_key?: string; media_id?: string; key?: string };
      const key = uploaded?.s3_key ?? uploaded?.key ?? uploaded?.media_id ?? null;
      const label = staged.split("/").pop() ?? staged;
      let localPath: string | null = staged;
      const root = this.ports.projectRoot();
      if (key && root) {
        localPath = await (this.ports.invoke("agent_chat_attachment_snapshot", { s3Key: key, expectedProjectRoot: root, filePath: staged }) as Promise<string>).catch(
          () => staged,
        );
      }
      const body: AttachmentBody = { label, provenance };
      if (key) body.s3_key = key;
      this.set({ attachments: [...this.state.attachments, { body, localPath }], error: null });
    } catch (failure) {
      this.fail(failure);
    }
  }

  /** A bin item: a picture as it is, a video by its first frame. */
  async attachMedia(path: string): Promise<void> {
    if (/\.(png|jpe?g|webp|gif|bmp|tiff?|heic)$/i.test(path)) return this.attachFile(path, "bin");
    try {
      const still = (await this.ports.invoke("v2v_extract_frame_to_temp", { sourcePath: path, timeSecs: 0 })) as string;
      await this.attachFile(still, "bin");
    } catch (failure) {
      this.fail(failure);
    }
  }

  /** The program monitor's picture at the playhead, as a still attached to the next message. */
  async attachFrame(): Promise<void> {
    const frame = this.ports.frameAtPlayhead();
    if (!frame) {
      this.set({ error: "No picture at the playhead to attach" });
      return;
    }
    try {
      const still = (await this.ports.invoke("v2v_extract_frame_to_temp", { sourcePath: frame.path, timeSecs: frame.secs })) as string;
      await this.attachFile(still, "frame");
    } catch (failure) {
      this.fail(failure);
    }
  }

  removeAttachment(index: number) {
    this.set({ attachments: this.state.attachments.filter((_, i) => i !== index) });
  }

  // ---- a turn ----

  /** Sends a message: a new turn, or a steer of the running one. */
  async send(text: string): Promise<void> {
    const message = text.trim();
    if (!message) return;
    if (this.state.running) return this.steer(message);
    let sessionId = this.state.sessionId;
    if (!sessionId) sessionId = await this.createSession(message.slice(0, 60));
    if (!sessionId) return;
    const projectId = this.state.projectId;
    const messageId = this.ports.newId();
    const attachments = this.state.attachments.map((a) => a.body);
    this.started.add(messageId);
    this.set({
      messages: [...this.state.messages, userMessage(this.ports.newId(), message), assistantMessage(messageId)],
      attachments: [],
      error: null,
      notice: null,
    });
    const history = await this.ports.undoHistory().catch(() => null);
    const turn: RunningTurn = {
      messageId,
      sessionId,
      branch: null,
      undoBase: history?.current ?? 0,
      checkpoint: null,
      before: this.ports.sequence(),
      cancelling: false,
      ended: false,
    };
    this.set({ running: turn });
    if (projectId) {
      const made = (await this.ports.invoke("agent_create_checkpoint", { expectedProjectId: projectId }).catch(() => null)) as { reference?: string } | null;
      turn.checkpoint = made?.reference ?? null;
    }
    turn.branch = ((await this.ports.invoke("agent_turn_begin_cmd", { sessionId }).catch((failure: unknown) => {
      this.set({ notice: `The turn's edits are not grouped: ${describe(failure)}` });
      return null;
    })) as string | null);
    const request: Record<string, unknown> = { message, session_id: sessionId, assistant_message_id: messageId };
    if (projectId) request.project_id = projectId;
    // A local runner (Claude Code, Codex) is named in the model: "local:claude[:model]".
    const model = runnerModelId(selectedRunner()) ?? (this.state.model || undefined);
    if (model) request.model = model;
    if (attachments.length) request.attachments = attachments;
    let failure: string | null = null;
    try {
      await this.ports.invoke("agent_chat_stream", { request });
    } catch (rejected) {
      failure = describe(rejected);
    }
    await this.settleTools(messageId);
    await this.endTurn(turn, message, failure);
  }

  private async settleTools(messageId: string) {
    // New calls can start while earlier ones finish (a review accepted late).
    for (;;) {
      const pending = [...this.work.entries()].filter(([key]) => key.startsWith(`${messageId}\u0000`)).map(([, p]) => p);
      if (pending.length === 0) return;
      await Promise.allSettled(pending);
    }
  }

  private async endTurn(turn: RunningTurn, asked: string, failure: string | null) {
    const message = this.state.messages.find((m) => m.id === turn.messageId);
    if (message && (message.status === "streaming" || failure)) {
      this.updateMessage(turn.messageId, (m) =>
        failure && m.status !== "failed" ? { ...m, status: "failed", error: failure } : m.status === "streaming" ? applyDone(m, { ok: true }, turn.cancelling) : m,
      );
    }
    const summary = summaryOf(this.state.messages.find((m) => m.id === turn.messageId), asked);
    let label: string | null = null;
    let error: string | null = null;
    if (turn.branch !== null) {
      try {
        await this.ports.invoke("agent_turn_end_cmd", { summary });
        label = `AI Edit: ${summary}`;
      } catch (ended) {
        error = describe(ended);
      }
    }
    await this.ports.reloadSequence().catch(() => undefined);
    const change = timelineChange(turn.before, this.ports.sequence());
    this.ports.select(highlightIds(change));
    const record: TurnRecord = {
      messageId: turn.messageId,
      sessionId: turn.sessionId,
      branch: turn.branch,
      label,
      undoBase: turn.undoBase,
      checkpoint: turn.checkpoint,
      change,
      undone: false,
      error,
    };
    this.started.delete(turn.messageId);
    this.set({ running: null, turns: [...this.state.turns, record], error: error ?? this.state.error });
  }

  async stop(): Promise<void> {
    const turn = this.state.running;
    if (!turn) return;
    turn.cancelling = true;
    // Cards still waiting are answered as rejected, so the turn can end.
    for (const card of this.state.cards.filter((c) => c.messageId === turn.messageId && c.call.state === "waiting")) {
      this.decisions.get(card.call.id)?.(false);
    }
    try {
      await this.ports.invoke("agent_cancel_stream", { assistantMessageId: turn.messageId });
    } catch (failure) {
      this.fail(failure);
    }
  }

  async steer(text: string): Promise<void> {
    const turn = this.state.running;
    if (!turn) return;
    const running = this.state.messages.find((m) => m.id === turn.messageId);
    const input: Record<string, unknown> = {
      sessionId: turn.sessionId,
      assistantMessageId: turn.messageId,
      inputId: `u-${this.ports.newId()}`,
      immediate: false,
      message: text,
      attachments: this.state.attachments.map((a) => a.body),
    };
    if (running?.inputRequestId) input.requestId = running.inputRequestId;
    const shown = userMessage(input.inputId as string, text);
    // The steer shows before the running reply, which goes on below it.
    const at = this.state.messages.findIndex((m) => m.id === turn.messageId);
    const messages = this.state.messages.slice();
    messages.splice(at < 0 ? messages.length : at, 0, shown);
    this.set({ messages, attachments: [] });
    try {
      const reply = (await this.ports.invoke("agent_steer_turn", { input })) as { accepted?: boolean; warning?: string | null };
      if (!reply?.accepted) this.set({ notice: reply?.warning ?? "The agent did not take the message; send it again when the turn has ended" });
      else if (reply.warning) this.set({ notice: reply.warning });
    } catch (failure) {
      this.fail(failure);
    }
  }

  async cancelTool(toolCallId: string): Promise<void> {
    try {
      await this.ports.invoke("agent_cancel_tool", { toolCallId });
    } catch (failure) {
      this.fail(failure);
    }
  }

  // ---- events ----

  private updateMessage(id: string, change: (m: ChatMessage) => ChatMessage) {
    const tracked = this.external.get(id);
    if (tracked) {
      tracked.message = change(tracked.message);
      this.watchers.forEach((w) => w());
      return;
    }
    this.set({ messages: this.state.messages.map((m) => (m.id === id ? change(m) : m)) });
  }

  private messageOf(id: string): ChatMessage | null {
    return this.external.get(id)?.message ?? this.state.messages.find((m) => m.id === id) ?? null;
  }

  /** A turn of a command-line session that this window runs; its cards and tool calls are handled here too. */
  externalTurnStarted(chatSessionId: string, messageId: string) {
    this.external.set(messageId, { sessionId: chatSessionId, message: assistantMessage(messageId) });
  }

  externalTurns(): ChatMessage[] {
    return [...this.external.values()].map((t) => t.message);
  }

  private sessionOfMessage(id: string): string | null {
    const tracked = this.external.get(id);
    if (tracked) return tracked.sessionId;
    return this.state.running?.messageId === id ? this.state.running.sessionId : null;
  }

  private onChunk(event: ChunkEvent) {
    const id = event.assistant_message_id;
    if (!id || !this.messageOf(id) || this.messageOf(id)!.status !== "streaming") return;
    const before = this.messageOf(id)!;
    this.updateMessage(id, (m) => applyChunk(m, event.payload));
    const chunk = readChunk(event.payload);
    if (chunk?.type === "tool_call" && typeof chunk.id === "string") {
      const call = this.messageOf(id)!.toolCalls.find((c) => c.id === chunk.id);
      const seen = before.toolCalls.find((c) => c.id === chunk.id);
      if (call && (!seen || seen.state === "announced")) this.takeCall(id, call);
    }
  }

  private onDone(event: DoneEvent) {
    const id = event.assistant_message_id;
    if (!id) return;
    const cancelling = this.state.running?.messageId === id && this.state.running.cancelling;
    if (!this.messageOf(id)) return;
    this.updateMessage(id, (m) => applyDone(m, event, cancelling));
    if (this.external.has(id)) {
      // A command-line turn's record is kept until its cards are answered.
      void this.settleTools(id).then(() => {
        if (!this.state.cards.some((c) => c.messageId === id && c.call.state === "waiting")) this.external.delete(id);
        this.watchers.forEach((w) => w());
      });
    }
  }

  private onProgress(event: ToolProgressEvent) {
    const ids = [...this.external.keys(), ...this.state.messages.filter((m) => m.status === "streaming").map((m) => m.id)];
    for (const id of ids) {
      const m = this.messageOf(id);
      if (m?.toolCalls.some((c) => c.id === event.tool_call_id)) this.updateMessage(id, (x) => applyProgress(x, event));
    }
  }

  // ---- tool calls ----

  private track(messageId: string, callId: string, work: Promise<void>) {
    const key = `${messageId}\u0000${callId}`;
    const done = work.finally(() => this.work.delete(key));
    this.work.set(key, done);
  }

  private takeCall(messageId: string, call: ToolCall) {
    const sessionId = this.sessionOfMessage(messageId);
    if (!sessionId) return;
    this.track(messageId, call.id, this.runCall(messageId, sessionId, call));
  }

  private async runCall(messageId: string, sessionId: string, call: ToolCall) {
    if (call.name === PROPOSE) {
      const proposal = readProposal(call.arguments);
      if (!proposal) {
        await this.finish(messageId, sessionId, call.id, "failed", JSON.stringify({ error: "propose_changes needs a title and a list of changes" }), true);
        return;
      }
      await this.askUser(messageId, sessionId, call, "changes", proposal, null);
      return;
    }
    // A command-line session's agent works outside this window: each call
    // it hands the window waits for the user's answer, here or from
    // `tavik approve` / `tavik reject`.
    if (this.external.has(messageId)) {
      await this.askUser(messageId, sessionId, call, "tool", null, null);
      return;
    }
    if (call.name === SHELL) {
      const command = (toolArguments(call.arguments) as { command?: unknown } | null)?.command;
      if (typeof command === "string") {
        const reason = (await this.ports.invoke("agent_shell_command_review", { command }).catch(() => "unreviewed")) as string | null;
        if (reason) {
          await this.askUser(messageId, sessionId, call, "shell", null, reason);
          return;
        }
      }
    }
    await this.execute(messageId, sessionId, call);
  }

  private async execute(messageId: string, sessionId: string, call: ToolCall) {
    try {
      const done = (await this.ports.invoke("agent_execute_client_tool", {
        sessionId,
        toolCallId: call.id,
        name: call.name,
        arguments: call.arguments,
      })) as { result?: string; isError?: boolean };
      this.updateMessage(messageId, (m) => settleCall(m, call.id, done?.isError ? "failed" : "done", done?.result ?? null));
    } catch (failure) {
      this.updateMessage(messageId, (m) => settleCall(m, call.id, "failed", describe(failure)));
    }
    await this.ports.reloadSequence().catch(() => undefined);
  }

  private async finish(messageId: string, sessionId: string, callId: string, state: "done" | "failed" | "rejected", result: string, isError: boolean) {
    this.updateMessage(messageId, (m) => settleCall(m, callId, state, result));
    try {
      await this.ports.invoke("agent_submit_tool_result", { sessionId, toolCallId: callId, result, isError });
    } catch (failure) {
      this.fail(failure);
    }
  }

  private updateCard(id: string, change: Partial<Card>) {
    this.set({ cards: this.state.cards.map((c) => (c.call.id === id ? { ...c, ...change } : c)) });
  }

  private async askUser(messageId: string, sessionId: string, call: ToolCall, kind: Card["kind"], proposal: ApplyChangesRequest | null, reason: string | null) {
    this.updateMessage(messageId, (m) => setCallState(m, call.id, "waiting"));
    const card: Card = {
      messageId,
      sessionId,
      call: { ...call, state: "waiting" },
      kind,
      proposal,
      rows: proposal ? reviewRows(proposal) : [],
      reason,
      branch: null,
      applied: null,
      busy: false,
      error: null,
    };
    const decided = new Promise<boolean>((resolve) => this.decisions.set(call.id, resolve));
    this.set({ cards: [...this.state.cards.filter((c) => c.call.id !== call.id), card] });
    // The call may stop waiting on its own side (a command-line session
    // leaves the card open and asks again later).
    await this.ports.invoke("agent_tool_waits_for_user", { toolCallId: call.id }).catch(() => false);
    const branch = this.state.running?.messageId === messageId ? this.state.running.branch : null;
    if (branch) {
      const files = (await this.ports.invoke("agent_branch_diff", { branchName: branch }).catch(() => null)) as { path: string; additions: number; deletions: number }[] | null;
      if (files) this.updateCard(call.id, { branch: branchSummary(files) });
    }
    const accepted = await decided;
    this.decisions.delete(call.id);
    this.updateCard(call.id, { busy: true, error: null });
    const cancelled = this.state.running?.messageId === messageId && this.state.running.cancelling;
    if (!accepted) {
      const result = kind === "changes" ? proposalResult("rejected", null) : { result: JSON.stringify({ status: "rejected", message: "The user declined this call." }), isError: true };
      await this.finish(messageId, sessionId, call.id, "rejected", result.result, result.isError);
      this.updateCard(call.id, { busy: false, call: { ...card.call, state: cancelled ? "cancelled" : "rejected" } });
      void this.storeCardAnswer(sessionId, call.id, "rejected");
      return;
    }
    if (kind === "changes" && proposal) {
      try {
        const applied = (await this.ports.invoke("agent_apply_changes", { request: proposal })) as ApplyChangesResult;
        const outcome = proposalResult("accepted", applied);
        await this.finish(messageId, sessionId, call.id, applied.ok ? "done" : "failed", outcome.result, outcome.isError);
        this.updateCard(call.id, { busy: false, applied, call: { ...card.call, state: applied.ok ? "done" : "failed" } });
      } catch (failure) {
        const text = describe(failure);
        await this.finish(messageId, sessionId, call.id, "failed", JSON.stringify({ status: "failed", error: text }), true);
        this.updateCard(call.id, { busy: false, error: text, call: { ...card.call, state: "failed" } });
      }
      await this.ports.reloadSequence().catch(() => undefined);
    } else {
      await this.execute(messageId, sessionId, call);
      this.updateCard(call.id, { busy: false, call: { ...card.call, state: "done" } });
    }
    void this.storeCardAnswer(sessionId, call.id, "accepted");
  }

  /** The user's answer to a waiting card. */
  answerCard(cardId: string, accept: boolean): boolean {
    const decide = this.decisions.get(cardId);
    if (!decide) return false;
    decide(accept);
    return true;
  }

  /** A card answer from the command line (`tavik approve` / `tavik reject`); resolves when it is applied. */
  async applyExternalAnswer(chatSessionId: string, cardId: string, approve: boolean): Promise<void> {
    const card = this.state.cards.find((c) => c.call.id === cardId && c.call.state === "waiting");
    if (!card) throw new Error(`no card ${cardId} waits for an answer in this window`);
    if (card.sessionId !== chatSessionId) throw new Error(`card ${cardId} belongs to another chat`);
    const work = this.work.get(`${card.messageId}\u0000${cardId}`);
    this.answerCard(cardId, approve);
    await work;
    const after = this.state.cards.find((c) => c.call.id === cardId);
    if (after?.error) throw new Error(after.error);
  }

  dismissCard(cardId: string) {
    this.set({ cards: this.state.cards.filter((c) => c.call.id !== cardId || c.call.state === "waiting") });
  }

  async branchFile(branchName: string, path: string): Promise<string> {
    return (await this.ports.invoke("agent_branch_file", { branchName, path })) as string;
  }

  // ---- a turn's changes afterwards ----

  highlight(messageId: string) {
    const turn = this.state.turns.find((t) => t.messageId === messageId);
    if (turn?.change) this.ports.select(highlightIds(turn.change));
  }

  /** One click takes the whole turn back: its one undo entry (with what came after it). */
  async undoTurn(messageId: string): Promise<void> {
    const turn = this.state.turns.find((t) => t.messageId === messageId);
    if (!turn) return;
    try {
      const history = await this.ports.undoHistory();
      const at = turn.label ? turnUndo(history, turn.label, turn.undoBase) : null;
      if (!at) {
        this.set({ error: turn.label ? "This turn's edits are undone already" : "This turn made no edits to undo" });
        return;
      }
      await this.ports.undoToIndex(at.target);
      this.ports.select([]);
      this.set({ turns: this.state.turns.map((t) => (t.messageId === messageId ? { ...t, undone: true } : t)), error: null });
    } catch (failure) {
      this.fail(failure);
    }
  }

  /** The project as it was when the turn began, from the checkpoint taken then. */
  async restoreCheckpoint(messageId: string): Promise<void> {
    const turn = this.state.turns.find((t) => t.messageId === messageId);
    const projectId = this.state.projectId;
    if (!turn?.checkpoint || !projectId) return;
    try {
      await this.ports.invoke("agent_restore_checkpoint", { reference: turn.checkpoint, expectedProjectId: projectId, restoreCanvas: false });
      await this.ports.reloadProject();
      this.set({ turns: this.state.turns.map((t) => (t.messageId === messageId ? { ...t, undone: true } : t)), error: null });
    } catch (failure) {
      this.fail(failure);
    }
  }
}

export type { ApplyChangesRequest, BranchSummary, ReviewRow, TimelineChange };
export { isSettled };
