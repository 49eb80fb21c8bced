#include "persistence/device_waiting_file.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/error.hpp"
#include "utils/read_file.hpp"
#include "utils/unique_fd.hpp"

namespace tavik::commands::device_waiting_file {

namespace fs = std::filesystem;

namespace {

// Waiting edits are kept as JSON records of a few kilobytes each; a file far
// larger than any backlog of them is refused rather than read whole.
constexpr std::uintmax_t kMaxWaitingFileBytes = std::uintmax_t{64} << 20;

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
    auto bytes = utils::read_file_bytes(path, kMaxWaitingFileBytes);
    if (bytes) return std::optional<std::string>(std::move(*bytes));
    // No file yet is nothing waiting.
    if (bytes.error().not_found()) return std::optional<std::string>();
    return std::unexpected("could not read " + std::string(label) + ": " + bytes.error().reason());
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
