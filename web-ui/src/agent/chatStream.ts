// How a chat turn's events become the messages the panel shows. The back
// end forwards every stream event of the turn as an "agent-chat-chunk"
// whose `payload` is the event's JSON text, and ends the turn with one
// "agent-chat-done"; a running tool reports "agent-tool-progress". Nothing
// here talks to the back end: the panel folds events into these records.

export const ChatEvent = {
  chunk: "agent-chat-chunk",
  done: "agent-chat-done",
  toolProgress: "agent-tool-progress",
} as const;

/** The payload of "agent-chat-chunk". */
export interface ChunkEvent {
  assistant_message_id?: string;
  payload: string;
}

/** The payload of "agent-chat-done". */
export interface DoneEvent {
  ok: boolean;
  error?: string;
  assistant_message_id?: string;
}

/** The payload of "agent-tool-progress". */
export interface ToolProgressEvent {
  tool_call_id: string;
  stage: string;
  done: number;
  total: number;
  result?: unknown;
}

export type ToolCallState =
  | "announced" // the model named the tool; its arguments are still coming
  | "running"
  | "waiting" // shown to the user, who approves or answers it
  | "done"
  | "failed"
  | "cancelled"
  | "rejected";

export interface ToolCall {
  id: string;
  name: string;
  arguments: unknown;
  state: ToolCallState;
  progress: { stage: string; done: number; total: number } | null;
  result: string | null;
}

export type MessageStatus = "streaming" | "done" | "failed" | "cancelled";

export interface ChatMessage {
  id: string;
  role: "user" | "assistant";
  text: string;
  toolCalls: ToolCall[];
  status: MessageStatus;
  error: string | null;
  /** An input request of the running turn that the next steer answers. */
  inputRequestId: string | null;
}

export function userMessage(id: string, text: string): ChatMessage {
  return { id, role: "user", text, toolCalls: [], status: "done", error: null, inputRequestId: null };
}

export function assistantMessage(id: string): ChatMessage {
  return { id, role: "assistant", text: "", toolCalls: [], status: "streaming", error: null, inputRequestId: null };
}

/** A stream event as read from a chunk: its JSON object, or null when it is none. */
export function readChunk(payload: string): Record<string, unknown> | null {
  try {
    const value: unknown = JSON.parse(payload);
    return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

/** Tool arguments arrive as an object or as its JSON text. */
export function toolArguments(value: unknown): unknown {
  if (typeof value !== "string") return value ?? null;
  try {
    return JSON.parse(value) as unknown;
  } catch {
    return value;
  }
}

function withCall(message: ChatMessage, id: string, change: (call: ToolCall | null) => ToolCall): ChatMessage {
  const at = message.toolCalls.findIndex((c) => c.id === id);
  const calls = message.toolCalls.slice();
  if (at < 0) calls.push(change(null));
  else calls[at] = change(calls[at]!);
  return { ...message, toolCalls: calls };
}

const settled: readonly ToolCallState[] = ["done", "failed", "cancelled", "rejected"];

export function isSettled(call: ToolCall): boolean {
  return settled.includes(call.state);
}

/**
 * Folds one chunk into the assistant message. A tool call is "running" from
 * its `tool_call` event on; the caller decides whether it waits for the user
 * instead. A chunk that is not a JSON object, or of a kind the panel does not
 * show, leaves the message as it was.
 */
export function applyChunk(message: ChatMessage, payload: string): ChatMessage {
  const event = readChunk(payload);
  if (!event) return message;
  const id = typeof event.id === "string" ? event.id : null;
  const name = typeof event.name === "string" ? event.name : "";
  switch (event.type) {
    case "text_delta":
      return typeof event.text === "string" ? { ...message, text: message.text + event.text } : message;
    case "tool_use_start":
      if (!id) return message;
      return withCall(message, id, (call) => call ?? { id, name, arguments: null, state: "announced", progress: null, result: null });
    case "tool_call":
      if (!id) return message;
      return withCall(message, id, (call) => ({
        id,
        name: name || call?.name || "",
        arguments: toolArguments(event.arguments),
        state: call && call.state !== "announced" ? call.state : "running",
        progress: call?.progress ?? null,
        result: call?.result ?? null,
      }));
    case "tool_result": {
      if (!id || !message.toolCalls.some((c) => c.id === id)) return message;
      const failed = event.is_error === true || event.isError === true;
      const text = typeof event.result === "string" ? event.result : event.result === undefined ? null : JSON.stringify(event.result);
      return settleCall(message, id, failed ? "failed" : "done", text);
    }
    case "input_request":
      return typeof event.request_id === "string" ? { ...message, inputRequestId: event.request_id } : message;
    case "error":
      return typeof event.detail === "string" && event.detail.trim() !== "" ? { ...message, error: event.detail } : message;
    default:
      return message;
  }
}

/** A tool call's end as the page saw it (its own run, a rejection, a cancel). */
export function settleCall(message: ChatMessage, id: string, state: ToolCallState, result: string | null): ChatMessage {
  if (!message.toolCalls.some((c) => c.id === id)) return message;
  return withCall(message, id, (call) => ({ ...call!, state, result }));
}

export function setCallState(message: ChatMessage, id: string, state: ToolCallState): ChatMessage {
  if (!message.toolCalls.some((c) => c.id === id)) return message;
  return withCall(message, id, (call) => (isSettled(call!) ? call! : { ...call!, state }));
}

export function applyProgress(message: ChatMessage, progress: ToolProgressEvent): ChatMessage {
  const call = message.toolCalls.find((c) => c.id === progress.tool_call_id);
  if (!call || isSettled(call)) return message;
  return withCall(message, call.id, (c) => ({
    ...c!,
    progress: { stage: progress.stage, done: progress.done, total: progress.total },
  }));
}

/**
 * The turn's end. A cancelled turn also ends with `ok` true, so the caller
 * says whether it asked for the cancel; tool calls still open then are
 * marked cancelled.
 */
export function applyDone(message: ChatMessage, done: DoneEvent, cancelled: boolean): ChatMessage {
  const status: MessageStatus = !done.ok ? "failed" : cancelled ? "cancelled" : "done";
  const error = !done.ok ? (done.error ?? message.error ?? "The agent's reply failed") : message.error;
  const toolCalls = cancelled
    ? message.toolCalls.map((c) => (isSettled(c) ? c : { ...c, state: "cancelled" as const }))
    : message.toolCalls;
  return { ...message, status, error, toolCalls, inputRequestId: null };
}

/** Whether the event belongs to the turn of this message (events of other turns and windows pass by). */
export function isFor(messageId: string, event: { assistant_message_id?: string }): boolean {
  return event.assistant_message_id === messageId;
}

/** A stored turn of the session's history, as the server keeps it. */
export interface HistoryTurn {
  message_id?: string;
  role: string;
  content: string;
  hidden?: boolean;
  tool_calls?: { id?: string; name?: string; arguments?: unknown; result?: unknown; is_error?: boolean }[];
}

/** The history of a reopened session as messages; hidden turns are left out. */
export function historyToMessages(turns: readonly HistoryTurn[]): ChatMessage[] {
  return turns
    .filter((t) => !t.hidden)
    .map((t, i) => {
      const id = t.message_id ?? `history-${i}`;
      const base = t.role === "user" ? userMessage(id, t.content) : { ...assistantMessage(id), text: t.content, status: "done" as const };
      const toolCalls: ToolCall[] = (t.tool_calls ?? []).map((c, k) => ({
        id: c.id ?? `${id}-tool-${k}`,
        name: c.name ?? "",
        arguments: toolArguments(c.arguments),
        state: c.is_error ? "failed" : "done",
        progress: null,
        result: c.result === undefined || c.result === null ? null : typeof c.result === "string" ? c.result : JSON.stringify(c.result),
      }));
      return { ...base, toolCalls };
    });
}
