// The Previz tab: the project's scenes listed and created, a scene's set
// pieces moved, added and taken out, its shot pages written, and a camera's
// still or shot rendered by the offscreen engine into the bin.

import { useEffect, useState } from "react";
import { commands } from "../api/commands.gen";
import type { MediaItem } from "../api/records";
import { projectRoot } from "../store/editorStore";
import { useEditor } from "../store/useEditor";
import { ErrorText } from "../ui/ErrorText";
import { useBusyRun } from "../ui/useBusyRun";
import { addPieceEdit, extractionRequest, folderName, moveEdit, parsePosition, readScene, removeEdit, type SceneSummary } from "./previz";
import "../studio/studio.css";

export function PrevizView() {
  const project = useEditor((s) => s.project);
  const mediaArrived = useEditor((s) => s.mediaArrived);
  const root = projectRoot(project);
  const [folders, setFolders] = useState<string[]>([]);
  const [name, setName] = useState("");
  const [open, setOpen] = useState<string | null>(null);
  const [scene, setScene] = useState<SceneSummary | null>(null);
  const [moving, setMoving] = useState<{ id: string; xyz: [string, string, string] } | null>(null);
  const [pieceName, setPieceName] = useState("");
  const [pages, setPages] = useState<string[]>([]);
  const [atSec, setAtSec] = useState("0");
  const [extracted, setExtracted] = useState<string | null>(null);
  const { busy, error, setError, run } = useBusyRun();

  const list = async () => setFolders(((await commands.listPrevizScenes()) as string[]) ?? []);
  useEffect(() => {
    if (root) void run(list);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [root]);

  if (!root) return <p className="previz-none">Previz scenes live in a saved project: open one first.</p>;

  const openScene = (folder: string) =>
    run(async () => {
      setOpen(folder);
      setPages([]);
      setExtracted(null);
      setScene(readScene(await commands.readPrevizScene({ sceneDir: folder })));
    });

  const create = () =>
    run(async () => {
      if (!name.trim()) {
        setError("Give the new scene a name");
        return;
      }
      const folder = (await commands.createPrevizScene({ name: name.trim(), expectedProjectRoot: root })) as string;
      setName("");
      await list();
      await openScene(folder);
    });

  const edit = (change: unknown, label: string) =>
    run(async () => {
      if (!open) return;
      const next = readScene(await commands.editPrevizScene({ sceneDir: open, edit: change, label }));
      if (next) setScene(next);
      setMoving(null);
    });

  const writeShots = () =>
    run(async () => {
      if (!open) return;
      setPages(((await commands.writePrevizShots({ sceneDir: open })) as string[]) ?? []);
    });

  const extract = (cameraIndex: number, what: "still" | "shot") =>
    run(async () => {
      if (!open || !scene) return;
      const at = Number(atSec);
      const item = (await commands.extractPrevizMedia({ sceneDir: open, request: extractionRequest(scene.cameras[cameraIndex], what, Number.isFinite(at) ? at : 0) })) as MediaItem;
      mediaArrived([item]);
      setExtracted(item.file_name ?? item.file_path);
    });

  return (
    <section className="previz" aria-label="Previz">
      <div className="studio-row">
        <label>
          New scene <input id="previz-new-name" value={name} onChange={(e) => setName(e.target.value)} onKeyDown={(e) => e.key === "Enter" && void create()} />
        </label>
        <button type="button" id="previz-create" disabled={busy} onClick={() => void create()}>
          Create scene
        </button>
        <button type="button" id="previz-list" disabled={busy} onClick={() => void run(list)}>
          Refresh
        </button>
      </div>
      <ErrorText message={error} id="previz-error" />
      <ul aria-label="Scenes" id="previz-scenes">
        {folders.map((f) => (
          <li key={f}>
            <button type="button" className="previz-open" data-folder={f} aria-pressed={f === open} onClick={() => void openScene(f)}>
              {folderName(f)}
            </button>
          </li>
        ))}
      </ul>
      {scene && open && (
        <div className="previz-scene" id="previz-scene" data-scene={scene.id}>
          <h4>{scene.name}</h4>
          <ul aria-label="Set pieces">
            {scene.pieces.map((p) => (
              <li key={p.id} data-piece={p.id}>
                {p.name} at <span className="previz-position">{p.position.join(", ")}</span>{" "}
                {moving?.id === p.id ? (
                  <>
                    {(["x", "y", "z"] as const).map((axis, k) => (
                      <label key={axis}>
                        {axis}{" "}
                        <input
                          className={`previz-move-${axis}`}
                          size={4}
                          value={moving.xyz[k]}
                          onChange={(e) => setMoving({ id: p.id, xyz: moving.xyz.map((v, j) => (j === k ? e.target.value : v)) as [string, string, string] })}
                        />
                      </label>
                    ))}
                    <button
                      type="button"
                      className="previz-move-save"
                      onClick={() => {
                        const pos = parsePosition(moving.xyz);
                        if (!pos.ok) setError(pos.message);
                        else void edit(moveEdit(p, pos.position), `Move ${p.name}`);
                      }}
                    >
                      Place
                    </button>
                  </>
                ) : (
                  <button type="button" className="previz-move" onClick={() => setMoving({ id: p.id, xyz: p.position.map(String) as [string, string, string] })}>
                    Move
                  </button>
                )}
                <button type="button" className="previz-remove" onClick={() => void edit(removeEdit(p.id), `Remove ${p.name}`)}>
                  Remove
                </button>
              </li>
            ))}
          </ul>
          <label>
            New piece <input id="previz-piece-name" value={pieceName} onChange={(e) => setPieceName(e.target.value)} />
          </label>
          <button type="button" id="previz-add-piece" disabled={busy} onClick={() => void edit(addPieceEdit(scene, "box", pieceName), `Add ${pieceName.trim() || "box"}`)}>
            Add box
          </button>
          <div className="studio-row">
            <button type="button" id="previz-write-shots" disabled={busy} onClick={() => void writeShots()}>
              Write shot pages
            </button>
            <label>
              At (s) <input id="previz-at" size={4} value={atSec} onChange={(e) => setAtSec(e.target.value)} />
            </label>
          </div>
          <ul aria-label="Cameras">
            {scene.cameras.map((c, k) => (
              <li key={c.id} data-camera={c.id}>
                Camera {c.code} ({c.inSec}–{c.outSec} s){" "}
                <button type="button" className="previz-extract-still" disabled={busy} onClick={() => void extract(k, "still")}>
                  Still to bin
                </button>
                <button type="button" className="previz-extract-shot" disabled={busy} onClick={() => void extract(k, "shot")}>
                  Shot to bin
                </button>
              </li>
            ))}
          </ul>
          {pages.length > 0 && (
            <ul aria-label="Shot pages" id="previz-pages">
              {pages.map((p) => (
                <li key={p}>{folderName(p)}</li>
              ))}
            </ul>
          )}
          {extracted && <p id="previz-extracted">In the bin: {extracted}</p>}
        </div>
      )}
    </section>
  );
}
