// The page's one proxy store, bound to the back end; a flip of the mode
// shows the Program monitor's frame again, now from proxies or sources.

import { useStore } from "zustand";
import { commands } from "../api/commands.gen";
import { monitors } from "../monitors/useMonitors";
import { createProxyStore, type ProxyPanelActions, type ProxyPanelState } from "./proxies";

export const proxyStore = createProxyStore(
  {
    getProxyMode: () => commands.getProxyMode(),
    toggleProxyMode: () => commands.toggleProxyMode(),
    getProxyStatus: () => commands.getProxyStatus(),
    createAllProxies: () => commands.createAllProxies(),
    getProxyGenerationStatus: () => commands.getProxyGenerationStatus(),
    cancelProxyGeneration: () => commands.cancelProxyGeneration(),
  },
  () => monitors.repaint("program"),
);

export function useProxies<T>(selector: (state: ProxyPanelState & ProxyPanelActions) => T): T {
  return useStore(proxyStore, selector);
}
