// The editor's side of the torn-off monitors bound to the real back end:
// opening, watching and closing the monitors' windows.

import { invoke, windowLabel } from "../ipc";
import { commands } from "../api/commands.gen";
import { editorStore } from "../store/useEditor";
import { type TearOffApi, TearOffs } from "./tearoff";
import { monitors } from "./useMonitors";

export const tearOffApi: TearOffApi = {
  openMonitorWindow: (label, at) => invoke("plugin:webview|create_webview_window", { label, x: at.x, y: at.y }),
  destroyWindow: (label) => invoke("plugin:window|destroy", { label }),
  windowLabels: () => invoke<string[]>("plugin:window|get_all_windows"),
  attachMonitorToWindow: (monitor, label) => commands.attachMonitorToWindow({ monitor, windowLabel: label }),
};

export const tearOffs = new TearOffs(tearOffApi, {
  homeLabel: () => windowLabel(),
  repaint: (monitor) => monitors.repaint(monitor),
  onError: (message) => editorStore.getState().setError("monitor", message),
});
