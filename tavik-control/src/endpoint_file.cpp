#include "tavik-control/endpoint_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace tavik::control {

namespace fs = std::filesystem;

namespace {

std::string errno_text(std::string_view what, const fs::path& path, int err) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(err);
}

// The folder is created private to the owner: it holds the token of the
// running server, which another account must not read or swap out.
std::expected<void, std::string> ensure_control_dir(const fs::path& dir) {
    std::error_code error;
    if (fs::is_directory(dir, error)) return {};
    fs::path built;
    for (const auto& part : dir) {
        built /= part;
        if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) {
            return std::unexpected(errno_text("create folder", built, errno));
        }
    }
    if (!fs::is_directory(dir, error)) return std::unexpected("create folder " + dir.string() + ": not a folder");
    return {};
}

// Writes `text` to `name` in `dir` through `name`.partial: mode 0600 from the
// first byte (whatever the umask), data synced before the rename.
std::expected<void, std::string> replace_private_file(const fs::path& dir, std::string_view name,
                                                      std::string_view text) {
    if (auto made = ensure_control_dir(dir); !made) return made;
    const fs::path target = dir / std::string(name);
    const fs::path partial = dir / (std::string(name) + ".partial");
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(errno_text("open", partial, errno));
    // A partial file left by an older run may carry other permissions.
    if (::fchmod(fd, 0600) != 0) {
        const int err = errno;
        ::close(fd);
        return std::unexpected(errno_text("chmod", partial, err));
    }
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return std::unexpected(errno_text("write", partial, err));
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        return std::unexpected(errno_text("sync", partial, err));
    }
    if (::close(fd) != 0) return std::unexpected(errno_text("close", partial, errno));
    if (::rename(partial.c_str(), target.c_str()) != 0) return std::unexpected(errno_text("rename", target, errno));
    return {};
}

enum class ReadOutcome { Read, Missing, Failed };

ReadOutcome read_whole(const fs::path& path, std::string& out, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int err = errno;
        if (err == ENOENT) return ReadOutcome::Missing;
        error = errno_text("read", path, err);
        return ReadOutcome::Failed;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) {
        error = "read " + path.string() + ": read failed";
        return ReadOutcome::Failed;
    }
    out = std::move(buffer).str();
    return ReadOutcome::Read;
}

}  // namespace

std::expected<fs::path, std::string> app_data_dir() {
    std::string id = "tavik";
    if (const char* named = std::getenv("TAVIK_APP_ID"); named != nullptr && *named != '\0') id = named;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data == '/') return fs::path(data) / id;
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
        return fs::path(home) / ".local" / "share" / id;
    }
    return std::unexpected(std::string("no home folder: HOME is not an absolute path"));
}

std::expected<std::string, std::string> endpoint_text(const Endpoint& endpoint) {
    auto text = json::to_pretty_text(endpoint);
    if (!text) return std::unexpected(text.error().to_string());
    return std::move(*text);
}

std::expected<std::string, std::string> preference_text(const Preference& preference) {
    auto text = json::to_pretty_text(preference);
    if (!text) return std::unexpected(text.error().to_string());
    return std::move(*text);
}

std::expected<void, std::string> Endpoint::write(const fs::path& data_dir) const {
    auto text = endpoint_text(*this);
    if (!text) return std::unexpected(text.error());
    return replace_private_file(data_dir, kEndpointFileName, *text);
}

std::expected<void, std::string> Endpoint::remove(const fs::path& data_dir) {
    const fs::path target = data_dir / std::string(kEndpointFileName);
    if (::unlink(target.c_str()) != 0 && errno != ENOENT) return std::unexpected(errno_text("remove", target, errno));
    return {};
}

std::expected<std::optional<Endpoint>, std::string> Endpoint::read(const fs::path& data_dir) {
    std::string text;
    std::string error;
    switch (read_whole(data_dir / std::string(kEndpointFileName), text, error)) {
        case ReadOutcome::Missing: return std::optional<Endpoint>{};
        case ReadOutcome::Failed: return std::unexpected(std::move(error));
        case ReadOutcome::Read: break;
    }
    auto endpoint = json::from_text<Endpoint>(text);
    if (!endpoint) return std::unexpected(endpoint.error().to_string());
    return std::optional<Endpoint>{std::move(*endpoint)};
}

std::expected<void, std::string> write_preference(const Preference& preference, const fs::path& data_dir) {
    auto text = preference_text(preference);
    if (!text) return std::unexpected(text.error());
    return replace_private_file(data_dir, kPreferenceFileName, *text);
}

bool control_enabled(const fs::path& data_dir) {
    std::string text;
    std::string error;
    if (read_whole(data_dir / std::string(kPreferenceFileName), text, error) != ReadOutcome::Read) return false;
    auto preference = json::from_text<Preference>(text);
    return preference && preference->enabled;
}

}  // namespace tavik::control
