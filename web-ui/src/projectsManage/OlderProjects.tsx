// The project manager's older projects: opening a legacy single-file
// project converts it first (into the projects folder, or into a project
// folder beside the file), a folder of older projects is searched and
// migrated in one batch, and a damaged project folder is backed up and
// repaired before it opens.

import { useStore } from "zustand";
import { api } from "../api/commands";
import { commands } from "../api/commands.gen";
import { editorStore } from "../store/useEditor";
import { openAndHandOver } from "../ui/ProjectManager";
import { ErrorText } from "../ui/ErrorText";
import { candidateNote, isSelectable, LEGACY_EXTENSIONS, reportSummary, type MigrationCandidate, type MigrationReport } from "./migration";
import { createOlderStore } from "./olderStore";
import "./older.css";

export const olderStore = createOlderStore(
  {
    convertLegacyToWorkspace: async (legacyFilePath) => String(await commands.convertLegacyToWorkspace({ legacyFilePath })),
    convertToMultifile: (tavikFilePath) => commands.convertToMultifile({ tavikFilePath }),
    discoverProjectMigrations: (roots) => commands.discoverProjectMigrations({ roots }) as Promise<MigrationCandidate[]>,
    migrateProjectsBulk: (sourcePaths) => commands.migrateProjectsBulk({ sourcePaths, mode: "copy" }) as Promise<MigrationReport>,
    migrateRecentProjects: () => commands.migrateRecentProjects() as Promise<MigrationReport>,
    repairCorruptSplitEntry: (workspaceRoot) => commands.repairCorruptSplitEntry({ workspaceRoot }),
    openFolder: async (root) => void (await api.openProject(root)),
    handOver: (root) => (root ? openAndHandOver(root, false) : openAndHandOver(null, true)),
    requireNothingOpen: async () => {
      const open = await api.getProjectState();
      if (open) throw new Error(`“${open.project_info.name}” is still open in the editor: close it there first`);
    },
  },
  () => editorStore.getState().loadRecents(),
);

async function picked(title: string, directory: boolean): Promise<string | null> {
  try {
    const chosen = await api.pickOpen(directory ? { title, directory: true } : { title, filters: [{ name: "Older tavik projects", extensions: LEGACY_EXTENSIONS }] });
    return typeof chosen === "string" ? chosen : null;
  } catch (failure) {
    olderStore.setState({ error: failure instanceof Error ? failure.message : String(failure) });
    return null;
  }
}

export function OlderProjects() {
  const s = useStore(olderStore);
  const { legacy, candidates, selected, report, busy, error } = s;
  return (
    <section className="manager-older" aria-label="Older projects" id="pm-older">
      <h2>Older projects</h2>
      <div className="row">
        <button type="button" id="pm-open-legacy" disabled={busy} onClick={() => void picked("Open an older project file", false).then((p) => { if (p) s.chooseLegacy(p); })}>Open an Older Project File…</button>
        <button type="button" id="pm-find-older" disabled={busy} onClick={() => void picked("A folder with older projects", true).then((p) => { if (p) void s.findIn(p); })}>Find Older Projects…</button>
        <button type="button" id="pm-migrate-recent" disabled={busy} onClick={() => void s.migrateRecent()}>Migrate Recent Projects</button>
        <button type="button" id="pm-repair" disabled={busy} onClick={() => void picked("The damaged project folder", true).then((p) => { if (p) void s.repairFolder(p); })}>Repair a Damaged Project…</button>
      </div>
      <ErrorText message={error} id="pm-older-error" />
      {legacy && (
        <div className="dialog-backdrop" role="presentation">
          <div className="dialog" role="dialog" aria-modal="true" id="pm-convert" aria-labelledby="pm-convert-title">
            <h2 id="pm-convert-title">Convert “{legacy.slice(legacy.lastIndexOf("/") + 1)}”?</h2>
            <p>This project is a single file from an older tavik. It opens once converted into a project folder; the file itself is left as it is.</p>
            <div className="row">
              <button type="button" id="pm-convert-cancel" onClick={() => s.cancelLegacy()}>Cancel</button>
              <button type="button" id="pm-convert-beside" disabled={busy} onClick={() => void s.convert("beside")}>Convert Beside the File</button>
              <button type="button" id="pm-convert-projects" disabled={busy} autoFocus onClick={() => void s.convert("projects")}>Convert into the Projects Folder</button>
            </div>
          </div>
        </div>
      )}
      {candidates && (
        <div className="pm-candidates" id="pm-candidates" data-count={candidates.length}>
          {candidates.length === 0 ? (
            <p className="empty">No older projects in that folder.</p>
          ) : (
            <ul className="pm-candidate-list">
              {candidates.map((c) => (
                <li key={c.sourcePath} className="pm-candidate" data-path={c.sourcePath} data-status={c.status}>
                  <label className="check" title={c.sourcePath}>
                    <input type="checkbox" checked={selected.includes(c.sourcePath)} disabled={!isSelectable(c)} onChange={() => s.toggle(c)} />
                    {c.displayName}
                  </label>{" "}
                  <span className="muted">{candidateNote(c)}</span>
                </li>
              ))}
            </ul>
          )}
          <button type="button" id="pm-migrate" disabled={busy || selected.length === 0} onClick={() => void s.migrateSelected()}>
            Migrate {selected.length || ""} Selected
          </button>
        </div>
      )}
      {report && (
        <div className="pm-report" id="pm-report" data-imported={report.imported} data-already={report.alreadyMigrated} data-failed={report.failed}>
          <p>{reportSummary(report)}</p>
          <ul className="pm-report-list">
            {report.results.map((r) => (
              <li key={r.sourcePath} data-status={r.status} data-target={r.targetPath ?? ""}>
                {r.sourcePath.slice(r.sourcePath.lastIndexOf("/") + 1)}: {r.status === "failed" ? r.error : r.targetPath}
                {r.targetPath && r.status !== "failed" && (
                  <button type="button" className="pm-open-migrated" onClick={() => void s.openMigrated(r.targetPath!)}>Open</button>
                )}
              </li>
            ))}
          </ul>
        </div>
      )}
    </section>
  );
}
