#include "media_embeddings/refinement_setup.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace tavik::media_embeddings::refinement_setup {

namespace fs = std::filesystem;

namespace {
constexpr std::size_t kLongest = 256;
std::atomic<std::uint64_t> ATTEMPT{0};

std::unexpected<EmbeddingError> os_error() {
    return std::unexpected(EmbeddingError::io(std::error_code(errno, std::generic_category())));
}
}  // namespace

bool requested(const fs::path& folder, std::string_view identity) {
    const int fd = ::open((folder / "setup-requested").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string bytes(kLongest + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(got);
    return bytes == identity;
}

Expected<void> remember(const fs::path& folder, std::string_view identity) {
    if (identity.empty() || identity.size() > kLongest) return invalid("Invalid refinement setup identity");
    if (requested(folder, identity)) return {};
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(EmbeddingError::io(ec));
    const fs::path temporary =
        folder / (".setup-" + std::to_string(::getpid()) + "-" + std::to_string(ATTEMPT.fetch_add(1)));
    const fs::path marker = folder / "setup-requested";
    Expected<void> outcome = [&]() -> Expected<void> {
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) return os_error();
        std::string_view left = identity;
        while (!left.empty()) {
            const ssize_t n = ::write(fd, left.data(), left.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                auto e = os_error();
                ::close(fd);
                return e;
            }
            left.remove_prefix(static_cast<std::size_t>(n));
        }
        if (::fsync(fd) != 0) {
            auto e = os_error();
            ::close(fd);
            return e;
        }
        if (::close(fd) != 0) return os_error();
        std::error_code removed;
        fs::remove(marker, removed);
        if (removed) return std::unexpected(EmbeddingError::io(removed));
        if (::rename(temporary.c_str(), marker.c_str()) != 0) return os_error();
        return {};
    }();
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return outcome;
}

}  // namespace tavik::media_embeddings::refinement_setup
