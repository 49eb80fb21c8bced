#include "agent/agent_chat_media.hpp"

#include "utils/user_dirs.hpp"

namespace tavik::commands::agent_chat_media {

std::optional<std::filesystem::path> synced_chat_media_root() {
    auto cache = utils::cache_dir();
    if (!cache) return std::nullopt;
    return *cache / SYNCED_CHAT_MEDIA_DIR;
}

}  // namespace tavik::commands::agent_chat_media
