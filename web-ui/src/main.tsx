// The page of every window. The project manager ("project-manager") lists
// and creates projects; the editor windows ("main", "editor-…") edit the
// open one. Both answer the back end's quit and close requests. A monitor
// torn off the editor ("monitor-program", "monitor-source") gets a window
// that shows only the monitor.
//
// Stable hooks for people and for the end-to-end test:
//   #status            "ready" once the window's page has started, "no-bridge" outside the app
//   #lifecycle-prompt  shown while a quit or close request waits for the user
//   #lifecycle-confirm / #lifecycle-cancel / #lifecycle-save   the user's answer
//   #recovery-prompt   an editor's offer of a crash's auto-save
//   #recovery-accept / #recovery-dismiss   the user's answer
//   #engine-notice     the graphics engine stopped, is restarting or restarted
//   #staged-removals   what the agent's staged timeline edits would remove (data-count)

import "./style.css";
import { StrictMode, useEffect } from "react";
import { createRoot } from "react-dom/client";
import { StagedRemovalsNotice } from "./agent/StagedRemovalsNotice";
import { applicationPorts, watchExternalSessions } from "./agent/externalSessions";
import { api } from "./api/commands";
import { installAutomation } from "./automation";
import { hasBridge, windowLabel } from "./ipc";
import { monitorOfLabel } from "./monitors/tearoff";
import { TearOffMonitor } from "./monitors/TearOffMonitor";
import { Editor } from "./ui/Editor";
import { EngineNotice } from "./ui/EngineNotice";
import { LifecyclePrompt } from "./ui/LifecyclePrompt";
import { ProjectManager } from "./ui/ProjectManager";
import { RecoveryPrompt } from "./ui/RecoveryPrompt";

function setStatus(state: string): void {
  const status = document.getElementById("status");
  if (!status) return;
  status.textContent = state;
  status.dataset["state"] = state;
}

function App({ label }: { label: string }) {
  const monitor = monitorOfLabel(label);
  useEffect(() => {
    setStatus("ready");
    // Windows start hidden; the project manager shows itself once its page
    // is ready to be seen.
    if (label === "project-manager") void api.completeProjectManagerWindowActivation().catch(() => undefined);
  }, [label]);
  // Editor windows run the agent turns of command-line sessions.
  useEffect(() => {
    if (label === "project-manager" || monitor) return undefined;
    return watchExternalSessions(applicationPorts());
  }, [label, monitor]);
  if (monitor) return <TearOffMonitor monitor={monitor} label={label} />;
  return (
    <>
      {label === "project-manager" ? (
        <ProjectManager />
      ) : (
        <>
          <Editor />
          <RecoveryPrompt />
          <EngineNotice />
          <StagedRemovalsNotice />
        </>
      )}
      <LifecyclePrompt />
    </>
  );
}

function start(): void {
  const root = document.getElementById("app")!;
  if (!hasBridge()) {
    root.innerHTML = '<main class="shell"><p>Tavik’s page runs inside the application.</p></main>';
    setStatus("no-bridge");
    return;
  }
  installAutomation();
  createRoot(root).render(
    <StrictMode>
      <App label={windowLabel()} />
    </StrictMode>,
  );
}

start();
