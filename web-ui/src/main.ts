// The first page: shows that the application is alive and exercises the path
// to the back end (a command with a JSON answer, a failing command, an
// event), and answers the back end's quit and close requests.
//
// Stable element ids, for people and for the end-to-end test:
//   #status            "ready" once the checks below have run, "no-bridge" outside the app
//   #check-json        the JSON answer of a command
//   #check-error       the failure of an unknown command
//   #check-event       the payload of an event the page asked the back end for
//                      (received in the project-manager window)
//   #event-log         one line per event received
//   #lifecycle-prompt  shown while a quit or close request waits for the user
//   #lifecycle-confirm / #lifecycle-cancel   the user's answer

import "./style.css";
import logoUrl from "./assets/logo.svg";
import { ActivationEvent, LifecycleCommand, LifecycleEvent, MenuEvent } from "./events";
import { hasBridge, invoke, IpcError, listen, once, windowLabel } from "./ipc";

const app = document.querySelector<HTMLDivElement>("#app")!;

app.innerHTML = `
  <main class="shell">
    <header class="brand">
      <img class="logo" src="${logoUrl}" alt="" width="48" height="48" />
      <div>
        <h1>Tavik</h1>
        <p class="tagline">The page is running<span id="window-label"></span>. <span id="status" data-state="starting">starting</span></p>
      </div>
    </header>
    <section class="checks" aria-label="Back-end checks">
      <h2>Back end</h2>
      <dl>
        <dt>Command with a JSON answer</dt><dd><code id="check-json">…</code></dd>
        <dt>Unknown command</dt><dd><code id="check-error">…</code></dd>
        <dt>Event</dt><dd><code id="check-event">…</code></dd>
      </dl>
      <button id="rerun" type="button">Run again</button>
    </section>
    <section class="events" aria-label="Events">
      <h2>Events</h2>
      <ol id="event-log"></ol>
    </section>
    <div id="lifecycle-prompt" class="prompt" role="dialog" aria-modal="true" hidden>
      <p id="lifecycle-question"></p>
      <button id="lifecycle-confirm" type="button">Confirm</button>
      <button id="lifecycle-cancel" type="button">Cancel</button>
    </div>
  </main>
`;

function element<T extends HTMLElement = HTMLElement>(id: string): T {
  return document.getElementById(id) as T;
}

function show(id: string, value: unknown): void {
  element(id).textContent = typeof value === "string" ? value : JSON.stringify(value);
}

function setStatus(state: string): void {
  const status = element("status");
  status.textContent = state;
  status.dataset["state"] = state;
}

function logEvent(event: string, payload: unknown): void {
  const item = document.createElement("li");
  item.textContent = `${new Date().toLocaleTimeString()} ${event} ${JSON.stringify(payload)}`;
  element("event-log").prepend(item);
}

function describeFailure(failure: unknown): string {
  return failure instanceof IpcError ? failure.message : String(failure);
}

const EVENT_WAIT_MS = 5000;
const timedOut = Symbol("timed out");

function delay(ms: number): Promise<typeof timedOut> {
  return new Promise((resolve) => setTimeout(() => resolve(timedOut), ms));
}

// A label that names this page's check, so its event is told apart.
const checkId = `page-check-${Math.random().toString(36).slice(2, 10)}`;

async function runChecks(): Promise<void> {
  setStatus("running");
  try {
    show("check-json", await invoke("take_pending_editor_window_activation"));
  } catch (failure) {
    show("check-json", `failed: ${describeFailure(failure)}`);
  }

  try {
    await invoke("tavik_page_check_no_such_command");
    show("check-error", "unexpectedly succeeded");
  } catch (failure) {
    show("check-error", describeFailure(failure));
  }

  // This command makes the back end send the recovery event to the project
  // manager window; other windows only see that it was sent.
  const receives = windowLabel() === "project-manager";
  const event = once<unknown>(ActivationEvent.activationRecovery);
  try {
    await invoke("request_failed_editor_window_activation_recovery", {
      activationId: checkId,
      error: "page check",
    });
    show("check-event", "sent to the project-manager window");
    if (receives) {
      const payload = await Promise.race([event, delay(EVENT_WAIT_MS)]);
      show("check-event", payload === timedOut ? "not received" : payload);
    }
  } catch (failure) {
    show("check-event", `failed: ${describeFailure(failure)}`);
  }
  setStatus("ready");
}

// Quit and close requests wait for the user's answer; cancelling leaves
// everything as it was.
function askUser(question: string, command: string): void {
  const prompt = element("lifecycle-prompt");
  element("lifecycle-question").textContent = question;
  prompt.hidden = false;
  const confirm = element<HTMLButtonElement>("lifecycle-confirm");
  const cancel = element<HTMLButtonElement>("lifecycle-cancel");
  const close = () => {
    prompt.hidden = true;
    confirm.onclick = null;
    cancel.onclick = null;
  };
  confirm.onclick = () => {
    close();
    invoke(command).catch((failure) => logEvent(`${command} failed`, describeFailure(failure)));
  };
  cancel.onclick = close;
}

function start(): void {
  if (!hasBridge()) {
    setStatus("no-bridge");
    return;
  }
  element("window-label").textContent = ` in the window “${windowLabel()}”`;
  for (const name of [
    ...Object.values(LifecycleEvent),
    ...Object.values(ActivationEvent),
    ...Object.values(MenuEvent),
  ]) {
    listen(name, (payload) => logEvent(name, payload));
  }
  listen(LifecycleEvent.appQuitRequested, () => askUser("Quit Tavik?", LifecycleCommand.confirmAppQuit));
  listen(LifecycleEvent.appQuitContinue, () => askUser("Quit Tavik?", LifecycleCommand.confirmAppQuit));
  listen(LifecycleEvent.mainWindowCloseRequested, () =>
    askUser("Close this window?", LifecycleCommand.confirmMainWindowClose),
  );
  element("rerun").addEventListener("click", () => void runChecks());
  // Windows start hidden; the project manager shows itself once its page is
  // ready to be seen.
  if (windowLabel() === "project-manager") {
    invoke("complete_project_manager_window_activation").catch((failure) =>
      logEvent("complete_project_manager_window_activation failed", describeFailure(failure)),
    );
  }
  void runChecks();
}

start();
