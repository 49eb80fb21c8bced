// Names of the events the back end sends to the page, and of the commands
// the page answers them with.

/** Lifecycle requests; each carries the payload `null` and goes to one window. */
export const LifecycleEvent = {
  appQuitRequested: "tavik://app-quit-requested",
  appQuitContinue: "tavik://app-quit-continue",
  mainWindowCloseRequested: "tavik://main-window-close-requested",
  projectManagerRefresh: "tavik://project-manager-refresh",
} as const;

/** Events of the editor window activation hand-over. */
export const ActivationEvent = {
  activate: "tavik://editor-window-activate",
  activationSettled: "tavik://editor-window-activation-settled",
  activationRecovery: "tavik://editor-window-activation-recovery",
} as const;

/** Commands the page answers lifecycle requests with (no arguments). */
export const LifecycleCommand = {
  confirmAppQuit: "confirm_app_quit",
  confirmMainWindowClose: "confirm_main_window_close",
} as const;

/** A menu item the user chose; the payload is the item's id. */
export const MenuEvent = {
  action: "menu-action",
} as const;

/**
 * The offscreen HTML engine (graphics, titles, captions) lost its browser:
 * `lost` carries `{ restarting }` (false once no restart is left), and
 * `restarted` `{ attempt }` when it runs again.
 */
export const EngineEvent = {
  lost: "html-engine:lost",
  restarted: "html-engine:restarted",
} as const;
