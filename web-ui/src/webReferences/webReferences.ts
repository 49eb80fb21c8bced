// Web references in the bin: the address of a web page, pasted, dropped or
// typed, is turned by the back end into pictures saved in the project's
// preview cache; the user picks one and imports it into the bin. This module
// holds the rules and the flow (reading what was pasted or dropped, one
// lookup at a time, the words shown, the import); the view only draws it.

import { createStore, type StoreApi } from "zustand/vanilla";
import { IpcError } from "../ipc";

/** One picture the back end saved for an address. */
export interface WebReferencePreview {
  /** The saved picture's file, in the project's preview cache. */
  path: string;
  /** The page the picture stands for. */
  url: string;
  title: string;
}

/** What a drop hands over: the data transfer's types and their text. */
export interface DroppedData {
  readonly types: readonly string[];
  getData(type: string): string;
}

/** An address and the page's title, when the drop named one. */
export interface DroppedReference {
  url: string;
  title: string;
}

/** The words shown when a text is no web address. */
export const NOT_AN_ADDRESS = "That is not a web address. Paste or type one starting with http:// or https://.";
export const NOTHING_FOUND = "No usable picture was found for that address.";

// A bare host with an optional port and path ("example.com/page"), as people
// copy addresses out of an address bar that hides the scheme.
const BARE_HOST = /^(?:[a-z0-9](?:[a-z0-9-]*[a-z0-9])?\.)+([a-z][a-z0-9-]*[a-z0-9])(?::\d+)?(?:[/?#]|$)/i;
// A file name ("picture.png") reads like a bare host; these endings are files.
const FILE_ENDINGS = new Set(["png", "jpg", "jpeg", "gif", "webp", "tif", "tiff", "bmp", "svg", "mp4", "mov", "mkv", "webm", "avi", "mp3", "wav", "txt", "pdf", "json", "html", "htm"]);

function bareHost(line: string): boolean {
  const match = BARE_HOST.exec(line);
  return match !== null && !FILE_ENDINGS.has(match[1]!.toLowerCase());
}

/**
 * The web address in `text`: the first line that is not empty and not a
 * comment (a `text/uri-list` keeps comments after "#"), when it is an http
 * or https address; a bare host gets "https://". Anything else is null, so
 * that a file path or a sentence is never sent off as an address.
 */
export function addressFrom(text: string): string | null {
  const line = text
    .split(/\r?\n/)
    .map((l) => l.trim())
    .find((l) => l !== "" && !l.startsWith("#"));
  if (!line || /\s/.test(line)) return null;
  // "example.com:8080" is a host and port, not a scheme.
  const candidate = bareHost(line) ? `https://${line}` : /^[a-z][a-z0-9+.-]*:/i.test(line) ? line : null;
  if (candidate === null) return null;
  let parsed: URL;
  try {
    parsed = new URL(candidate);
  } catch {
    return null;
  }
  if (parsed.protocol !== "http:" && parsed.protocol !== "https:") return null;
  if (!parsed.hostname) return null;
  return parsed.href;
}

/**
 * The reference a drop carries: a link dragged out of a browser comes as
 * `text/x-moz-url` (address, then title) or `text/uri-list`; selected text
 * as `text/plain`. Dropped files are not addresses (the bin imports those).
 */
export function droppedReference(data: DroppedData): DroppedReference | null {
  const types = new Set(data.types);
  if (types.has("Files")) return null;
  if (types.has("text/x-moz-url")) {
    const [first = "", second = ""] = data.getData("text/x-moz-url").split(/\r?\n/);
    const url = addressFrom(first);
    if (url) return { url, title: second.trim() };
  }
  for (const type of ["text/uri-list", "text/plain"]) {
    if (!types.has(type)) continue;
    const url = addressFrom(data.getData(type));
    if (url) return { url, title: "" };
  }
  return null;
}

/** Whether a drag over the view carries something that may be an address. */
export function mayCarryAddress(types: readonly string[]): boolean {
  if (types.includes("Files")) return false;
  return types.includes("text/x-moz-url") || types.includes("text/uri-list") || types.includes("text/plain");
}

/** The previews of a `web_reference_previews` answer; malformed entries are left out. */
export function previewsFrom(answer: unknown): WebReferencePreview[] {
  if (!Array.isArray(answer)) return [];
  const seen = new Set<string>();
  const previews: WebReferencePreview[] = [];
  for (const entry of answer) {
    if (typeof entry !== "object" || entry === null) continue;
    const { path, url, title } = entry as Record<string, unknown>;
    if (typeof path !== "string" || path === "" || seen.has(path)) continue;
    seen.add(path);
    previews.push({ path, url: typeof url === "string" ? url : "", title: typeof title === "string" ? title : "" });
  }
  return previews;
}

/** The host of an address without its leading "www." parts, or "" when it has none. */
export function siteOf(address: string): string {
  try {
    return new URL(address).hostname.replace(/^(?:www\.)+/i, "");
  } catch {
    return "";
  }
}

/**
 * The name a picture gets in the bin (the back end makes the file name from
 * it): its title, else the page's site and the last part of its path, so
 * that two references of one site are told apart.
 */
export function importTitle(preview: WebReferencePreview): string {
  const title = preview.title.trim();
  if (title) return title;
  const site = siteOf(preview.url);
  if (!site) return "Web reference";
  let last = "";
  try {
    const parts = new URL(preview.url).pathname.split("/").filter(Boolean);
    last = parts.length ? decodeURIComponent(parts[parts.length - 1]!) : "";
  } catch {
    last = "";
  }
  last = last.replace(/\.[a-z0-9]{1,5}$/i, "").trim();
  return last ? `${site} ${last}` : site;
}

/** A failure in words: the back end's own text without its error kind. */
export function failureWords(failure: unknown): string {
  if (failure instanceof IpcError) {
    if (typeof failure.details === "string" && failure.details) return failure.details;
    return failure.message;
  }
  if (failure instanceof Error) return failure.message;
  if (typeof failure === "string") return failure;
  return "Something went wrong while looking up the web reference.";
}

/** The MIME type of a saved picture, from the extension the back end gave it. */
export function pictureType(path: string): string {
  const ext = path.slice(path.lastIndexOf(".") + 1).toLowerCase();
  switch (ext) {
    case "jpg":
    case "jpeg":
      return "image/jpeg";
    case "png":
      return "image/png";
    case "webp":
      return "image/webp";
    case "gif":
      return "image/gif";
    default:
      return "application/octet-stream";
  }
}

// ---- the flow ----

export type Phase = "idle" | "fetching" | "found" | "none" | "failed";

export interface WebReferenceState {
  phase: Phase;
  /** The address looked up last (as sent). */
  url: string;
  title: string;
  previews: WebReferencePreview[];
  /** The path of the picture chosen for import. */
  chosen: string | null;
  importing: boolean;
  /** The failure of the last lookup or import, in words. */
  error: string | null;
  /** What the last import did, in words. */
  imported: string | null;
}

export interface WebReferenceActions {
  /** Looks up `text` (what was typed, pasted or dropped); a newer lookup makes an older answer void. */
  lookUp(text: string, title?: string): Promise<void>;
  choose(path: string): void;
  /** Imports the chosen picture into the bin; true when the bin took it. */
  importChosen(): Promise<boolean>;
  clear(): void;
}

export interface WebReferenceCommands {
  previews(url: string, title: string): Promise<unknown>;
  importPicture(path: string, title: string): Promise<unknown>;
  /** After an import: the editor reads the project again, so the bin shows the item. */
  imported(mediaId: string): Promise<unknown>;
}

export type WebReferenceStore = StoreApi<WebReferenceState & WebReferenceActions>;

const IDLE: WebReferenceState = {
  phase: "idle",
  url: "",
  title: "",
  previews: [],
  chosen: null,
  importing: false,
  error: null,
  imported: null,
};

/** The line under the field: what is happening, in words; null when nothing is to be said. */
export function statusText(state: WebReferenceState): string | null {
  switch (state.phase) {
    case "fetching": {
      const site = siteOf(state.url);
      return site ? `Looking for pictures on ${site}…` : "Looking for pictures…";
    }
    case "none":
      return NOTHING_FOUND;
    case "found":
      if (state.importing) return "Importing the picture into the bin…";
      if (state.imported) return state.imported;
      return state.previews.length === 1 ? "1 picture found. Import it into the bin?" : `${state.previews.length} pictures found. Choose one to import.`;
    default:
      return null;
  }
}

export function createWebReferenceStore(commands: WebReferenceCommands): WebReferenceStore {
  // Each lookup's number; an answer is used only while its lookup is the latest.
  let latest = 0;
  return createStore<WebReferenceState & WebReferenceActions>()((set, get) => ({
    ...IDLE,

    async lookUp(text, title = "") {
      const url = addressFrom(text);
      const ask = ++latest;
      if (url === null) {
        set({ ...IDLE, phase: "failed", error: text.trim() ? NOT_AN_ADDRESS : "Paste, drop or type a web address first." });
        return;
      }
      const trimmed = title.trim();
      set({ ...IDLE, phase: "fetching", url, title: trimmed });
      try {
        const previews = previewsFrom(await commands.previews(url, trimmed));
        if (ask !== latest) return;
        set(previews.length ? { phase: "found", previews, chosen: previews[0]!.path } : { phase: "none" });
      } catch (failure) {
        if (ask !== latest) return;
        set({ phase: "failed", error: failureWords(failure) });
      }
    },

    choose(path) {
      if (get().previews.some((p) => p.path === path)) set({ chosen: path, imported: null, error: null });
    },

    async importChosen() {
      const state = get();
      const preview = state.previews.find((p) => p.path === state.chosen);
      if (!preview || state.importing) return false;
      const ask = latest;
      const name = importTitle({ ...preview, title: preview.title || state.title });
      set({ importing: true, error: null, imported: null });
      try {
        const id = await commands.importPicture(preview.path, name);
        if (typeof id !== "string" || id === "") throw new Error("The bin did not take the picture.");
        await commands.imported(id);
        if (ask === latest) set({ importing: false, imported: `Imported “${name}” into the bin.` });
        return true;
      } catch (failure) {
        if (ask === latest) set({ importing: false, error: failureWords(failure) });
        return false;
      }
    },

    clear() {
      latest += 1;
      set({ ...IDLE });
    },
  }));
}

// ---- pictures ----

export type PictureReader = (path: string) => Promise<unknown>;

/**
 * The saved pictures as object URLs, read once per path through the back
 * end (the page cannot open local files itself). A failed read gives null
 * and is not kept, so a later draw asks again; `clear` lets the URLs go.
 */
export class PictureUrls {
  private readonly entries = new Map<string, Promise<string | null>>();

  constructor(
    private readonly read: PictureReader,
    private readonly toUrl: (bytes: Uint8Array, type: string) => string = (bytes, type) =>
      URL.createObjectURL(new Blob([bytes as Uint8Array<ArrayBuffer>], { type })),
    private readonly revoke: (url: string) => void = (url) => URL.revokeObjectURL(url),
  ) {}

  url(path: string): Promise<string | null> {
    const known = this.entries.get(path);
    if (known) return known;
    const made = this.read(path).then(
      (bytes) => (bytes instanceof Uint8Array && bytes.byteLength ? this.toUrl(bytes, pictureType(path)) : null),
      () => null,
    ).then((url) => {
      if (url === null) this.entries.delete(path);
      return url;
    });
    this.entries.set(path, made);
    return made;
  }

  /** Lets go of every picture but those of `keep`. */
  keepOnly(keep: readonly string[]): void {
    const wanted = new Set(keep);
    for (const [path, url] of this.entries) {
      if (wanted.has(path)) continue;
      this.entries.delete(path);
      void url.then((u) => u && this.revoke(u));
    }
  }
}
