#pragma once
// Where chat media fetched from the product server are cached: one folder in
// this user's cache, one sub-folder per chat session. The `stream` scheme
// serves files below it to every window.

#include <filesystem>
#include <optional>

namespace tavik::commands::agent_chat_media {

inline constexpr const char* SYNCED_CHAT_MEDIA_DIR = "agent-chat-media";

// <cache folder>/agent-chat-media; nothing when the cache folder cannot be
// resolved. The folder itself need not exist.
std::optional<std::filesystem::path> synced_chat_media_root();

}  // namespace tavik::commands::agent_chat_media
