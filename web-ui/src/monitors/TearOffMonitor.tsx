// The page of a monitor's own window ("monitor-program", "monitor-source"):
// nothing but the monitor, over the whole window. The editor's page keeps
// deciding what it shows; this page only gives it its place.

import { useEffect, useState } from "react";
import { invoke } from "../ipc";
import { commands } from "../api/commands.gen";
import type { PreviewBounds } from "./controller";
import { MONITOR_WINDOW_PLACED_EVENT, type MonitorName, type MonitorWindowApi, MonitorWindowView } from "./tearoff";

/** The editor window the monitor was torn from: drops are only reported there. */
const EDITOR_WINDOW = "main";

const monitorWindowApi: MonitorWindowApi = {
  ensureWindowHost: (label) => commands.ensureWindowHost({ windowLabel: label }),
  attachMonitorToWindow: (monitor, label) => commands.attachMonitorToWindow({ monitor, windowLabel: label }),
  // A geometry without a layout epoch belongs to whatever layout is current:
  // this window is outside the editor's layouts.
  updatePreviewBounds: (bounds) => commands.updatePreviewBounds({ bounds: bounds as unknown as PreviewBounds }),
  updateSourcePreviewBounds: (bounds) => commands.updateSourcePreviewBounds({ bounds }),
  notifyPlaced: (monitor) =>
    invoke("plugin:event|emit_to", { target: EDITOR_WINDOW, event: MONITOR_WINDOW_PLACED_EVENT, payload: { monitor } }),
};

const TITLES: Record<MonitorName, string> = { program: "Program", source: "Source" };

export function TearOffMonitor({ monitor, label }: { monitor: MonitorName; label: string }) {
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    const view = new MonitorWindowView(monitorWindowApi, monitor, label, setError);
    let frame = 0;
    const place = () => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => void view.resized(window.innerWidth, window.innerHeight, window.devicePixelRatio || 1));
    };
    place();
    window.addEventListener("resize", place);
    return () => {
      cancelAnimationFrame(frame);
      window.removeEventListener("resize", place);
    };
  }, [monitor, label]);
  return (
    <main
      className="monitor-window"
      id="monitor-window"
      data-monitor={monitor}
      aria-label={`${TITLES[monitor]} monitor`}
      style={{ position: "fixed", inset: 0, background: "#000", color: "#ccc", margin: 0 }}
    >
      {error ? (
        <p role="alert" id="monitor-window-error" style={{ padding: "1em" }}>
          {error}
        </p>
      ) : null}
    </main>
  );
}
