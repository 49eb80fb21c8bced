#pragma once
// Which timeline edits this device still owes the server. `saved_intents`
// reads them from the local catalogue's operation log of the project's
// timeline document: the edits logged after a local revision, in log order,
// each id once, and none from before the last installation of a server
// timeline (an install supersedes what was logged before it).
// `initial_edits` serves a device without an agreed base: the local
// sequences the server lacks become "Create" edits after the server's own.
//
//   auto saved = saved_intents(app, project, head ? head->local_revision : 0);

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "state/timeline_action.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state {
class LocalProjectCatalog;
}

namespace tavik::commands::project::project_sync_timeline_pending {

struct Saved {
    std::vector<state::TimelineEdit> edits;
    std::uint64_t revision = 0;  // the head revision of the local timeline document
};

// Synchronous: it reads the catalogue on the calling thread.
std::expected<Saved, std::string> saved_intents(platform::AppHandle& app, const types::project_model::ProjectId& project,
                                                std::uint64_t after_revision);
std::expected<Saved, std::string> saved_intents(const state::LocalProjectCatalog& catalog,
                                                const types::project_model::ProjectId& project,
                                                std::uint64_t after_revision);

// The walk over logged operation payloads (null payloads skipped), in order.
std::expected<std::vector<state::TimelineEdit>, std::string> collect_saved_edits(
    const std::vector<nlohmann::json>& payloads);

// `local` and `remote` are portable timeline documents. "conflict" when the
// server holds a local sequence with other content.
std::expected<std::vector<state::TimelineEdit>, std::string> initial_edits(const nlohmann::json& local,
                                                                           const nlohmann::json& remote);

}  // namespace tavik::commands::project::project_sync_timeline_pending
