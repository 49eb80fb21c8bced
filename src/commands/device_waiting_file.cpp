#include "commands/device_waiting_file.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "error.hpp"
#include "utils/unique_fd.hpp"

namespace tavik::commands::device_waiting_file {

namespace fs = std::filesystem;

namespace {

std::string kept_failure(std::string_view label, int error_number) {
    return "could not keep " + std::string(label) + ": " + os_error_text(error_number);
}

}  // namespace

fs::path temporary_for(const fs::path& path) {
    fs::path tmp = path;
    tmp.replace_extension("json.tmp");
    return tmp;
}

std::expected<std::optional<std::string>, std::string> read_bytes(const fs::path& path, std::string_view label) {
    auto failed = [&](int error_number) {
        return std::unexpected("could not read " + std::string(label) + ": " + os_error_text(error_number));
    };
    const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (raw < 0) {
        if (errno == ENOENT) return std::optional<std::string>();
        return failed(errno);
    }
    const utils::UniqueFd fd(raw);
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed(errno);
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return std::optional<std::string>(std::move(bytes));
}

std::expected<void, std::string> remove_file(const fs::path& path) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
    return std::unexpected(os_error_text(errno));
}

std::expected<void, std::string> replace_file(const fs::path& path, std::string_view bytes, std::string_view label) {
    const fs::path tmp = temporary_for(path);
    // The folder holds the sign-in credentials: nobody else reads these.
    const int raw = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (raw < 0) return std::unexpected(kept_failure(label, errno));
    const utils::UniqueFd fd(raw);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(kept_failure(label, errno));
        }
        done += static_cast<std::size_t>(n);
    }
    // Synced before the rename: after a crash the file holds the old or the
    // new record, never an empty one.
    if (::fsync(fd.get()) != 0) return std::unexpected(kept_failure(label, errno));
    if (::rename(tmp.c_str(), path.c_str()) != 0) return std::unexpected(kept_failure(label, errno));
    return {};
}

}  // namespace tavik::commands::device_waiting_file
