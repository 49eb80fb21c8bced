#pragma once
// Which project a media command acts on: the calling window's project id
// and folder, checked against the id the page expected.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/runtime.hpp"

namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::collab_media {

struct Target {
    std::string project_id;  // hyphenated lower-case UUID text
    std::filesystem::path root;
};

// Holds the project's lifecycle lock while it reads, never longer. Fails
// with "no project is open", "project changed before media synchronization
// started" (an expected id that differs byte for byte) or "the open project
// has no workspace folder".
runtime::Task<std::expected<Target, std::string>> resolve_target(state::app::AppState& state,
                                                                 std::optional<std::string> expected_project_id);

inline constexpr std::string_view kProjectChanged = "project changed during media synchronization";

// Whether `state` still has the target's project open in the target's
// folder; fails with kProjectChanged. The caller holds the project's
// lifecycle lock.
runtime::Task<std::expected<void, std::string>> ensure_active_target_while_locked(state::app::AppState& state,
                                                                                  const Target& target);
// The same, taking and releasing the lifecycle lock around it.
runtime::Task<std::expected<void, std::string>> ensure_active_target(state::app::AppState& state,
                                                                     const Target& target);

}  // namespace tavik::commands::collab_media
