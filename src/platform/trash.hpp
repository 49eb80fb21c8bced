#pragma once
// The user's Trash (the freedesktop.org Trash, through GIO's g_file_trash):
// a folder or file moved there keeps a `.trashinfo` record of where it came
// from, so the file manager can put it back.

#include <expected>
#include <filesystem>
#include <string>

namespace tavik::platform {

// Moves `path` (not following a final link) to the Trash. GIO's message on
// refusal, for example on a mount without a Trash or a read-only one.
std::expected<void, std::string> move_to_trash(const std::filesystem::path& path);

}  // namespace tavik::platform
