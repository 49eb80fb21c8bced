#pragma once
// Work that only this profile's catalogue holds, kept safe while a project
// folder is opened.
//
// - A canvas revision the catalogue accepted may still wait to be written
//   into the folder (its pending marker says so): the open finishes that
//   write from the catalogue, or refuses, since the folder's stale canvas
//   would otherwise replace the accepted one.
// - When another catalogue saved the folder later, the open takes the
//   folder's timeline; before that, this catalogue's version is copied into a
//   new personal project beside the folder ("This computer · <folder>"),
//   unless it is the same work. The copy's id is derived from the work, so
//   opening twice finds the first copy instead of making a second one.
//
//   auto kept = co_await preserve_local_work(repo, root, id, folder_project);
//   …install the folder's version…
//   if (*kept) local_work::emit_preserved_work(app, state, **kept);

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "state/local_project_repository/repository_error.hpp"
#include "types/project_model/ids.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}
namespace tavik::state::local_project_repository {
class SqliteProjectRepository;
}
namespace tavik::types {
struct MediaItem;
struct ProjectState;
}  // namespace tavik::types

namespace tavik::commands::project {

struct OpenedProject;

namespace local_work {

inline constexpr std::string_view kPreservedEvent = "workspace://local-work-preserved";

// The copy that holds this catalogue's version: its catalogue id and name.
// Also the event's payload.
struct PreservedWork {
    types::project_model::ProjectId project_id;
    std::string name;

    friend bool operator==(const PreservedWork&, const PreservedWork&) = default;
};

// The media list as it is worth keeping: cache pointers and offline marks
// cleared, ordered by id.
std::vector<types::MediaItem> durable_media(const std::vector<types::MediaItem>& items);

// The same sequences, active sequence, settings, bins and durable media; the
// project information (name, file, times) is not work.
bool same_work(const types::ProjectState& a, const types::ProjectState& b);

// The first 16 bytes of BLAKE3 over the compact JSON array
// [timeline document id, state], marked as a version-4 RFC 4122 UUID.
Result<types::project_model::ProjectId> preservation_id(const types::project_model::DocumentId& timeline_document,
                                                        const types::ProjectState& state);

// ProjectRepository with the repository's text.
TavikError repository_error(const state::local_project_repository::RepositoryError& error);

// What the catalogue registers under a preservation id: the copy, nothing,
// or a registration whose folder is gone (missing or not a folder).
struct CopyLookup {
    std::optional<PreservedWork> work;
    bool folder_gone = false;
};
Result<CopyLookup> look_up_copy(state::local_project_repository::SqliteProjectRepository& repository,
                                const types::project_model::ProjectId& id);

// The copy registered under `id`: none when the id is not registered; Io
// "The preserved project's folder is unavailable" when it is registered but
// its folder is gone. (The preservation step itself drops such a stale
// registration and copies again.)
Result<std::optional<PreservedWork>> existing_copy(state::local_project_repository::SqliteProjectRepository& repository,
                                                   const types::project_model::ProjectId& id);

// "{folder name} ({local time as %Y-%m-%d %H.%M})".
std::string copy_folder_name(const std::filesystem::path& root, std::chrono::system_clock::time_point now);
// "This computer · {folder}", or the Korean label for a "ko" page.
std::string copy_display_name(std::string_view locale, std::string_view folder_name);

// Creates the parent folders, then writes atomically.
runtime::Task<Result<void>> write_file(std::filesystem::path path, std::string bytes);

// Makes the copy: a new folder beside `root`, the media inside the project
// copied into it (missing files become offline items), the project files and
// meta.json under `preservation_id`, the media bin names, registered as a
// personal project and stamped as this catalogue's.
runtime::Task<Result<PreservedWork>> create_copy(types::ProjectState state,
                                                 state::local_project_repository::SqliteProjectRepository& repository,
                                                 std::filesystem::path root,
                                                 types::project_model::ProjectId preservation_id);

// Sends "workspace://local-work-preserved" to every window that shows
// `state`; a failed send is ignored.
void emit_preserved_work(platform::AppHandle& app, const state::app::AppState& state, const PreservedWork& record);

}  // namespace local_work

// Steps after the catalogue version is rebuilt: the catalogue's settings
// applied to it, the comparison with the folder's version, and the existing
// or new copy. None when there is nothing to keep.
runtime::Task<Result<std::optional<local_work::PreservedWork>>> preserve_catalog_version(
    std::shared_ptr<state::local_project_repository::SqliteProjectRepository> repository, std::filesystem::path root,
    types::project_model::ProjectId identity, types::ProjectState catalog_version,
    const types::ProjectState& folder_document);

// Rebuilds this catalogue's version of the project and keeps it when the
// folder's version differs. Runs under the open's locks and takes none.
runtime::Task<Result<std::optional<local_work::PreservedWork>>> preserve_local_work(
    std::shared_ptr<state::local_project_repository::SqliteProjectRepository> repository, std::filesystem::path root,
    types::project_model::ProjectId identity, const types::ProjectState& folder_document);

// The pending-canvas step of an open: without a marker, nothing; with one,
// the catalogue's accepted canvas is written into the folder when the open
// has a hydrated project and an identity, otherwise the open is refused.
// The heal writes into the hydrated project's folder with the open's
// catalogue (`repository`, which may be null without a hydrated project).
runtime::Task<Result<void>> heal_or_refuse_pending_canvas_for_open(
    std::filesystem::path root, const OpenedProject* hydrated,
    std::optional<types::project_model::ProjectId> identity,
    std::shared_ptr<state::local_project_repository::SqliteProjectRepository> repository);

}  // namespace tavik::commands::project

template <>
struct tavik::json::Codec<tavik::commands::project::local_work::PreservedWork>
    : tavik::json::Record<tavik::commands::project::local_work::PreservedWork, "PreservedWork"> {
    using T = tavik::commands::project::local_work::PreservedWork;
    static constexpr auto fields = std::tuple{field<"project_id">(&T::project_id), field<"name">(&T::name)};
};

// Compiled once, in preserve_local_work.cpp.
TAVIK_JSON_EXTERN(tavik::commands::project::local_work::PreservedWork);
