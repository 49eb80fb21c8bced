#pragma once
// The `tavik` command beside the application's own program, linked into the
// user's command path: "~/.local/bin/tavik" when that folder exists, else
// "/usr/local/bin/tavik", for which the system's elevation program (polkit's
// pkexec, which shows its own password prompt) runs the link step. Links
// that point elsewhere are replaced by installing and left alone by
// removing; files that are not links are never touched. The elevation is
// asked for only when the command file and every folder above it are
// root's and writable by no one else: the system link is run by every user
// (and by root through sudo), so a command this user can replace goes into
// "~/.local/bin" instead, made when missing.
//
// Blocking: run on the blocking pool.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::control::command_link {

// exit code of pkexec when the user dismissed its prompt
inline constexpr int kPromptDismissed = 126;

// The path holds no symbolic link, and it and every folder above it are
// owned by root and writable by neither group nor others.
bool owned_by_root_alone(const std::filesystem::path& path);

struct Places {
    // The command file to link to; none for a build without it.
    std::optional<std::filesystem::path> command;
    // Used when its folder exists, or (its folders made) when the command may
    // not be elevated; no elevation is ever asked for it.
    std::filesystem::path user_link;
    std::filesystem::path system_link;
    // Runs "/bin/sh -c <step>" as the administrator.
    std::filesystem::path elevation;
    // Whether the command file may be linked from the system folder through
    // the elevation program.
    std::function<bool(const std::filesystem::path&)> may_elevate = owned_by_root_alone;
};

// The command file "tavik" beside the running program, when it is a regular
// file.
std::optional<std::filesystem::path> bundled();
// bundled(), $HOME/.local/bin/tavik (none without a home), /usr/local/bin/tavik
// and /usr/bin/pkexec.
Places default_places();

// A symbolic link whose stored target is `target`, compared as text.
bool links_to(const std::filesystem::path& link, const std::filesystem::path& target);
// Between single quotes, each single quote written '\''; invalid UTF-8
// replaced.
std::string shell_quote(std::string_view text);

std::expected<void, std::string> install(const Places& places);
std::expected<void, std::string> remove(const Places& places);

// The uninstaller's entry: `remove` of the default places.
std::expected<void, std::string> remove_command_for_uninstall();

}  // namespace tavik::control::command_link
