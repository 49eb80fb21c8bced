#pragma once
// The project's Creative Asset pin map, kept for the page as the JSON text
// it sent: read back as it is, replaced whole and atomically, and only in
// the project the page means.

#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::state {
class ProjectSession;
}

namespace tavik::commands::ai_studio {

// The stored text, or none when no project is open or nothing is pinned.
runtime::Task<Result<std::optional<std::string>>> read_ai_studio_creative_pins(
    std::shared_ptr<state::ProjectSession> session, std::string expected_project_root);

// Replaces the pin map with `content` (JSON text of at most 1 MiB).
runtime::Task<Result<void>> write_ai_studio_creative_pins(std::shared_ptr<state::ProjectSession> session,
                                                          std::string content, std::string expected_project_root);

}  // namespace tavik::commands::ai_studio
