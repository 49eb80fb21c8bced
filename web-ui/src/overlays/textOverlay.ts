// A text overlay laid over a clip (a chat thread or a column of banners)
// as the inspector writes it: its messages in order, each with whose it is,
// turned into the overlay specification the back end generates the layer's
// document from. Item ids are the messages' own, so the generated document
// can find each one again; times are whole frames of the sequence's rate.

export type OverlayKind = "message_thread" | "message_notification";
export type OverlayTheme = "ios_light" | "ios_dark" | "neutral";
export type OverlayRole = "sent" | "received" | "system";

export const OVERLAY_KINDS: readonly { kind: OverlayKind; label: string }[] = [
  { kind: "message_thread", label: "Chat thread" },
  { kind: "message_notification", label: "Notifications" },
];
export const OVERLAY_THEMES: readonly { theme: OverlayTheme; label: string }[] = [
  { theme: "ios_light", label: "Light" },
  { theme: "ios_dark", label: "Dark" },
  { theme: "neutral", label: "Neutral" },
];
export const OVERLAY_ROLES: readonly { role: OverlayRole; label: string }[] = [
  { role: "received", label: "Received" },
  { role: "sent", label: "Sent" },
  { role: "system", label: "Note" },
];

export interface OverlayMessage {
  id: string;
  role: OverlayRole;
  sender: string;
  text: string;
  /** What the message had beyond these (its appearance time, a typing indicator), kept as it was. */
  kept?: Record<string, unknown>;
}

export interface OverlayItem {
  id: string;
  role: OverlayRole;
  sender: string | null;
  text: string;
  [key: string]: unknown;
}

export interface OverlayTextSpec {
  version: number;
  kind: OverlayKind;
  fps: number;
  theme: OverlayTheme;
  items: OverlayItem[];
  /** The box, style and layout overrides a layer already has. */
  [key: string]: unknown;
}

/** The layer's state as the back end reads it from the overlay's document. */
export interface OverlayLayerState {
  media_id: string;
  spec: OverlayTextSpec;
  resolved?: unknown;
}

/** Whether a specification was refused (and why). */
export function refused(spec: OverlayTextSpec | { error: string }): spec is { error: string } {
  return !Array.isArray((spec as OverlayTextSpec).items);
}

/** The specification of the messages, or why there is none: blank messages are left out, and one must remain. */
export function overlaySpec(kind: OverlayKind, theme: OverlayTheme, messages: readonly OverlayMessage[], fps: number): OverlayTextSpec | { error: string } {
  const items = messages
    .filter((m) => m.text.trim() !== "")
    .map((m) => ({ ...m.kept, id: m.id, role: m.role, sender: m.sender.trim() === "" ? null : m.sender.trim(), text: m.text }));
  if (items.length === 0) return { error: "Write at least one message" };
  return { version: 1, kind, fps: Math.max(1, Math.round(fps)), theme, items };
}

/** A layer's messages as the inspector edits them. */
export function messagesOf(spec: OverlayTextSpec): OverlayMessage[] {
  return spec.items.map(({ id, role, sender, text, ...kept }) => ({ id, role, sender: sender ?? "", text, kept }));
}

/**
 * The layer's specification with the edited kind, theme and messages: its
 * version, rate, box and overrides stay, and so do the messages' own times.
 */
export function editedSpec(layer: OverlayTextSpec, kind: OverlayKind, theme: OverlayTheme, messages: readonly OverlayMessage[]): OverlayTextSpec | { error: string } {
  const edited = overlaySpec(kind, theme, messages, layer.fps);
  if (refused(edited)) return edited;
  return { ...layer, kind, theme, items: edited.items };
}
