// A team project's published files: publish a file from this computer,
// save one here, get its download link, and rename it.

import { useCallback, useEffect, useState } from "react";
import { commands } from "../api/commands.gen";
import { ErrorText } from "../ui/ErrorText";
import { useBusyRun } from "../ui/useBusyRun";
import { checkPublishPath, downloadLink, downloadRequest, publishRequest, readPublishedFiles, renameRequest, sizeText, type PublishedFile } from "./team";

function FileRow({ file, projectId, folder, onChanged }: { file: PublishedFile; projectId: string; folder: string; onChanged: () => Promise<void> }) {
  const { busy, error, run } = useBusyRun();
  const [name, setName] = useState(file.display_name);
  const [link, setLink] = useState<string | null>(null);
  useEffect(() => setName(file.display_name), [file.display_name]);
  const rename = () => {
    if (!name.trim() || name.trim() === file.display_name) return setName(file.display_name);
    void run(async () => {
      await commands.projectPublishedFileRename({ request: renameRequest(projectId, file.published_file_id, name) });
      await onChanged();
    });
  };
  return (
    <li className="published-file" data-published-file-id={file.published_file_id} data-status={file.status}>
      <input aria-label="Published file name" className="published-file-name" value={name} onChange={(e) => setName(e.target.value)} onBlur={rename} onKeyDown={(e) => e.key === "Enter" && e.currentTarget.blur()} />
      <span> {sizeText(file.size_bytes)}, {file.status}</span>
      {file.local_path && <span className="published-file-local"> on this computer: {file.local_path}</span>}{" "}
      <button
        type="button"
        className="published-file-download"
        disabled={busy || !folder.trim()}
        onClick={() =>
          void run(async () => {
            await commands.projectPublishedFileMaterialize({ request: downloadRequest(projectId, file, folder) });
            await onChanged();
          })
        }
      >
        Download
      </button>{" "}
      <button type="button" className="published-file-link" disabled={busy} onClick={() => void run(async () => setLink(downloadLink(await commands.projectPublishedFileDownloadUrl({ request: { expectedProjectId: projectId, publishedFileId: file.published_file_id } }))))}>
        Get link
      </button>
      {link && <input readOnly aria-label="Download link" className="published-file-url" value={link} />}
      <ErrorText message={error} />
    </li>
  );
}

export function PublishedFiles({ projectId }: { projectId: string }) {
  const { busy, error, run } = useBusyRun();
  const [files, setFiles] = useState<PublishedFile[]>([]);
  const [path, setPath] = useState("");
  const [folder, setFolder] = useState("");
  const [pathError, setPathError] = useState<string | null>(null);
  const load = useCallback(async () => setFiles(readPublishedFiles(await commands.projectPublishedFilesList({ expectedProjectId: projectId }))), [projectId]);
  useEffect(() => void run(load), [load]); // eslint-disable-line react-hooks/exhaustive-deps

  const publish = (e: React.FormEvent) => {
    e.preventDefault();
    const refused = checkPublishPath(path);
    setPathError(refused);
    if (refused) return;
    void run(async () => {
      await commands.projectPublishedFilePublishLocal({ request: publishRequest(projectId, path, `publish-${crypto.randomUUID()}`) });
      setPath("");
      await load();
    });
  };
  return (
    <section className="published-files" aria-label="Published files">
      <h3>Published files</h3>
      <form onSubmit={publish}>
        <input id="publish-path" aria-label="Path of the file to publish" placeholder="/path/to/file.mov" value={path} onChange={(e) => setPath(e.target.value)} />
        <button type="submit" id="publish-send" disabled={busy}>Publish</button>
        <ErrorText message={pathError} />
      </form>
      <label>
        Download into folder <input id="download-folder" value={folder} placeholder="/home/me/Downloads" onChange={(e) => setFolder(e.target.value)} />
      </label>
      <ul id="published-files">
        {files.map((f) => (
          <FileRow key={f.published_file_id} file={f} projectId={projectId} folder={folder} onChanged={load} />
        ))}
      </ul>
      <ErrorText message={error} id="published-files-error" />
    </section>
  );
}
