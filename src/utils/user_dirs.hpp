#pragma once
// The per-user folders of the application. Everything that other users must
// not see or swap out (locks, sockets, caches, data, configuration) lives in
// one of these, never in the shared temporary folder.
//
// Each function answers the folder, creating it (and any missing parent) with
// mode 0700 on first use. An existing folder is used only when it is a real
// folder (not a symbolic link), owned by this user and not writable by group
// or others; anything else is refused with an `Io` error, because a folder
// another user can write to or redirect is where shared-folder attacks start.

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.hpp"

namespace tavik::utils {

// $XDG_RUNTIME_DIR/tavik; without a runtime folder, <cache_dir()>/runtime.
// Locks and sockets go here.
Result<std::filesystem::path> runtime_dir();
// $XDG_CACHE_HOME/tavik, else ~/.cache/tavik.
Result<std::filesystem::path> cache_dir();
// $XDG_DATA_HOME/tavik, else ~/.local/share/tavik.
Result<std::filesystem::path> data_dir();
// $XDG_CONFIG_HOME/tavik, else ~/.config/tavik.
Result<std::filesystem::path> config_dir();

// Creates `dir` with mode 0700 (missing parents too), or checks that the
// existing folder is safe to use as described above. For private subfolders
// of the folders above.
Result<std::filesystem::path> ensure_private_dir(const std::filesystem::path& dir);

// The home folder: $HOME when it is an absolute path, else the user's
// password entry.
Result<std::filesystem::path> home_dir();

// The user's videos folder as XDG_VIDEOS_DIR of user-dirs.dirs in the
// configuration base ($XDG_CONFIG_HOME, else ~/.config) names it. Neither
// created nor checked: it is the user's own folder, not ours. An `Io` error
// when the file cannot be read or names no videos folder.
Result<std::filesystem::path> videos_dir();

// The folder that the last well-formed `key="value"` line of a user-dirs.dirs
// text names. Values are quoted and either "$HOME/…" (below `home`) or
// absolute; backslash escapes the next character; `#` starts a comment line;
// anything else is skipped, as xdg-user-dirs does. A value that is the home
// folder itself ("$HOME" or "$HOME/") marks the folder as disabled and
// answers nothing.
std::optional<std::filesystem::path> parse_user_dirs_entry(std::string_view text, std::string_view key,
                                                           const std::filesystem::path& home);

}  // namespace tavik::utils
