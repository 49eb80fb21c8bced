// The files an import could not take, each with the back end's reason,
// under the bin: the files picked with them were imported all the same.

import type { ImportFailure } from "../api/records";

function fileName(path: string): string {
  return path.split("/").filter(Boolean).pop() ?? path;
}

/**
 * One failure as the bin shows it: the reason, led by the file's name unless the reason names the file itself (its
 * whole path, or its name at the end as the probe's reasons do).
 */
export function failureText(failure: ImportFailure): string {
  const name = fileName(failure.path);
  const named = failure.reason.includes(failure.path) || failure.reason.endsWith(`: ${name}`);
  return named ? failure.reason : `${name}: ${failure.reason}`;
}

export function ImportFailures({ failures }: { failures: readonly ImportFailure[] }) {
  if (!failures.length) return null;
  return (
    <div className="error-text" role="alert" id="bin-import-failures" data-error="true">
      <p>{failures.length === 1 ? "1 file was not imported:" : `${failures.length} files were not imported:`}</p>
      <ul>
        {failures.map((f, i) => (
          <li key={`${i}:${f.path}`} title={f.path}>
            {failureText(f)}
          </li>
        ))}
      </ul>
    </div>
  );
}
