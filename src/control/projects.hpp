#pragma once
// The control endpoint's project listing: the home screen's joined list,
// with the window holding each project and who holds it, newest first.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "control/external_sessions.hpp"
#include "tavik-control/control_error.hpp"
#include "tavik-control/wire.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "state/recent_projects.hpp"

namespace tavik::platform {
class Shell;
}

namespace tavik::control::projects {

// The label of the editor window holding a project, asked by id when there
// is one, else by path.
using WindowHolding = std::function<runtime::Task<std::optional<std::string>>(std::optional<std::string> project_id,
                                                                               std::optional<std::string> path)>;

// "could not read the projects: {}" with the error's message, hint "retry
// tavik projects".
ControlError listing_error(const TavikError& error);

// "2026-01-02T03:04:05.250+00:00": the fraction in 3, 6 or 9 digits, none
// when it is zero.
std::string last_opened_text(const json::UtcDateTime& at);

// Builds the entries of an already joined list, asking `holding` for each
// entry in turn and `sessions` (may be null) who holds the window; sorted by
// `last_opened` text, newest first, stable.
runtime::Task<std::vector<ProjectEntry>> list_entries(std::vector<state::recent_projects::RecentProject> joined,
                                                      WindowHolding holding, const ExternalSessions* sessions);

// The listing for the endpoint: the joined list, each project's window from
// the editor windows' holder search, its holder from the managed registry.
runtime::Task<std::expected<std::vector<ProjectEntry>, ControlError>> list(platform::Shell& shell);

}  // namespace tavik::control::projects
