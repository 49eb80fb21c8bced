// Previz scenes as the page edits them: a scene read from its folder, the
// edits the page sends (whole records put in by id, ids taken out), and the
// extraction of a camera's shot to the bin.

export type Vec3 = [number, number, number];

export interface ScenePiece {
  id: string;
  name: string;
  kind: string;
  position: Vec3;
  record: Record<string, unknown>;
}

export interface SceneCamera {
  id: string;
  code: string;
  inSec: number;
  outSec: number;
}

export interface SceneSummary {
  id: string;
  name: string;
  fps: number;
  pieces: ScenePiece[];
  cameras: SceneCamera[];
}

type Obj = Record<string, unknown>;
const obj = (v: unknown): Obj | null => (v && typeof v === "object" && !Array.isArray(v) ? (v as Obj) : null);
const num = (v: unknown, d = 0) => (typeof v === "number" && Number.isFinite(v) ? v : d);

function vec(v: unknown): Vec3 {
  return Array.isArray(v) && v.length === 3 && v.every((x) => typeof x === "number") ? [v[0], v[1], v[2]] : [0, 0, 0];
}

/** The scene as `read_previz_scene` / `edit_previz_scene` answer it (an object, or its JSON text). */
export function readScene(answer: unknown): SceneSummary | null {
  let v = answer;
  if (typeof v === "string") {
    try {
      v = JSON.parse(v);
    } catch {
      return null;
    }
  }
  const s = obj(v);
  if (!s || typeof s.id !== "string") return null;
  const pieces: ScenePiece[] = [];
  for (const p of Array.isArray(s.set) ? s.set : []) {
    const r = obj(p);
    if (!r || typeof r.id !== "string") continue;
    pieces.push({ id: r.id, name: typeof r.name === "string" ? r.name : r.id, kind: typeof r.kind === "string" ? r.kind : "", position: vec(r.position), record: r });
  }
  const cameras: SceneCamera[] = [];
  for (const c of Array.isArray(s.cameras) ? s.cameras : []) {
    const r = obj(c);
    if (!r || typeof r.id !== "string") continue;
    cameras.push({ id: r.id, code: typeof r.code === "string" ? r.code : r.id, inSec: num(r.in), outSec: num(r.out) });
  }
  return { id: s.id, name: typeof s.name === "string" ? s.name : "Untitled scene", fps: num(s.fps, 24), pieces, cameras };
}

/** The scene folder's last path part, as the list shows it. */
export function folderName(folder: string): string {
  const parts = folder.split(/[\\/]/).filter(Boolean);
  return parts[parts.length - 1] ?? folder;
}

/** A set piece moved: the whole record goes back with its new position. */
export function moveEdit(piece: ScenePiece, position: Vec3) {
  return { set: [{ ...piece.record, position }] };
}

/** A new set piece with an id the scene does not use yet. */
export function addPieceEdit(scene: SceneSummary, kind: string, name: string) {
  const taken = new Set([...scene.pieces.map((p) => p.id), ...scene.cameras.map((c) => c.id)]);
  let n = scene.pieces.length + 1;
  while (taken.has(`p${n}`)) n++;
  return { set: [{ id: `p${n}`, name: name.trim() || kind, kind, position: [0, 0, 0], size: [1, 1, 1] }] };
}

export function removeEdit(id: string) {
  return { remove: [id] };
}

/** Reads the three typed coordinates; null with what is wrong. */
export function parsePosition(texts: [string, string, string]): { ok: true; position: Vec3 } | { ok: false; message: string } {
  const values = texts.map((t) => Number(t.trim()));
  if (texts.some((t) => !t.trim()) || values.some((x) => !Number.isFinite(x))) return { ok: false, message: "A position is three numbers in metres" };
  return { ok: true, position: [values[0], values[1], values[2]] };
}

/** A still of one camera at a time inside its shot, or the camera's whole shot as a video. */
export function extractionRequest(camera: SceneCamera, what: "still" | "shot", atSec: number) {
  if (what === "shot") return { camera_id: camera.id, selection: { kind: "range", start_sec: camera.inSec, end_sec: camera.outSec } };
  const t = Math.min(Math.max(atSec, camera.inSec), camera.outSec);
  return { camera_id: camera.id, selection: { kind: "frame", time_sec: t } };
}
