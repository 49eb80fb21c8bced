#include "local_agent/claude_profile.hpp"

#include "utils/user_dirs.hpp"

namespace tavik::local_agent::claude {

std::expected<std::filesystem::path, std::string> profile_dir() {
    auto data = utils::data_dir();
    if (!data) return std::unexpected(data.error().to_string());
    auto profile = utils::ensure_private_dir(*data / "claude-code");
    if (!profile) return std::unexpected("Claude Code profile: " + profile.error().to_string());
    return std::move(*profile);
}

}  // namespace tavik::local_agent::claude
