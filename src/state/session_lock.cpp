#include "state/session_lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <system_error>

#include "persistence/dirs.hpp"
#include "utils/json/json.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"
#include "utils/utf8.hpp"

namespace tavik::state::session_lock {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "tavik_app_lib::state::session_lock";

std::uint32_t own_pid() { return static_cast<std::uint32_t>(::getpid()); }

// Held for the write or removal; a busy or failing lock skips the change.
bool take_folder_lock(const fs::path& root, std::optional<commands::project::WorkspaceLifecycleLock>& held) {
    auto attempt = commands::project::try_workspace_lifecycle_lock(root);
    if (!attempt || !*attempt) return false;
    held.emplace(std::move(**attempt));
    return true;
}

std::string path_text(const fs::path& path) { return utils::lossy_utf8(path.native()); }

// The project folder may come from anyone: a `lock` that is a symbolic
// link is refused rather than followed, so opening a project can never
// truncate a file elsewhere, and a FIFO in its place cannot stall the open.
std::error_code write_lock_file(const fs::path& path, std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) return {errno, std::generic_category()};
    std::error_code error;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        error.assign(errno, std::generic_category());
    } else if (!S_ISREG(info.st_mode)) {
        error = std::make_error_code(std::errc::invalid_argument);
    }
    std::size_t done = 0;
    while (!error && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error.assign(errno, std::generic_category());
        } else {
            done += static_cast<std::size_t>(n);
        }
    }
    if (::close(fd) != 0 && !error) error.assign(errno, std::generic_category());
    return error;
}

}  // namespace

fs::path lock_path(const fs::path& root) { return root / ".tavik" / FILE_NAME; }

std::string lock_text(std::uint32_t pid, std::chrono::system_clock::time_point now) {
    std::string time;
    json::detail::append_rfc3339(time, std::chrono::time_point_cast<std::chrono::nanoseconds>(now));
    // The shared formatter ends in "Z"; this file carries the numeric offset.
    if (!time.empty() && time.back() == 'Z') {
        time.pop_back();
        time += "+00:00";
    }
    return "pid=" + std::to_string(pid) + "\nopened_at=" + time + "\n";
}

std::optional<std::uint32_t> lock_pid(std::string_view text) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.starts_with("pid=")) continue;
        std::string_view value = utils::trim_unicode_space(line.substr(4));
        if (value.starts_with('+')) value.remove_prefix(1);
        if (value.empty()) return std::nullopt;
        for (const char c : value) {
            if (c < '0' || c > '9') return std::nullopt;
        }
        std::uint32_t pid = 0;
        const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), pid);
        if (ec != std::errc{} || ptr != value.data() + value.size()) return std::nullopt;
        return pid;
    }
    return std::nullopt;
}

void write_session_lock(const fs::path& root) {
    std::optional<commands::project::WorkspaceLifecycleLock> held;
    if (!take_folder_lock(root, held)) {
        log::warn(kLogTarget, "session lock write skipped during workspace recovery");
        return;
    }
    const fs::path path = lock_path(root);
    std::error_code ec;
    if (!fs::is_directory(path.parent_path(), ec)) return;
    const std::string text = lock_text(own_pid(), std::chrono::system_clock::now());
    if (const std::error_code error = write_lock_file(path, text)) {
        log::warn(kLogTarget, "failed to write session lock " + path_text(path) + ": " + error.message());
    }
}

void remove_session_lock(const fs::path& root) {
    std::optional<commands::project::WorkspaceLifecycleLock> held;
    if (!take_folder_lock(root, held)) {
        log::warn(kLogTarget, "session lock removal skipped during workspace recovery");
        return;
    }
    const fs::path path = lock_path(root);
    std::error_code ec;
    if (!fs::remove(path, ec) && ec && ec != std::errc::no_such_file_or_directory) {
        log::warn(kLogTarget, "failed to remove session lock " + path_text(path) + ": " + ec.message());
    }
}

bool session_lock_left_by_another_process(const fs::path& root) {
    const fs::path path = lock_path(root);
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (status.type() == fs::file_type::not_found) return false;
    if (ec || status.type() != fs::file_type::regular) return true;
    std::ifstream in(path, std::ios::binary);
    if (!in) return true;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || utils::lossy_utf8(text) != text) return true;  // not UTF-8
    const auto pid = lock_pid(text);
    return !pid || *pid != own_pid();
}

}  // namespace tavik::state::session_lock
