#pragma once
// The file-system primitives every move of the trash rests on: a rename
// that never replaces (and never copies across volumes), a replacing rename
// made durable by syncing its folder, and handing a file to the user's
// Trash.

#include <expected>
#include <filesystem>
#include <functional>
#include <system_error>

#include "base/error.hpp"
#include "utils/rename_noreplace.hpp"

namespace tavik::commands::project::trash_platform {

// Fails with EEXIST when the destination exists and with EXDEV across
// volumes; a file system without the exclusive flag fails the move too.
std::expected<void, std::error_code> rename_noreplace(const std::filesystem::path& from,
                                                      const std::filesystem::path& to);

// Replaces the rename above for the trash's moves (empty: the real one),
// so that tests can fail or interrupt a move half way.
using RenameHook = std::function<std::expected<void, std::error_code>(const std::filesystem::path&,
                                                                      const std::filesystem::path&)>;
void set_rename_hook(RenameHook hook);

// Renames `from` onto `to`, replacing it atomically, then syncs the folder
// of `to` so that the rename survives a power loss. Only the rename's error
// is reported; a failed folder sync is logged.
std::expected<void, std::error_code> replace_file(const std::filesystem::path& from,
                                                  const std::filesystem::path& to);

// Moves `path` to the user's Trash (freedesktop Trash through GIO). When the
// Trash refuses but the path is gone anyway, that is success.
Result<void> move_to_os_trash(const std::filesystem::path& path);

}  // namespace tavik::commands::project::trash_platform
