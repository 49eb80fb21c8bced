#include "local_agent/claude_profile.hpp"

#include "state/recent_projects.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::local_agent::claude {

std::expected<std::filesystem::path, std::string> profile_dir(platform::AppHandle* app) {
    auto data = state::recent_projects::instance_data_dir(app);
    if (!data) return std::unexpected(std::move(data.error()));
    auto profile = utils::ensure_private_dir(*data / "claude-code");
    if (!profile) return std::unexpected("Claude Code profile: " + profile.error().to_string());
    return std::move(*profile);
}

}  // namespace tavik::local_agent::claude
