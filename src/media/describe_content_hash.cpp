#include "media/describe_content_hash.hpp"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utils/hash.hpp"
#include "utils/unique_fd.hpp"

namespace tavik::commands::describe_content_hash {

namespace {

TavikError failed(const char* what, int error_number) {
    return TavikError::io(std::string(what) + " failed: " + os_error_text(error_number));
}

}  // namespace

std::expected<std::size_t, int> read_fill(int fd, std::span<std::uint8_t> buffer) {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        const ssize_t n = ::read(fd, buffer.data() + filled, buffer.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    return filled;
}

Result<std::string> content_hash(const std::filesystem::path& path) {
    struct stat facts {};
    if (::stat(path.c_str(), &facts) != 0) return std::unexpected(failed("stat", errno));
    const auto size = static_cast<std::uint64_t>(facts.st_size);
    utils::Sha256 digest;
    digest.update(std::to_string(size));

    const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (raw < 0) return std::unexpected(failed("open", errno));
    const utils::UniqueFd fd(raw);
    std::vector<std::uint8_t> buffer(kSampleBytes);
    auto head = read_fill(fd.get(), buffer);
    if (!head) return std::unexpected(failed("read", head.error()));
    digest.update(std::span<const std::uint8_t>(buffer.data(), *head));
    if (size > kSampleBytes) {
        if (::lseek(fd.get(), static_cast<off_t>(size - kSampleBytes), SEEK_SET) < 0) {
            return std::unexpected(failed("seek", errno));
        }
        auto tail = read_fill(fd.get(), buffer);
        if (!tail) return std::unexpected(failed("read", tail.error()));
        digest.update(std::span<const std::uint8_t>(buffer.data(), *tail));
    }
    return utils::hex(digest.finish());
}

}  // namespace tavik::commands::describe_content_hash
