// The page's one render queue store, bound to the real back end.

import { useStore } from "zustand";
import { api } from "../api/commands";
import { createQueueStore, type QueueActions, type QueueState } from "./queue";

export const queueStore = createQueueStore(api);

export function useQueue<T>(selector: (state: QueueState & QueueActions) => T): T {
  return useStore(queueStore, selector);
}
