// The agent beside the timeline: chats of the project, the running turn
// with its tool calls, the cards that wait for an answer, each turn's
// changes (highlight, one-click undo, checkpoint), memory, and the runner.
// The logic is in agentChat.ts; these components only show it.

import { useEffect, useState, useSyncExternalStore } from "react";
import { commands } from "../api/commands.gen";
import { invoke, listen } from "../ipc";
import { editorStore, useEditor } from "../store/useEditor";
import { projectRoot } from "../store/editorStore";
import { ErrorText } from "../ui/ErrorText";
import { AgentChat, type AgentPorts, type Card, type TurnRecord } from "./agentChat";
import { describeChange, frameAtPlayhead } from "./changes";
import type { ChatMessage, ToolCall } from "./chatStream";
import { setAgentCardHost } from "./externalSessions";
import { AgentRunnersPanel } from "./runners/AgentRunnersPanel";

function editorPorts(): AgentPorts {
  return {
    listen,
    newId: () => crypto.randomUUID(),
    projectId: async () => {
      const id = await commands.getActiveProjectId();
      return typeof id === "string" && id !== "" ? id : null;
    },
    projectRoot: () => projectRoot(editorStore.getState().project),
    sequence: () => editorStore.getState().sequence,
    reloadSequence: () => editorStore.getState().reloadSequence(),
    select: (ids) => editorStore.getState().select(ids),
    undoHistory: () => commands.getUndoHistory(),
    undoToIndex: (index) => editorStore.getState().undoToIndex(index),
    reloadProject: async () => {
      await editorStore.getState().loadProject();
    },
    invoke: (command, args) => invoke(command, args),
    frameAtPlayhead: () => {
      const s = editorStore.getState();
      return frameAtPlayhead(s.sequence, s.media, s.playhead);
    },
  };
}

let shared: AgentChat | null = null;

/** The window's one chat: it keeps listening while the panel is closed, so tool calls and cards are never missed. */
function windowChat(): AgentChat {
  if (!shared) {
    shared = new AgentChat(editorPorts());
    shared.start();
  }
  return shared;
}

function useChat() {
  const chat = windowChat();
  const state = useSyncExternalStore(
    (watch) => chat.subscribe(watch),
    () => chat.get(),
  );
  return { chat, state };
}

/** The header button and the panel it opens. */
export function AgentDock() {
  const [open, setOpen] = useState(false);
  const { chat, state } = useChat();
  useEffect(() => {
    setAgentCardHost({
      turnStarted: (session, message) => chat.externalTurnStarted(session, message),
      applyCard: (session, card, approve) => {
        setOpen(true);
        return chat.applyExternalAnswer(session, card, approve);
      },
    });
    return () => setAgentCardHost(null);
  }, [chat]);
  const waiting = state.cards.filter((c) => c.call.state === "waiting").length;
  useEffect(() => {
    if (waiting > 0) setOpen(true);
  }, [waiting]);
  return (
    <>
      <button type="button" id="agent-toggle" aria-expanded={open} aria-controls="agent-panel" onClick={() => setOpen(!open)}>
        Agent{state.running ? " (working)" : ""}{waiting ? ` · ${waiting} waiting` : ""}
      </button>
      {open && <AgentPanel onClose={() => setOpen(false)} />}
    </>
  );
}

type Tab = "chat" | "memory" | "runner";

export function AgentPanel({ onClose }: { onClose: () => void }) {
  const { chat, state } = useChat();
  const [tab, setTab] = useState<Tab>("chat");
  useEffect(() => {
    void chat.loadSessions();
  }, [chat]);
  return (
    <aside
      id="agent-panel"
      className="agent-panel"
      aria-label="Agent"
      data-running={state.running ? "true" : "false"}
      style={{
        position: "fixed",
        top: 40,
        right: 8,
        bottom: 8,
        width: 420,
        zIndex: 50,
        display: "flex",
        flexDirection: "column",
        gap: 6,
        padding: 8,
        overflow: "auto",
        background: "var(--panel-bg, #1e1e22)",
        color: "inherit",
        border: "1px solid #444",
      }}
    >
      <div role="tablist" style={{ display: "flex", gap: 4 }}>
        {(["chat", "memory", "runner"] as const).map((t) => (
          <button key={t} type="button" role="tab" id={`agent-tab-${t}`} aria-selected={tab === t} onClick={() => setTab(t)}>
            {t === "chat" ? "Chat" : t === "memory" ? "Memory" : "Runner"}
          </button>
        ))}
        <span style={{ flex: 1 }} />
        <button type="button" id="agent-close" onClick={onClose}>Close</button>
      </div>
      <ErrorText message={state.error} id="agent-error" />
      {state.notice && (
        <p id="agent-notice" role="status">
          {state.notice} <button type="button" onClick={() => chat.clearError()}>Dismiss</button>
        </p>
      )}
      {tab === "chat" ? <ChatTab chat={chat} /> : tab === "memory" ? <MemoryTab chat={chat} /> : <AgentRunnersPanel />}
    </aside>
  );
}

function Sessions({ chat }: { chat: AgentChat }) {
  const state = chat.get();
  const [title, setTitle] = useState("");
  return (
    <section aria-label="Chats" id="agent-sessions">
      <label>
        New chat{" "}
        <input id="agent-session-title" value={title} placeholder="Title" onChange={(e) => setTitle(e.target.value)} />
      </label>{" "}
      <button type="button" id="agent-session-new" onClick={() => void chat.createSession(title).then(() => setTitle(""))}>
        Create
      </button>
      <ul id="agent-session-list">
        {state.sessions.map((s) => (
          <li key={s.session_id} data-session-id={s.session_id} aria-current={s.session_id === state.sessionId}>
            <button type="button" className="agent-session-open" onClick={() => void chat.openSession(s.session_id)}>
              {s.title || "Untitled chat"}
            </button>{" "}
            <button type="button" className="agent-session-delete" aria-label={`Delete the chat ${s.title}`} onClick={() => void chat.deleteSession(s.session_id)}>
              Delete
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}

function callLabel(call: ToolCall): string {
  const words: Record<ToolCall["state"], string> = {
    announced: "starting",
    running: "running",
    waiting: "waiting for you",
    done: "done",
    failed: "failed",
    cancelled: "cancelled",
    rejected: "declined",
  };
  return words[call.state];
}

function ToolCallRow({ chat, call }: { chat: AgentChat; call: ToolCall }) {
  const p = call.progress;
  return (
    <li className="agent-tool-call" data-tool-call-id={call.id} data-tool-name={call.name} data-state={call.state}>
      <strong>{call.name}</strong> — {callLabel(call)}
      {p && (call.state === "running" || call.state === "announced") && (
        <>
          {" "}
          <progress className="agent-tool-progress" max={p.total || 1} value={p.done} aria-label={`${call.name}: ${p.stage}`} /> {p.stage}
        </>
      )}
      {(call.state === "running" || call.state === "announced") && (
        <>
          {" "}
          <button type="button" className="agent-tool-cancel" onClick={() => void chat.cancelTool(call.id)}>
            Stop tool
          </button>
        </>
      )}
      {call.result && call.state === "failed" && <pre className="agent-tool-result">{call.result.slice(0, 400)}</pre>}
    </li>
  );
}

function Message({ chat, message, turn }: { chat: AgentChat; message: ChatMessage; turn: TurnRecord | undefined }) {
  return (
    <li className={`agent-message agent-${message.role}`} data-message-id={message.id} data-status={message.status}>
      <div className="agent-message-text" style={{ whiteSpace: "pre-wrap" }}>
        {message.role === "user" ? "You: " : "Agent: "}
        {message.text}
        {message.status === "streaming" && "…"}
      </div>
      {message.toolCalls.length > 0 && (
        <ul className="agent-tool-calls">
          {message.toolCalls.map((c) => (
            <ToolCallRow key={c.id} chat={chat} call={c} />
          ))}
        </ul>
      )}
      {message.status === "cancelled" && <p>Stopped.</p>}
      <ErrorText message={message.error} />
      {turn && <TurnChanges chat={chat} turn={turn} />}
    </li>
  );
}

function TurnChanges({ chat, turn }: { chat: AgentChat; turn: TurnRecord }) {
  return (
    <div className="agent-turn-changes" data-message-id={turn.messageId} data-undone={turn.undone ? "true" : "false"}>
      <span className="agent-turn-summary">{turn.undone ? "Undone" : turn.change ? describeChange(turn.change) : ""}</span>{" "}
      {!turn.undone && (
        <>
          <button type="button" className="agent-turn-highlight" onClick={() => chat.highlight(turn.messageId)}>
            Show changes
          </button>{" "}
          {turn.label && (
            <button type="button" className="agent-turn-undo" onClick={() => void chat.undoTurn(turn.messageId)}>
              Undo this turn
            </button>
          )}{" "}
          {turn.checkpoint && (
            <button type="button" className="agent-turn-restore" onClick={() => void chat.restoreCheckpoint(turn.messageId)}>
              Restore the project from before
            </button>
          )}
        </>
      )}
      <ErrorText message={turn.error} />
    </div>
  );
}

function CardView({ chat, card }: { chat: AgentChat; card: Card }) {
  const [file, setFile] = useState<{ path: string; text: string } | null>(null);
  const waiting = card.call.state === "waiting";
  const branch = chat.get().turns.find((t) => t.messageId === card.messageId)?.branch ?? chat.get().running?.branch ?? null;
  return (
    <section className="agent-card" aria-label={`Card: ${card.call.name}`} data-card-id={card.call.id} data-kind={card.kind} data-state={card.call.state}>
      <h4>
        {card.kind === "changes" ? `Review: ${card.proposal?.title ?? ""}` : card.kind === "shell" ? "Run a shell command?" : card.call.name}
      </h4>
      {card.reason && <p className="agent-card-reason">This command is flagged: {card.reason.replace(/_/g, " ")}.</p>}
      {card.kind === "shell" && <pre>{String((card.call.arguments as { command?: unknown } | null)?.command ?? "")}</pre>}
      {card.rows.length > 0 && (
        <ol className="agent-review-rows">
          {card.rows.map((r) => (
            <li key={r.index} data-op={r.op} data-destructive={r.destructive ? "true" : "false"}>
              {r.summary}
              {r.destructive && <strong> (removes or overwrites)</strong>}
              <details>
                <summary>Arguments</summary>
                <pre>{r.args}</pre>
              </details>
            </li>
          ))}
        </ol>
      )}
      {card.branch && (
        <div className="agent-branch-diff">
          <p>Files of this turn: {card.branch.text}</p>
          <ul>
            {card.branch.files.map((f) => (
              <li key={f.path}>
                <button
                  type="button"
                  onClick={() =>
                    branch && void chat.branchFile(branch, f.path).then((text) => setFile({ path: f.path, text }), (e: unknown) => setFile({ path: f.path, text: String(e) }))
                  }
                >
                  {f.path}
                </button>{" "}
                +{f.additions} −{f.deletions}
              </li>
            ))}
          </ul>
          {file && (
            <pre aria-label={`Contents of ${file.path}`} style={{ maxHeight: 160, overflow: "auto" }}>
              {file.text}
            </pre>
          )}
        </div>
      )}
      {waiting ? (
        <div>
          <button type="button" className="agent-card-accept" disabled={card.busy} onClick={() => chat.answerCard(card.call.id, true)}>
            {card.kind === "changes" ? "Accept" : "Allow"}
          </button>{" "}
          <button type="button" className="agent-card-reject" disabled={card.busy} onClick={() => chat.answerCard(card.call.id, false)}>
            {card.kind === "changes" ? "Reject" : "Decline"}
          </button>
        </div>
      ) : (
        <p className="agent-card-outcome">
          {card.call.state === "done" ? "Applied." : card.call.state === "rejected" ? "Declined." : card.call.state === "cancelled" ? "Stopped." : card.busy ? "Applying…" : "Failed."}
          {card.applied && !card.applied.ok && (
            <>
              {" "}
              {card.applied.rolled_back ? "Nothing was kept." : ""}{" "}
              {card.applied.receipts.filter((r) => r.error).map((r) => `#${r.index + 1} ${r.op}: ${r.error}`).join("; ")}
            </>
          )}{" "}
          {!card.busy && (
            <button type="button" onClick={() => chat.dismissCard(card.call.id)}>
              Dismiss
            </button>
          )}
        </p>
      )}
      <ErrorText message={card.error} />
    </section>
  );
}

function Composer({ chat }: { chat: AgentChat }) {
  const state = chat.get();
  const [text, setText] = useState("");
  const [path, setPath] = useState("");
  const source = useEditor((s) => (s.sourceMediaId ? s.media.find((m) => m.id === s.sourceMediaId) ?? null : null));
  const send = () => {
    const message = text;
    setText("");
    void chat.send(message);
  };
  return (
    <section aria-label="Message" id="agent-composer">
      {state.attachments.length > 0 && (
        <ul id="agent-attachments">
          {state.attachments.map((a, i) => (
            <li key={i}>
              {a.body.label} <button type="button" aria-label={`Remove ${a.body.label}`} onClick={() => chat.removeAttachment(i)}>Remove</button>
            </li>
          ))}
        </ul>
      )}
      <label htmlFor="agent-input">{state.running ? "Steer the running turn" : "Message the agent"}</label>
      <textarea
        id="agent-input"
        rows={3}
        value={text}
        style={{ width: "100%" }}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
            e.preventDefault();
            send();
          }
        }}
      />
      <div style={{ display: "flex", gap: 4, flexWrap: "wrap" }}>
        <button type="button" id="agent-send" disabled={!text.trim()} onClick={send}>
          {state.running ? "Steer" : "Send"}
        </button>
        {state.running && (
          <button type="button" id="agent-stop" onClick={() => void chat.stop()}>
            Stop
          </button>
        )}
        <label>
          Model{" "}
          <input id="agent-model" value={state.model} placeholder="default" size={10} onChange={(e) => chat.setModel(e.target.value)} />
        </label>
      </div>
      <div style={{ display: "flex", gap: 4, flexWrap: "wrap" }}>
        <label>
          Picture file <input id="agent-attach-path" value={path} onChange={(e) => setPath(e.target.value)} placeholder="/path/to/picture.png" />
        </label>
        <button type="button" id="agent-attach-file" disabled={!path.trim()} onClick={() => void chat.attachFile(path.trim(), "file").then(() => setPath(""))}>
          Attach
        </button>
        <button type="button" id="agent-attach-bin" disabled={!source} onClick={() => source && void chat.attachMedia(source.file_path)}>
          Attach the source monitor's item
        </button>
        <button type="button" id="agent-attach-frame" onClick={() => void chat.attachFrame()}>
          Attach the program's frame
        </button>
      </div>
    </section>
  );
}

function ChatTab({ chat }: { chat: AgentChat }) {
  const state = useSyncExternalStore(
    (watch) => chat.subscribe(watch),
    () => chat.get(),
  );
  const external = chat.externalTurns();
  return (
    <>
      <Sessions chat={chat} />
      {state.cards.length > 0 && (
        <div id="agent-cards">
          {state.cards.map((c) => (
            <CardView key={c.call.id} chat={chat} card={c} />
          ))}
        </div>
      )}
      <ol id="agent-messages" aria-live="polite" style={{ listStyle: "none", padding: 0 }}>
        {state.messages.map((m) => (
          <Message key={m.id} chat={chat} message={m} turn={state.turns.find((t) => t.messageId === m.id)} />
        ))}
      </ol>
      {external.length > 0 && (
        <section aria-label="Command-line turns" id="agent-external-turns">
          <h4>From the command line</h4>
          <ol style={{ listStyle: "none", padding: 0 }}>
            {external.map((m) => (
              <Message key={m.id} chat={chat} message={m} turn={undefined} />
            ))}
          </ol>
        </section>
      )}
      <Composer chat={chat} />
      {state.sessionId && !state.running && (
        <button type="button" id="agent-reload-history" onClick={() => void chat.reloadHistory()}>
          Reload the chat's history
        </button>
      )}
    </>
  );
}

function MemoryTab({ chat }: { chat: AgentChat }) {
  const state = chat.get();
  const [store, setStore] = useState("project");
  const [key, setKey] = useState("");
  const [content, setContent] = useState("");
  useEffect(() => {
    void chat.loadMemory(store);
  }, [chat, store]);
  return (
    <section aria-label="Memory" id="agent-memory">
      <label>
        Store{" "}
        <select id="agent-memory-store" value={store} onChange={(e) => setStore(e.target.value)}>
          <option value="project">This project</option>
          <option value="user">All my projects</option>
        </select>
      </label>
      <ul id="agent-memory-list">
        {state.memory.map((m) => (
          <li key={m.key} data-key={m.key}>
            <button
              type="button"
              onClick={() => {
                setKey(m.key);
                setContent(m.content);
              }}
            >
              {m.key}
            </button>{" "}
            <span>{m.content.slice(0, 80)}</span>{" "}
            <button type="button" aria-label={`Forget ${m.key}`} onClick={() => void chat.writeMemory(store, m.key, m.content, true)}>
              Forget
            </button>
          </li>
        ))}
      </ul>
      <label>
        Key <input id="agent-memory-key" value={key} onChange={(e) => setKey(e.target.value)} />
      </label>
      <label htmlFor="agent-memory-content">Content</label>
      <textarea id="agent-memory-content" rows={3} style={{ width: "100%" }} value={content} onChange={(e) => setContent(e.target.value)} />
      <button type="button" id="agent-memory-save" disabled={!key.trim()} onClick={() => void chat.writeMemory(store, key.trim(), content)}>
        Save
      </button>
    </section>
  );
}
