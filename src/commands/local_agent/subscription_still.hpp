#pragma once
// AI-studio stills on the user's ChatGPT subscription. Both commands first
// pin down that the window's open project is the one the page means, so no
// work is done against another project. Generating on the subscription is
// unavailable and says so once that check passes; recovering finds a still
// already stored under the task's name in the project's results folder.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "state/app/project_domain.hpp"

namespace tavik::state {
class ProjectSession;
}

namespace tavik::commands::local_agent {

struct SubscriptionStillWorkspace {
    std::filesystem::path project_root;  // canonical
    std::filesystem::path media_dir;     // <root>/.tavik/ai-studio/media
    std::optional<state::app::ProjectStorageMode> recorded_layout;
};

// Under the session's project lifecycle lock: the open project's canonical
// root must be `expected_root` (already canonical).
runtime::Task<Result<SubscriptionStillWorkspace>> capture_subscription_still_workspace(
    state::ProjectSession& session, std::filesystem::path expected_root);

// The entry file is still a regular file laid out as the session recorded.
Result<void> validate_subscription_still_workspace(const SubscriptionStillWorkspace& workspace);

// <media>/results/<sanitize_segment(task_id)>.png
std::filesystem::path still_file(const std::filesystem::path& media_dir, std::string_view task_id);

runtime::Task<Result<void>> generate_ai_studio_still_on_subscription(
    std::shared_ptr<state::ProjectSession> session, std::string task_id, std::string prompt, std::string size,
    std::optional<std::vector<std::string>> references, std::optional<bool> style_reference,
    std::string expected_project_root);

// The still's path, or nothing when no decodable still is stored.
runtime::Task<Result<std::optional<std::string>>> recover_ai_studio_still_on_subscription(
    std::shared_ptr<state::ProjectSession> session, std::string task_id, std::string expected_project_root);

}  // namespace tavik::commands::local_agent
