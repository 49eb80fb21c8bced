#pragma once
// A project's AI studio space graph: the portable file
// `.tavik/ai-studio/space-graph.json` in the project folder and, for a
// project the local repository knows, its canvas document, which is then the
// authority. A write commits a canvas revision first and brings the file up
// to date second; a marker beside `.tavik/` stands for as long as the two
// may disagree, so that the next write, or the healing before a save, copy
// or close, can finish the job.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "ipc/dispatch.hpp"
#include "runtime/runtime.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state {
class ProjectSession;
}
namespace tavik::state::app {
class AppState;
}
namespace tavik::state::local_project_repository {
class SqliteProjectRepository;
}

namespace tavik::commands::project_ops {

using MediaRefMap = std::map<std::string, std::string>;

struct CanvasRepository {
    std::shared_ptr<state::local_project_repository::SqliteProjectRepository> repository;
    types::project_model::ProjectId project_id;
};

// The repository that holds the window's canvas: none for a project without
// a catalogue id; ProjectRepository when the catalogue cannot be opened.
runtime::Task<Result<std::optional<CanvasRepository>>> canvas_repository(platform::AppHandle& app,
                                                                         state::app::AppState& state);

// The graph's JSON text, or none when there is none. For a registered
// project the canvas document's head, written compactly with sorted keys;
// the first read of a registered project that still has only the file
// copies the file into the repository.
runtime::Task<Result<std::optional<std::string>>> read_ai_studio_space_graph(platform::AppHandle& app,
                                                                             state::app::AppState& state);

struct SpaceGraphWrite {
    std::string content;
    std::string expected_project_root;
    std::optional<nlohmann::json> operation;  // none or null: a plain snapshot update
    std::optional<std::string> commit_id;
    std::optional<std::string> operation_id;
};

// Stores `write.content` as the window's graph under the project's
// lifecycle lock and answers the stored graph's media-reference map.
runtime::Task<Result<MediaRefMap>> write_ai_studio_space_graph(platform::AppHandle& app,
                                                               state::app::AppState& state, SpaceGraphWrite write);

// read_ai_studio_space_graph, write_ai_studio_space_graph.
Result<void> register_space_graph_commands(ipc::CommandDispatcher& dispatcher = ipc::dispatcher());

}  // namespace tavik::commands::project_ops
