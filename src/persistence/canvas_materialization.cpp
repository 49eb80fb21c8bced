#include "persistence/canvas_materialization.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "persistence/active_root.hpp"
#include "persistence/ai_studio/ai_studio_graph_overrides.hpp"
#include "persistence/ai_studio/ai_studio_refs.hpp"
#include "persistence/open/new_open_support.hpp"
#include "persistence/project_support.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/history.hpp"
#include "state/local_project_repository/mod.hpp"
#include "utils/atomic_write.hpp"
#include "utils/hash.hpp"
#include "utils/json/value.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project::canvas_materialization {

namespace {

namespace fs = std::filesystem;
using types::project_model::DocumentKind;
using types::project_model::ProjectId;

constexpr std::string_view kLogTarget = "canvas_materialization";
// A marker is four short members; anything much larger is not one.
constexpr std::uintmax_t kMarkerMaxBytes = 64 * 1024;

TavikError no_revision_to_heal(std::string_view project_id, const fs::path& root) {
    return corrupted(fmt::format(
        "Canvas portable materialization is pending for project {}, but this app-data profile has no accepted "
        "SQLite revision to heal {}",
        project_id, display(root)));
}

}  // namespace

runtime::Task<Result<void>> write_graph_file(fs::path root, std::string graph) {
    const fs::path target = root / ".tavik" / "ai-studio" / "space-graph.json";
    auto written = co_await utils::write_bytes_atomic(target, std::move(graph));
    if (!written) co_return std::unexpected(written.error().to_tavik_error());
    co_return Result<void>{};
}

PersistGraph managed_persist_graph(const platform::AppHandle& app) {
    const auto writer = app.managed().get<GraphWriter>();
    return writer ? writer->persist : PersistGraph{};
}

runtime::Task<Result<void>> persist_graph_with_cached_refs(fs::path root, std::string graph, PersistGraph persist) {
    if (persist) co_return co_await persist(std::move(root), std::move(graph));
    // Every write of a project's graph waits for the others; once the file
    // holds the new text no repaired graph may stand in for it.
    auto guard = co_await lock_graph_writes();
    const fs::path graph_path = graph_path_for_root(root);
    auto written = co_await write_graph_file(std::move(root), std::move(graph));
    if (!written) co_return written;
    co_await remove_graph_read_override(graph_path);
    co_return Result<void>{};
}

fs::path marker_path(const fs::path& root) { return root / kMarkerFileName; }

runtime::Task<Result<void>> mark_canvas_materialization_pending(fs::path root, ProjectId project_id,
                                                                std::string revision_id, std::string graph) {
    CanvasMaterializationMarker marker;
    marker.project_id = project_id.to_string();
    marker.revision_id = std::move(revision_id);
    marker.content_hash = utils::blake3_hex(graph);
    auto text = json::to_pretty_text(marker);
    if (!text) co_return std::unexpected(TavikError::serialization(text.error().to_string()));
    const fs::path target = marker_path(root);
    auto written = co_await utils::write_bytes_atomic(target, std::move(*text));
    if (!written) {
        co_return std::unexpected(TavikError::io(fmt::format("write Canvas pending marker: {}", written.error().to_string())));
    }
    co_return Result<void>{};
}

Result<std::optional<CanvasMaterializationMarker>> read_marker_blocking(const fs::path& root) {
    const fs::path path = marker_path(root);
    auto read_failure = [&](const std::string& reason) {
        return TavikError::io(fmt::format("read Canvas pending marker {}: {}", display(path), reason));
    };
    std::error_code ec;
    if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) {
        return std::optional<CanvasMaterializationMarker>{};
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(read_failure(os_error_text(errno != 0 ? errno : EIO)));
    std::string text;
    char buffer[4096];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (text.size() > kMarkerMaxBytes) {
            return std::unexpected(read_failure(fmt::format("file is larger than {} bytes", kMarkerMaxBytes)));
        }
    }
    if (in.bad()) return std::unexpected(read_failure(os_error_text(EIO)));
    auto marker = json::from_text<CanvasMaterializationMarker>(text);
    if (!marker) {
        return std::unexpected(corrupted(fmt::format("Canvas pending marker is invalid: {}", marker.error().to_string())));
    }
    if (marker->schema != kMarkerSchema) {
        return std::unexpected(corrupted(fmt::format("Canvas pending marker schema {} is unsupported", marker->schema)));
    }
    return std::optional<CanvasMaterializationMarker>(std::move(*marker));
}

runtime::Task<Result<std::optional<CanvasMaterializationMarker>>> read_marker(fs::path root) {
    auto read = [root = std::move(root)] { return read_marker_blocking(root); };
    co_return co_await runtime::spawn_blocking(std::move(read));
}

runtime::Task<Result<void>> clear_canvas_materialization_pending(fs::path root) {
    auto clear = [root = std::move(root)]() -> Result<void> {
        const fs::path path = marker_path(root);
        std::error_code ec;
        fs::remove(path, ec);
        if (ec && ec != std::errc::no_such_file_or_directory) {
            return std::unexpected(TavikError::io(
                fmt::format("clear Canvas pending marker {}: {}", display(path), os_error_text(ec.value()))));
        }
        return {};
    };
    co_return co_await runtime::spawn_blocking(std::move(clear));
}

Result<void> validate_marker_project(const CanvasMaterializationMarker& marker, const ProjectId& project_id) {
    // The marker's id compares in canonical form, whatever case it was written in.
    auto stored = ProjectId::parse(marker.project_id);
    if (stored && *stored == project_id) return {};
    return std::unexpected(TavikError(error_kind::ProjectIdentityMismatch{
        stored ? stored->to_string() : marker.project_id, project_id.to_string()}));
}

TavikError pending_materialization_failure(const fs::path& root, const TavikError& error) {
    return TavikError::io(fmt::format(
        "Canvas revision was accepted in SQLite, but portable Canvas materialization is pending for {}: {}",
        display(root), error.to_string()));
}

Result<void> refuse_unhealed_canvas_open_blocking(const fs::path& root) {
    auto marker = read_marker_blocking(root);
    if (!marker) return std::unexpected(std::move(marker.error()));
    if (!*marker) return {};
    return std::unexpected(no_revision_to_heal((*marker)->project_id, root));
}

runtime::Task<Result<void>> refuse_unhealed_canvas_open(fs::path root) {
    auto refuse = [root = std::move(root)] { return refuse_unhealed_canvas_open_blocking(root); };
    co_return co_await runtime::spawn_blocking(std::move(refuse));
}

runtime::Task<Result<void>> reject_pending_canvas_export(state::app::AppState& state) {
    const std::optional<std::string> root = co_await media_actions::active_project_root(state);
    if (!root) co_return Result<void>{};
    const fs::path folder(*root);
    co_return co_await refuse_unhealed_canvas_open(folder);
}

runtime::Task<Result<bool>> heal_pending_canvas_with_state(
    std::shared_ptr<state::local_project_repository::SqliteProjectRepository> repository, fs::path root,
    ProjectId project_id, PersistGraph persist) {
    auto marker = co_await read_marker(root);
    if (!marker) co_return std::unexpected(std::move(marker.error()));
    if (!*marker) co_return false;
    if (auto same = validate_marker_project(**marker, project_id); !same) {
        co_return std::unexpected(std::move(same.error()));
    }
    auto load = [repository, project_id] {
        return state::local_project_repository::load_project_document_by_key(*repository, project_id,
                                                                             DocumentKind::Canvas, "");
    };
    auto document = co_await runtime::spawn_blocking(std::move(load));
    if (!document) co_return std::unexpected(map_repository_error(document.error()));
    if (!*document) co_return std::unexpected(no_revision_to_heal(project_id.to_string(), root));
    auto bytes = json::to_text((*document)->state);
    if (!bytes) co_return std::unexpected(TavikError::serialization(bytes.error().to_string()));
    if (auto persisted = co_await persist_graph_with_cached_refs(root, std::move(*bytes), std::move(persist));
        !persisted) {
        co_return std::unexpected(std::move(persisted.error()));
    }
    if (auto cleared = co_await clear_canvas_materialization_pending(root); !cleared) {
        co_return std::unexpected(std::move(cleared.error()));
    }
    log::info(kLogTarget, "healed pending Canvas portable materialization",
              {{"project_id", project_id.to_string()},
               {"revision", std::to_string((*document)->revision.value)}});
    co_return true;
}

runtime::Task<Result<bool>> heal_pending_canvas_for_open(
    std::shared_ptr<state::local_project_repository::SqliteProjectRepository> repository, fs::path root,
    ProjectId project_id) {
    co_return co_await heal_pending_canvas_with_state(std::move(repository), std::move(root), project_id);
}

runtime::Task<Result<bool>> heal_pending_canvas_for_active_project(platform::AppHandle& app,
                                                                   state::app::AppState& state) {
    std::optional<ProjectId> project_id;
    {
        auto id = co_await state.project.project_id.read();
        project_id = *id;
    }
    const std::optional<std::string> root = co_await media_actions::active_project_root(state);
    if (!root) co_return false;
    std::error_code ec;
    const fs::path folder(*root);
    if (!fs::exists(fs::symlink_status(marker_path(folder), ec)) || ec) co_return false;
    if (!project_id) {
        co_return std::unexpected(corrupted("Canvas portable materialization is pending without an active project identity"));
    }
    const state::LocalProjectCatalog catalog = state::LocalProjectCatalog::for_app(app);
    auto repository = catalog.repository();
    if (!repository) co_return std::unexpected(catalog_unavailable_error(catalog));
    co_return co_await heal_pending_canvas_with_state(std::move(*repository), folder, *project_id,
                                                      managed_persist_graph(app));
}

}  // namespace tavik::commands::project::canvas_materialization

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::project::canvas_materialization::CanvasMaterializationMarker);
