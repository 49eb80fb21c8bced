#include "commands/project_ops/space_graph.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

#include "persistence/active_root.hpp"
#include "persistence/ai_studio/ai_studio_graph_save.hpp"
#include "persistence/canvas_materialization.hpp"
#include "persistence/open/new_open_support.hpp"
#include "persistence/workspace/workspace_materialization.hpp"
#include "persistence/ai_studio/canvas_changes.hpp"
#include "persistence/ai_studio/canvas_commit.hpp"
#include "ipc/bind.hpp"
#include "server/collab.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/document.hpp"
#include "state/local_project_repository/document_seed.hpp"
#include "state/local_project_repository/history.hpp"
#include "state/project_sessions.hpp"
#include "utils/json/value.hpp"
#include "utils/log.hpp"

namespace tavik::commands::project_ops {

namespace {

namespace fs = std::filesystem;
namespace repo = state::local_project_repository;
namespace canvas = project::canvas_materialization;
using types::project_model::DocumentKind;
using types::project_model::DocumentSnapshot;
using types::project_model::ProjectId;

constexpr std::string_view kSpaceGraphLogTarget = "tavik_app_lib::commands::project_ops";
constexpr std::uint32_t kCanvasSchemaVersion = 3;

// The portable file's text of the window's project; the project is read
// and released before the file is.
runtime::Task<Result<std::optional<std::string>>> read_window_graph(state::app::AppState& state) {
    std::optional<runtime::Task<Result<std::optional<std::string>>>> pending;
    {
        auto project = co_await state.project.project.read();
        pending.emplace(project::read_graph(*project));
    }
    auto text = co_await std::move(*pending);
    co_return text;
}

runtime::Task<std::optional<ProjectId>> window_project_id(state::app::AppState& state) {
    auto id = co_await state.project.project_id.read();
    co_return *id;
}

Result<std::string> compact_text(const nlohmann::json& value) {
    auto text = repo::compact_json(value);
    if (!text) return std::unexpected(project::map_repository_error(text.error()));
    return std::move(*text);
}

runtime::Task<Result<std::optional<DocumentSnapshot>>> load_canvas(const CanvasRepository& canvas) {
    auto load = [repository = canvas.repository, project = canvas.project_id] {
        return repo::load_project_document_by_key(*repository, project, DocumentKind::Canvas, "");
    };
    auto loaded = co_await runtime::spawn_blocking(std::move(load));
    if (!loaded) co_return std::unexpected(project::map_repository_error(loaded.error()));
    co_return std::move(*loaded);
}

// Creates the canvas document from graph text: the parsed value and the
// hash of the exact bytes.
runtime::Task<Result<DocumentSnapshot>> create_canvas(const CanvasRepository& canvas, std::string text) {
    auto value = json::parse_value(text);
    if (!value) co_return std::unexpected(TavikError::serialization(value.error().to_string()));
    auto create = [repository = canvas.repository, project = canvas.project_id, value = std::move(*value),
                   hash = project::workspace_materialization::content_hash(text)] {
        return repo::create_keyed_document(*repository, project, types::project_model::DocumentId::random(),
                                           DocumentKind::Canvas, "", kCanvasSchemaVersion, value, hash);
    };
    auto created = co_await runtime::spawn_blocking(std::move(create));
    if (!created) co_return std::unexpected(project::map_repository_error(created.error()));
    co_return std::move(*created);
}

Result<fs::path> canonical_folder(const fs::path& path) {
    std::error_code ec;
    fs::path resolved = fs::canonical(path, ec);
    if (ec) return std::unexpected(TavikError::io(ec.message()));
    return resolved;
}

struct CanvasCommit {
    types::project_model::RevisionId revision;
    nlohmann::json graph;  // the stored graph as a value, null when it does not parse
    nlohmann::json operation;
    utils::Uuid operation_id;
};

// The page's graph to the project's file: through the application's own
// graph writer when it manages one, otherwise persisted with the window's
// project (its media joining the bin, the media index brought up to date,
// an inline project split) under the graph write lock.
runtime::Task<Result<MediaRefMap>> persist_page_graph(state::app::AppState& state, const fs::path& root,
                                                      std::string text, canvas::PersistGraph persist) {
    if (persist) {
        auto writing = canvas::persist_graph_with_cached_refs(root, std::move(text), std::move(persist));
        auto written = co_await std::move(writing);
        if (!written) co_return std::unexpected(std::move(written.error()));
        co_return MediaRefMap{};
    }
    auto persisting = project::persist_graph_with_cached_refs(state, std::move(text));
    auto refs = co_await std::move(persisting);
    co_return refs;
}

// The revision first, then the portable file; the marker covers the gap.
runtime::Task<Result<MediaRefMap>> commit_canvas_snapshot_and_materialize(state::app::AppState& state,
                                                                          const CanvasRepository& canvas,
                                                                          const fs::path& root,
                                                                          const project::PreparedGraph& prepared,
                                                                          CanvasCommit commit,
                                                                          canvas::PersistGraph persist) {
    const std::string revision_text = commit.revision.to_string();
    if (auto marked = co_await canvas::mark_canvas_materialization_pending(root, canvas.project_id, revision_text,
                                                                           prepared.text);
        !marked) {
        co_return std::unexpected(std::move(marked.error()));
    }
    auto run = [&canvas, &prepared, &commit] {
        return commit_canvas_snapshot(*canvas.repository, canvas.project_id, prepared.text, commit.operation,
                                      commit.revision, commit.operation_id, prepared.assets);
    };
    auto summary = co_await runtime::spawn_blocking(std::move(run));
    if (!summary) {
        // Nothing was accepted, so nothing is pending.
        auto cleared = co_await canvas::clear_canvas_materialization_pending(root);
        (void)cleared;
        co_return std::unexpected(std::move(summary.error()));
    }
    if (!canvas_changes::changes_nothing(*summary)) {
        server::collab::broadcast_ops(canvas.project_id.to_string(), revision_text, *summary, commit.graph);
    }
    auto persisting = persist_page_graph(state, root, prepared.text, std::move(persist));
    if (auto written = co_await std::move(persisting); !written) {
        co_return std::unexpected(canvas::pending_materialization_failure(root, written.error()));
    }
    if (auto cleared = co_await canvas::clear_canvas_materialization_pending(root); !cleared) {
        co_return std::unexpected(canvas::pending_materialization_failure(root, cleared.error()));
    }
    co_return prepared.media_refs;
}

runtime::Task<Result<project::PreparedGraph>> prepare(state::app::AppState& state, std::string content) {
    // Copies, so that no lock is held while the graph is prepared.
    types::ProjectState project;
    {
        auto current = co_await state.project.project.read();
        project = *current;
    }
    std::map<utils::Uuid, types::MediaItem> cache;
    {
        auto current = co_await state.project.media_by_id.read();
        cache = *current;
    }
    auto prepared = co_await project::prepare_graph_persistence(std::move(content), project, cache);
    co_return prepared;
}

runtime::Task<Result<MediaRefMap>> write_under_lifecycle(platform::AppHandle& app, state::app::AppState& state,
                                                         SpaceGraphWrite write) {
    const std::optional<std::string> active = co_await project::media_actions::active_project_root(state);
    if (!active) co_return std::unexpected(TavikError::edit_rejected("no project is open"));
    auto root = canonical_folder(fs::path(*active));
    if (!root) co_return std::unexpected(std::move(root.error()));
    auto expected = canonical_folder(fs::path(write.expected_project_root));
    if (!expected) co_return std::unexpected(std::move(expected.error()));
    if (*root != *expected) {
        co_return std::unexpected(TavikError::edit_rejected("project changed while saving AI Studio workflow"));
    }

    auto canvas = co_await canvas_repository(app, state);
    if (!canvas) co_return std::unexpected(std::move(canvas.error()));
    if (!*canvas) {
        canvas::PersistGraph writer = canvas::managed_persist_graph(app);
        if (!writer) {
            canvas::PersistGraph state_based;
            auto persisting = persist_page_graph(state, *root, std::move(write.content), std::move(state_based));
            auto refs = co_await std::move(persisting);
            co_return refs;
        }
        auto prepared = co_await prepare(state, std::move(write.content));
        if (!prepared) co_return std::unexpected(std::move(prepared.error()));
        auto persisting = persist_page_graph(state, *root, prepared->text, std::move(writer));
        if (auto written = co_await std::move(persisting); !written) {
            co_return std::unexpected(std::move(written.error()));
        }
        co_return std::move(prepared->media_refs);
    }

    auto existing = co_await load_canvas(**canvas);
    if (!existing) co_return std::unexpected(std::move(existing.error()));
    if (!*existing) {
        auto file = co_await read_window_graph(state);
        if (!file) co_return std::unexpected(std::move(file.error()));
        auto created = co_await create_canvas(**canvas, file->value_or("null"));
        if (!created) co_return std::unexpected(std::move(created.error()));
    }
    auto healed = co_await canvas::heal_pending_canvas_with_state((*canvas)->repository, *root, (*canvas)->project_id,
                                                                  canvas::managed_persist_graph(app));
    if (!healed) co_return std::unexpected(std::move(healed.error()));

    auto prepared = co_await prepare(state, std::move(write.content));
    if (!prepared) co_return std::unexpected(std::move(prepared.error()));
    auto revision = parse_or_new_revision_id(write.commit_id);
    if (!revision) co_return std::unexpected(std::move(revision.error()));
    auto graph = json::parse_value(prepared->text);
    nlohmann::json operation = write.operation && !write.operation->is_null()
                                   ? std::move(*write.operation)
                                   : nlohmann::json{{"kind", canvas_changes::kSnapshotUpdated}};
    auto operation_id = parse_or_new_operation_id(write.operation_id);
    if (!operation_id) co_return std::unexpected(std::move(operation_id.error()));

    CanvasCommit commit{*revision, graph ? std::move(*graph) : nlohmann::json(nullptr), std::move(operation),
                        *operation_id};
    auto refs = co_await commit_canvas_snapshot_and_materialize(state, **canvas, *root, *prepared, std::move(commit),
                                                                canvas::managed_persist_graph(app));
    if (!refs) co_return std::unexpected(std::move(refs.error()));
    if (*refs != prepared->media_refs) {
        log::warn(kSpaceGraphLogTarget, "Canvas reconciliation changed between prepare and materialization");
    }
    co_return std::move(*refs);
}

runtime::Task<Result<std::optional<std::string>>> read_command(platform::AppHandle* app,
                                                               std::shared_ptr<state::ProjectSession> session) {
    auto state = session->shared_state();
    auto text = co_await read_ai_studio_space_graph(*app, *state);
    co_return text;
}

runtime::Task<Result<MediaRefMap>> write_command(platform::AppHandle* app,
                                                 std::shared_ptr<state::ProjectSession> session, std::string content,
                                                 std::string expected_project_root,
                                                 std::optional<nlohmann::json> operation,
                                                 std::optional<std::string> commit_id,
                                                 std::optional<std::string> operation_id) {
    auto state = session->shared_state();
    SpaceGraphWrite write{std::move(content), std::move(expected_project_root), std::move(operation),
                          std::move(commit_id), std::move(operation_id)};
    auto refs = co_await write_ai_studio_space_graph(*app, *state, std::move(write));
    co_return refs;
}

}  // namespace

runtime::Task<Result<std::optional<CanvasRepository>>> canvas_repository(platform::AppHandle& app,
                                                                         state::app::AppState& state) {
    const std::optional<ProjectId> project_id = co_await window_project_id(state);
    if (!project_id) co_return std::optional<CanvasRepository>{};
    const state::LocalProjectCatalog catalog = state::LocalProjectCatalog::for_app(app);
    auto repository = catalog.repository();
    if (!repository) co_return std::unexpected(TavikError(error_kind::ProjectRepository{repository.error()}));
    co_return CanvasRepository{std::move(*repository), *project_id};
}

runtime::Task<Result<std::optional<std::string>>> read_ai_studio_space_graph(platform::AppHandle& app,
                                                                             state::app::AppState& state) {
    auto canvas = co_await canvas_repository(app, state);
    if (!canvas) co_return std::unexpected(std::move(canvas.error()));
    if (!*canvas) {
        auto file = co_await read_window_graph(state);
        co_return file;
    }
    auto existing = co_await load_canvas(**canvas);
    if (!existing) co_return std::unexpected(std::move(existing.error()));
    if (*existing) co_return compact_text((*existing)->state);

    auto file = co_await read_window_graph(state);
    if (!file) co_return std::unexpected(std::move(file.error()));
    if (!*file) co_return std::optional<std::string>{};
    auto created = co_await create_canvas(**canvas, std::move(**file));
    if (!created) co_return std::unexpected(std::move(created.error()));
    co_return compact_text(created->state);
}

runtime::Task<Result<MediaRefMap>> write_ai_studio_space_graph(platform::AppHandle& app,
                                                               state::app::AppState& state, SpaceGraphWrite write) {
    auto guard = co_await state.project.lifecycle->lock();
    auto refs = co_await write_under_lifecycle(app, state, std::move(write));
    co_return refs;
}

Result<void> register_space_graph_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto read = ipc::bind_command(dispatcher, "read_ai_studio_space_graph", &read_command,
                                      ipc::arg::app("appHandle"), ipc::arg::session("state"));
        !read) {
        return read;
    }
    return ipc::bind_command(dispatcher, "write_ai_studio_space_graph", &write_command, ipc::arg::app("appHandle"),
                             ipc::arg::session("state"), ipc::arg::json<std::string>("content"),
                             ipc::arg::json<std::string>("expectedProjectRoot"),
                             ipc::arg::optional<nlohmann::json>("operation"),
                             ipc::arg::optional<std::string>("commitId"),
                             ipc::arg::optional<std::string>("operationId"));
}

}  // namespace tavik::commands::project_ops
