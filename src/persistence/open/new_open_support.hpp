#pragma once
// The catalogue-side rules of opening a registered project, and the small
// checks other project commands share: rebuilding a project from the
// catalogue's timeline document, reconciling a requested id with the one a
// folder carries, recording the project's ownership, the catalogue's errors
// as application errors, and resolving and identifying project folders.
//
//   auto opened = co_await hydrate_registered_project(repository, id, root);
//   if (!opened) return opened.error();          // repository or layout error
//   if (!*opened) ... load from disk instead ... // no stored timeline

#include <filesystem>
#include <memory>
#include <optional>

#include "persistence/convert/convert_legacy_state.hpp"
#include "persistence/open/new_open_load.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "state/local_project_repository/contract.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::state {
class LocalProjectCatalog;
}

namespace tavik::state::local_project_repository {
class SqliteProjectRepository;
}

namespace tavik::commands::project {

// The project as the catalogue stores it (row, "timeline" document with the
// empty logical key, assets, path bindings) for the folder `root`; nothing
// when the catalogue has no row or no timeline document for it. Repository
// failures are ProjectRepository; the layout detector's and the snapshot's
// errors pass unchanged. Changes nothing on disk or in the catalogue.
runtime::Task<Result<std::optional<OpenedProject>>> hydrate_registered_project(
    std::shared_ptr<state::local_project_repository::SqliteProjectRepository> repository,
    types::project_model::ProjectId project_id, std::filesystem::path root);

// What asset hydration asks of this application: the id of a folder's
// meta.json (parsed as a UUID) and the cached thumbnail of a media file,
// which nothing keeps yet (left empty, so items get none).
HydrationPeers open_hydration_peers();

// ProjectIdentityMismatch {expected: requested, found} when both are given
// and differ; otherwise the requested id, else the found one (maybe none).
Result<std::optional<types::project_model::ProjectId>> resolve_open_identity(
    const std::optional<types::project_model::ProjectId>& requested,
    const std::optional<types::project_model::ProjectId>& found);

// Records `requested` (Personal when none) as the project's ownership while
// the stored one is unknown. A stored ownership that differs stands when
// nothing was requested, and is the repository's conflict when it was.
state::local_project_repository::RepositoryResult<> ensure_open_catalog_ownership(
    state::local_project_repository::ProjectRepository& repository,
    const types::project_model::ProjectId& project_id,
    const std::optional<state::local_project_repository::CatalogProjectOwnership>& requested);

// ProjectRepository with the catalogue's recorded failure text, or "local
// project catalog unavailable" when it recorded none.
TavikError catalog_unavailable_error(const state::LocalProjectCatalog& catalog);

// ProjectRepository with the repository error's display text.
TavikError map_repository_error(const state::local_project_repository::RepositoryError& error);

// `path` with links and relative components resolved; it must exist.
// Io "resolve project path {}: {}".
Result<std::filesystem::path> canonical_existing_path(const std::filesystem::path& path);

// Passes when the folder's meta.json carries `expected`; otherwise
// ProjectIdentityMismatch with the id found, or "missing-or-invalid".
runtime::Task<Result<void>> validate_workspace_identity(std::filesystem::path folder,
                                                        types::project_model::ProjectId expected);

}  // namespace tavik::commands::project
