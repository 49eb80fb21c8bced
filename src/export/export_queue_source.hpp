#pragma once
// Which project a queued export belongs to. An item remembers the project
// it was queued from; it is re-queued or rendered only from the one open
// window that holds that project (when one was recorded) and its sequence.
// Every refusal is the same InvalidExportSettings text, which tells the user
// what to do. Each lock is held only for its own read.

#include <memory>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/project_model/ids.hpp"
#include "utils/uuid.hpp"

namespace tavik::state {
class ProjectSession;
class ProjectSessions;
}  // namespace tavik::state
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::export_queue_source {

inline constexpr std::string_view kUnavailableMessage = "Open the original project before rendering this queued job.";

struct QueueJobSource {
    utils::Uuid sequence_id;
    std::optional<types::project_model::ProjectId> project_id;
};

// The window found for an item.
struct JobWindow {
    std::shared_ptr<state::app::AppState> state;
    std::shared_ptr<state::ProjectSession> session;
};

TavikError unavailable();

runtime::Task<Result<QueueJobSource>> job_source(std::shared_ptr<state::app::AppState> state, utils::Uuid item_id);

// The one open window whose project is the item's recorded one (not compared
// when none was recorded) and holds the item's sequence.
runtime::Task<Result<JobWindow>> resolve(const state::ProjectSessions& sessions, utils::Uuid item_id);

// The project to record for a new item of `sequence_id` queued in `state`;
// for a re-queued job also checks that it is the same job source.
runtime::Task<Result<std::optional<types::project_model::ProjectId>>> source_for_add(
    std::shared_ptr<state::app::AppState> state, utils::Uuid sequence_id, std::optional<utils::Uuid> source_item_id);

// Whether `state` is the right window to render the item now.
runtime::Task<Result<std::optional<types::project_model::ProjectId>>> validate(
    std::shared_ptr<state::app::AppState> state, utils::Uuid item_id);

}  // namespace tavik::commands::export_queue_source
