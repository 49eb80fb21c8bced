#include "control/command_link.hpp"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>

#include "utils/child_process.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"
#include "utils/user_dirs.hpp"
#include "utils/utf8.hpp"

namespace tavik::control::command_link {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLinkLog = "control";
constexpr std::string_view kNotSetUp = "the tavik command was not set up: ";

bool is_symlink_at(const fs::path& path, std::error_code& error) {
    const fs::file_status status = fs::symlink_status(path, error);
    if (error) return false;
    return fs::is_symlink(status);
}

// Replaces a link (or nothing) at `link` with one to `command`.
std::error_code relink(const fs::path& link, const fs::path& command) {
    std::error_code error;
    if (is_symlink_at(link, error)) {
        fs::remove(link, error);
        if (error) return error;
    }
    error.clear();
    fs::create_symlink(command, link, error);
    return error;
}

bool permission_or_missing(const std::error_code& error) {
    return error == std::errc::permission_denied || error == std::errc::no_such_file_or_directory;
}

std::expected<void, std::string> elevate(const Places& places, const fs::path& command) {
    const std::string step = "mkdir -p " + shell_quote(places.system_link.parent_path().string()) + " && ln -sfn " +
                             shell_quote(command.string()) + " " + shell_quote(places.system_link.string());
    utils::ChildCommand run{places.elevation, {"/bin/sh", "-c", step}, {}};
    utils::ChildLimits limits;
    // The user reads and answers a password prompt meanwhile.
    limits.time_limit = std::chrono::minutes(10);
    limits.stderr_cap = 65536;
    auto ran = utils::run_child(run, limits);
    if (!ran) {
        if (ran.error().kind == utils::ChildFailure::Kind::timed_out) {
            return std::unexpected(std::string(kNotSetUp) + "the password prompt was not answered");
        }
        return std::unexpected(std::string(kNotSetUp) + ran.error().detail);
    }
    const int status = ran->wait_status;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    if (WIFEXITED(status) && WEXITSTATUS(status) == kPromptDismissed) {
        return std::unexpected(std::string(kNotSetUp) + "the password prompt was cancelled");
    }
    const std::string said = utils::lossy_utf8(ran->err);
    std::string text(utils::trim_ascii_space(said));
    if (text.empty()) {
        text = WIFEXITED(status) ? places.elevation.filename().string() + " ended with code " +
                                       std::to_string(WEXITSTATUS(status))
                                 : places.elevation.filename().string() + " was stopped by a signal";
    }
    return std::unexpected(std::string(kNotSetUp) + text);
}

// The user's own folder for the link, made (0755) where missing, when the
// command may not be linked from the system folder.
std::expected<void, std::string> link_for_user_alone(const Places& places, const fs::path& command) {
    if (places.user_link.empty()) {
        return std::unexpected(std::string(kNotSetUp) + command.string() +
                               " is not the administrator's, and there is no home folder to link it in");
    }
    std::error_code error;
    std::vector<fs::path> missing;
    for (fs::path folder = places.user_link.parent_path(); !folder.empty() && !fs::exists(folder, error);
         folder = folder.parent_path()) {
        missing.push_back(folder);
        if (folder == folder.parent_path()) break;
    }
    for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
        if (::mkdir(folder->c_str(), 0755) != 0 && errno != EEXIST) {
            return std::unexpected(std::string(kNotSetUp) + std::error_code(errno, std::generic_category()).message());
        }
    }
    const fs::file_status status = fs::symlink_status(places.user_link, error);
    if (fs::exists(status) && !fs::is_symlink(status)) {
        return std::unexpected(places.user_link.string() + " is another program; Tavik leaves it alone");
    }
    if (const std::error_code linked = relink(places.user_link, command)) {
        return std::unexpected(std::string(kNotSetUp) + linked.message());
    }
    log::info(kLinkLog, "the tavik command is linked in the user's folder: it is not the administrator's",
              {{"link", places.user_link.string()}, {"command", command.string()}});
    return {};
}

}  // namespace

bool owned_by_root_alone(const fs::path& path) {
    if (!path.is_absolute()) return false;
    fs::path at;
    for (const fs::path& part : path.lexically_normal()) {
        at /= part;
        struct stat info{};
        if (::lstat(at.c_str(), &info) != 0) return false;
        if (S_ISLNK(info.st_mode) || info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
    }
    return true;
}

std::optional<fs::path> bundled() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    fs::path command = self.parent_path() / "tavik";
    if (!fs::is_regular_file(command, error)) return std::nullopt;
    return command;
}

Places default_places() {
    Places places;
    places.command = bundled();
    if (auto home = utils::home_dir()) places.user_link = *home / ".local" / "bin" / "tavik";
    places.system_link = "/usr/local/bin/tavik";
    places.elevation = "/usr/bin/pkexec";
    return places;
}

bool links_to(const fs::path& link, const fs::path& target) {
    std::error_code error;
    if (!is_symlink_at(link, error)) return false;
    const fs::path stored = fs::read_symlink(link, error);
    return !error && stored.native() == target.native();
}

std::string shell_quote(std::string_view text) {
    const std::string decoded = utils::lossy_utf8(text);
    std::string quoted = "'";
    for (const char c : decoded) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

std::expected<void, std::string> install(const Places& places) {
    if (!places.command) {
        log::info(kLinkLog, "this Tavik carries no tavik command; nothing to link");
        return {};
    }
    const fs::path& command = *places.command;
    if ((!places.user_link.empty() && links_to(places.user_link, command)) || links_to(places.system_link, command)) {
        return {};
    }

    std::error_code error;
    if (!places.user_link.empty() && fs::is_directory(places.user_link.parent_path(), error)) {
        const bool taken = fs::exists(fs::symlink_status(places.user_link, error)) && !is_symlink_at(places.user_link, error);
        if (!taken && !relink(places.user_link, command)) return {};
    }

    error.clear();
    const fs::file_status status = fs::symlink_status(places.system_link, error);
    if (fs::exists(status) && !fs::is_symlink(status)) {
        return std::unexpected(places.system_link.string() + " is another program; Tavik leaves it alone");
    }
    const std::error_code linked = relink(places.system_link, command);
    if (!linked) return {};
    if (!permission_or_missing(linked)) return std::unexpected(std::string(kNotSetUp) + linked.message());
    if (!places.may_elevate || !places.may_elevate(command)) return link_for_user_alone(places, command);
    return elevate(places, command);
}

std::expected<void, std::string> remove(const Places& places) {
    if (!places.command) return {};
    for (const fs::path& link : {places.user_link, places.system_link}) {
        if (link.empty() || !links_to(link, *places.command)) continue;
        std::error_code error;
        fs::remove(link, error);
        if (error && error != std::errc::permission_denied) {
            return std::unexpected("the tavik command was not removed: " + error.message());
        }
    }
    return {};
}

std::expected<void, std::string> remove_command_for_uninstall() { return remove(default_places()); }

}  // namespace tavik::control::command_link
