#include "utils/user_dirs.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string_view>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace tavik::utils {

namespace fs = std::filesystem;

namespace {

TavikError os_error(int err, std::string text) {
    return TavikError::from_io(std::error_code(err, std::generic_category()), std::move(text));
}

std::string os_message(int err) { return std::generic_category().message(err); }

// A base folder from the environment. Empty and relative values are invalid
// for the XDG variables and are ignored, as if unset.
std::optional<fs::path> xdg_base(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value != '/') return std::nullopt;
    return fs::path(value);
}

Result<fs::path> find_home_dir() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
        return fs::path(home);
    }
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16 * 1024);
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return fs::path(found->pw_dir);
    }
    return std::unexpected(TavikError::io("find the home folder: HOME is unset and the user has no home entry"));
}

Result<fs::path> base_folder(const char* variable, const fs::path& below_home) {
    if (auto base = xdg_base(variable)) return *base;
    auto home = find_home_dir();
    if (!home) return std::unexpected(home.error());
    return *home / below_home;
}

// mkdir -p with mode 0700 for every folder it creates. Answers whether
// `dir` itself was created by this call.
Result<bool> create_dir_0700(const fs::path& dir) {
    if (::mkdir(dir.c_str(), 0700) == 0) return true;
    int err = errno;
    if (err == EEXIST) return false;
    if (err == ENOENT && dir.has_relative_path() && dir.parent_path() != dir) {
        auto parent = create_dir_0700(dir.parent_path());
        if (!parent) return std::unexpected(parent.error());
        if (::mkdir(dir.c_str(), 0700) == 0) return true;
        err = errno;
        if (err == EEXIST) return false;
    }
    return std::unexpected(
        os_error(err, fmt::format("create per-user folder {}: {}", dir.string(), os_message(err))));
}

Result<void> check_private(const fs::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        int err = errno;
        return std::unexpected(
            os_error(err, fmt::format("inspect per-user folder {}: {}", dir.string(), os_message(err))));
    }
    std::string_view why;
    if (S_ISLNK(st.st_mode)) {
        why = "it is a symbolic link";
    } else if (!S_ISDIR(st.st_mode)) {
        why = "it is not a folder";
    } else if (st.st_uid != ::geteuid()) {
        why = "it is owned by another user";
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        why = "it is writable by group or others";
    } else {
        return {};
    }
    return std::unexpected(
        TavikError::io(fmt::format("refusing per-user folder {}: {}", dir.string(), why)));
}

Result<fs::path> app_folder(const char* variable, const fs::path& below_home) {
    auto base = base_folder(variable, below_home);
    if (!base) return std::unexpected(base.error());
    return ensure_private_dir(*base / "tavik");
}

constexpr std::string_view kBlank = " \t";

// The user-dirs.dirs file is a handful of short lines; anything much larger
// is not one.
constexpr std::size_t kMaxUserDirsBytes = 64 * 1024;

}  // namespace

Result<fs::path> home_dir() { return find_home_dir(); }

std::optional<fs::path> parse_user_dirs_entry(std::string_view text, std::string_view key, const fs::path& home) {
    std::optional<fs::path> found;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);

        const auto skip_blank = [&line] {
            const std::size_t at = line.find_first_not_of(kBlank);
            line = at == std::string_view::npos ? std::string_view{} : line.substr(at);
        };
        skip_blank();
        if (!line.starts_with(key)) continue;
        line.remove_prefix(key.size());
        skip_blank();
        if (!line.starts_with('=')) continue;
        line.remove_prefix(1);
        skip_blank();
        if (!line.starts_with('"')) continue;
        line.remove_prefix(1);

        bool below_home = false;
        if (line.starts_with("$HOME") && (line.size() == 5 || line[5] == '/' || line[5] == '"')) {
            below_home = true;
            line.remove_prefix(5);
        } else if (!line.starts_with('/')) {
            continue;
        }
        std::string value;
        bool closed = false;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                value += line[++i];
            } else if (line[i] == '"') {
                closed = true;
                break;
            } else {
                value += line[i];
            }
        }
        if (!closed) continue;
        if (below_home) {
            const std::size_t rest = value.find_first_not_of('/');
            if (rest == std::string::npos) {
                found.reset();
                continue;
            }
            found = home / value.substr(rest);
        } else {
            found = fs::path(value);
        }
    }
    return found;
}

Result<fs::path> videos_dir() {
    auto config = base_folder("XDG_CONFIG_HOME", ".config");
    if (!config) return std::unexpected(config.error());
    const fs::path file = *config / "user-dirs.dirs";
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        int err = errno;
        return std::unexpected(os_error(err, fmt::format("read {}: {}", file.string(), os_error_text(err))));
    }
    std::string text;
    text.resize(kMaxUserDirsBytes + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) {
        return std::unexpected(TavikError::io(fmt::format("read {}: read failed", file.string())));
    }
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxUserDirsBytes) {
        return std::unexpected(
            TavikError::io(fmt::format("read {}: larger than {} bytes", file.string(), kMaxUserDirsBytes)));
    }
    auto home = find_home_dir();
    if (!home) return std::unexpected(home.error());
    if (auto videos = parse_user_dirs_entry(text, "XDG_VIDEOS_DIR", *home)) return *videos;
    return std::unexpected(TavikError::io(fmt::format("{} names no XDG_VIDEOS_DIR", file.string())));
}

Result<fs::path> ensure_private_dir(const fs::path& dir) {
    auto created = create_dir_0700(dir);
    if (!created) return std::unexpected(created.error());
    // mkdir's mode passes through the umask; a freshly made folder gets
    // exactly 0700 whatever the mask was.
    if (*created) ::chmod(dir.c_str(), 0700);
    if (auto safe = check_private(dir); !safe) return std::unexpected(safe.error());
    return dir;
}

Result<fs::path> runtime_dir() {
    if (auto base = xdg_base("XDG_RUNTIME_DIR")) return ensure_private_dir(*base / "tavik");
    // No session runtime folder (a plain ssh login, a container): the user's
    // cache is private too, unlike the shared temporary folder.
    auto cache = cache_dir();
    if (!cache) return std::unexpected(cache.error());
    return ensure_private_dir(*cache / "runtime");
}

Result<fs::path> cache_dir() { return app_folder("XDG_CACHE_HOME", ".cache"); }
Result<fs::path> data_dir() { return app_folder("XDG_DATA_HOME", fs::path(".local") / "share"); }
Result<fs::path> config_dir() { return app_folder("XDG_CONFIG_HOME", ".config"); }

}  // namespace tavik::utils
