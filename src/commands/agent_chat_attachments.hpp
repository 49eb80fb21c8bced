#pragma once
// `agent_chat_attachment_snapshot`: the project's own copy of a picture
// attached to a chat message, one per storage key, in
// `.tavik/agent/chat-media/attachments`, made from the local file the user
// attached or downloaded from the history's address.

#include <filesystem>
#include <string>

#include "ipc/dispatch.hpp"

namespace tavik::commands::agent_chat_attachments {

// The snapshot's path for `storage_key` in the project (its folders made,
// each checked to stay inside the project), or the error text.
std::expected<std::filesystem::path, std::string> attachment_path(const std::filesystem::path& project_root,
                                                                  const std::filesystem::path& expected_root,
                                                                  const std::string& storage_key);

// Writes the snapshot from `source` through a temporary next to it, forced
// to disk and renamed; a snapshot already present is kept.
std::expected<std::filesystem::path, std::string> publish_copy(const std::filesystem::path& source,
                                                               const std::filesystem::path& snapshot);

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::agent_chat_attachments
