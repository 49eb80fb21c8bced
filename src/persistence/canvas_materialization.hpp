#pragma once
// The pending marker of an AI Studio canvas write. A canvas revision is
// accepted by the catalogue first and written to the project folder's
// portable files second; the two steps cannot be one, so a marker file in
// the project root says "a revision may be accepted whose portable files are
// not written yet". It is made before the catalogue commit and removed once
// the files are in place. Save, close, open and export look for it: they
// heal the folder from the catalogue, or refuse to go on, so a folder is
// never used or shared while its portable canvas lags the accepted revision.
//
//   <root>/.tavik-canvas-materialization-pending.json
//   {"schema": 1, "project_id": …, "revision_id": …, "content_hash": …}

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/project_model/ids.hpp"
#include "utils/json/json.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::state::app {
class AppState;
}

namespace tavik::state::local_project_repository {
class SqliteProjectRepository;
}

namespace tavik::commands::project::canvas_materialization {

inline constexpr std::string_view kMarkerFileName = ".tavik-canvas-materialization-pending.json";
inline constexpr std::uint32_t kMarkerSchema = 1;

struct CanvasMaterializationMarker {
    std::uint32_t schema = kMarkerSchema;
    std::string project_id;    // canonical UUID text
    std::string revision_id;   // the canvas revision being written
    std::string content_hash;  // BLAKE3 of the graph bytes, 64 hex digits
    friend bool operator==(const CanvasMaterializationMarker&, const CanvasMaterializationMarker&) = default;
};

std::filesystem::path marker_path(const std::filesystem::path& root);

// Writes the marker for `graph` atomically, replacing an older one.
// Io "write Canvas pending marker: {}".
runtime::Task<Result<void>> mark_canvas_materialization_pending(std::filesystem::path root,
                                                                types::project_model::ProjectId project_id,
                                                                std::string revision_id, std::string graph);

// None without a marker. Io "read Canvas pending marker {}: {}";
// ProjectCorrupted "Canvas pending marker is invalid: {}" / "Canvas pending
// marker schema {} is unsupported".
runtime::Task<Result<std::optional<CanvasMaterializationMarker>>> read_marker(std::filesystem::path root);
Result<std::optional<CanvasMaterializationMarker>> read_marker_blocking(const std::filesystem::path& root);

// A missing marker counts as cleared. Io "clear Canvas pending marker {}: {}".
runtime::Task<Result<void>> clear_canvas_materialization_pending(std::filesystem::path root);

// ProjectIdentityMismatch {expected: the marker's id, found: `project_id`}
// for another project's marker (a copied folder).
Result<void> validate_marker_project(const CanvasMaterializationMarker& marker,
                                     const types::project_model::ProjectId& project_id);

// Io "Canvas revision was accepted in SQLite, but portable Canvas
// materialization is pending for {}: {}" around `error`.
TavikError pending_materialization_failure(const std::filesystem::path& root, const TavikError& error);

// Passes without a marker; a marker is ProjectCorrupted "Canvas portable
// materialization is pending for project {}, but this app-data profile has
// no accepted SQLite revision to heal {}"; a marker that cannot be read is
// its read error. Never changes the folder.
runtime::Task<Result<void>> refuse_unhealed_canvas_open(std::filesystem::path root);
Result<void> refuse_unhealed_canvas_open_blocking(const std::filesystem::path& root);

// The same for the window's open project; passes when it has no folder.
runtime::Task<Result<void>> reject_pending_canvas_export(state::app::AppState& state);

// The writer of a project's portable canvas files from graph bytes. The
// application may manage its own GraphWriter (one that also refreshes
// cached media references; tests manage a failing one); without it, or
// with an empty function, the bytes go to .tavik/ai-studio/space-graph.json
// atomically (write_graph_file).
using PersistGraph = std::function<runtime::Task<Result<void>>(std::filesystem::path root, std::string graph)>;
struct GraphWriter {
    PersistGraph persist;
};

// The managed GraphWriter's function of `app`, empty when it has none.
PersistGraph managed_persist_graph(const platform::AppHandle& app);

// The default writer: graph bytes to .tavik/ai-studio/space-graph.json.
runtime::Task<Result<void>> write_graph_file(std::filesystem::path root, std::string graph);

// Rewrites the portable canvas of `root` from the catalogue's current
// canvas document with `persist` (empty: write_graph_file) and removes the
// marker: true when a marker was healed, false when there was none. The
// marker stays on every failure.
runtime::Task<Result<bool>> heal_pending_canvas_with_state(
    std::shared_ptr<state::local_project_repository::SqliteProjectRepository> repository,
    std::filesystem::path root, types::project_model::ProjectId project_id, PersistGraph persist = {});

// The open's variant, with the identity and catalogue the open resolved.
runtime::Task<Result<bool>> heal_pending_canvas_for_open(
    std::shared_ptr<state::local_project_repository::SqliteProjectRepository> repository,
    std::filesystem::path root, types::project_model::ProjectId project_id);

// Heals the window's open project with the application's catalogue (and
// its GraphWriter) before a save or a close; false when the project has no
// folder or no marker.
runtime::Task<Result<bool>> heal_pending_canvas_for_active_project(platform::AppHandle& app,
                                                                   state::app::AppState& state);

// Writes graph bytes as `root`'s portable canvas with `persist` (empty:
// write_graph_file under the graph write lock, then the graph's read
// override removed).
runtime::Task<Result<void>> persist_graph_with_cached_refs(std::filesystem::path root, std::string graph,
                                                           PersistGraph persist = {});

}  // namespace tavik::commands::project::canvas_materialization

template <>
struct tavik::json::Codec<tavik::commands::project::canvas_materialization::CanvasMaterializationMarker>
    : tavik::json::Record<tavik::commands::project::canvas_materialization::CanvasMaterializationMarker,
                          "CanvasMaterializationMarker"> {
    using T = tavik::commands::project::canvas_materialization::CanvasMaterializationMarker;
    static constexpr auto fields =
        std::tuple{field<"schema">(&T::schema), field<"project_id">(&T::project_id),
                   field<"revision_id">(&T::revision_id), field<"content_hash">(&T::content_hash)};
};

// Compiled once, in canvas_materialization.cpp.
TAVIK_JSON_EXTERN(tavik::commands::project::canvas_materialization::CanvasMaterializationMarker);
