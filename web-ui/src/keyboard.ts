// The editor's keys. Keys that have a menu item (Ctrl+Z, Ctrl+S, I, O, S,
// Backspace …) are the menu's: the page leaves them unhandled, the window's
// accelerator fires and the page hears the item as a "menu-action". The
// page itself takes only the keys no menu item has (transport, Delete,
// frame steps), and never while the user types into a field.

export type PageAction =
  | "playPause"
  | "shuttleBack"
  | "shuttleStop"
  | "shuttleForward"
  | "deleteSelected"
  | "rippleDelete"
  | "previousFrame"
  | "nextFrame"
  | "goToStart"
  | "goToEnd"
  | "newTextLayer";

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  target: EventTarget | null;
}

/** Whether typing into `target` must stay with it (inputs, text areas, editable content, lists with keys of their own). */
export function isTextEntry(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).tagName !== "string") return false;
  const element = target as HTMLElement;
  const tag = element.tagName.toLowerCase();
  if (tag === "textarea" || tag === "select") return true;
  if (tag === "input") {
    const type = ((element as HTMLInputElement).type || "text").toLowerCase();
    return !["button", "checkbox", "radio", "range", "color", "submit", "reset", "file", "image"].includes(type);
  }
  return element.isContentEditable === true || element.getAttribute?.("contenteditable") === "true";
}

/** The page's action for a key press, or null when the key is not the page's to take. */
/** Keys a focused slider moves itself by; the page must leave them to it. */
function isSliderKey(event: KeyLike): boolean {
  const target = event.target as HTMLInputElement | null;
  if (!target || typeof target.tagName !== "string" || target.tagName.toLowerCase() !== "input") return false;
  if ((target.type || "").toLowerCase() !== "range") return false;
  return ["ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown", "Home", "End", "PageUp", "PageDown"].includes(event.key);
}

export function pageShortcut(event: KeyLike): PageAction | null {
  if (isTextEntry(event.target) || isSliderKey(event)) return null;
  const command = event.ctrlKey || event.metaKey;
  if (command || event.altKey) return null;
  switch (event.key) {
    case " ":
      return event.shiftKey ? null : "playPause";
    case "j":
    case "J":
      return "shuttleBack";
    case "k":
    case "K":
      return "shuttleStop";
    case "l":
    case "L":
      return "shuttleForward";
    case "Delete":
      return event.shiftKey ? "rippleDelete" : "deleteSelected";
    case "ArrowLeft":
      return "previousFrame";
    case "ArrowRight":
      return "nextFrame";
    case "t":
    case "T":
      // The menu's New Text Layer item is never enabled, so the key is the page's.
      return event.shiftKey ? null : "newTextLayer";
    case "Home":
      return "goToStart";
    case "End":
      return "goToEnd";
    default:
      return null;
  }
}

/** The menu items the editor answers, by the id the "menu-action" event carries. */
export const MENU_ACTIONS = [
  "undo",
  "redo",
  "save",
  "importMedia",
  "deleteSelected",
  "extract",
  "clearSelection",
  "markIn",
  "markOut",
  "clearInOut",
  "addMarker",
  "splitAllAtPlayhead",
  "applyDefaultTransition",
  "toggleSnap",
  "zoomIn",
  "zoomOut",
  "zoomToFitInOut",
  "zoomToFitSelection",
  "scrollToPlayhead",
  "groupSelectedClips",
  "ungroupSelectedClips",
  "linkSelectedClips",
  "unlinkSelectedClips",
  "toggleClipEnabled",
  "closeProject",
  "newSequence",
  "openProject",
] as const;
export type MenuAction = (typeof MENU_ACTIONS)[number];

export function isMenuAction(id: unknown): id is MenuAction {
  return typeof id === "string" && (MENU_ACTIONS as readonly string[]).includes(id);
}
