#include "utils/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#include "utils/json/detail/utf8.hpp"
#include "utils/unique_fd.hpp"

namespace tavik::utils {

namespace {

ReadFileError failure(ReadFileError::Kind kind, const std::filesystem::path& path, std::errc code,
                      std::uintmax_t max_bytes) {
    return ReadFileError(kind, path, std::make_error_code(code), max_bytes);
}

ReadFileError os_failure(const std::filesystem::path& path, int error_number, std::uintmax_t max_bytes) {
    return ReadFileError(ReadFileError::Kind::Io, path, std::error_code(error_number, std::generic_category()),
                         max_bytes);
}

}  // namespace

std::string ReadFileError::reason() const {
    switch (kind_) {
        case Kind::Io: return os_error_text(code_.value());
        case Kind::NotRegularFile: return "not a regular file";
        case Kind::TooLarge: return "the file is larger than " + std::to_string(max_bytes_) + " bytes";
        case Kind::NotUtf8: return "stream did not contain valid UTF-8";
    }
    return {};
}

std::string ReadFileError::brief_reason() const {
    return kind_ == Kind::Io ? code_.message() : reason();
}

std::string ReadFileError::to_string() const { return "read " + path_.string() + ": " + reason(); }

TavikError ReadFileError::to_tavik_error() const {
    if (kind_ == Kind::Io) return TavikError::from_io(code_, to_string());
    return TavikError::io(to_string());
}

ReadFileResult<std::string> read_file_bytes(const std::filesystem::path& path, std::uintmax_t max_bytes) {
    // Non-blocking so that a FIFO put where a file belongs cannot hold the
    // open; it is refused just below, and a regular file ignores the flag.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return std::unexpected(os_failure(path, errno, max_bytes));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(os_failure(path, errno, max_bytes));
    if (S_ISDIR(info.st_mode)) return std::unexpected(os_failure(path, EISDIR, max_bytes));
    if (!S_ISREG(info.st_mode)) {
        return std::unexpected(failure(ReadFileError::Kind::NotRegularFile, path, std::errc::invalid_argument, max_bytes));
    }
    const auto too_large = [&] {
        return std::unexpected(failure(ReadFileError::Kind::TooLarge, path, std::errc::file_too_large, max_bytes));
    };
    const auto announced = static_cast<std::uintmax_t>(info.st_size);
    if (announced > max_bytes) return too_large();

    // The size fstat gave is a hint only: the file may grow or shrink while
    // it is read, and files of /proc announce 0. Reading goes on to the end
    // of the file, one byte past the bound at most.
    const std::uintmax_t cap =
        max_bytes == std::numeric_limits<std::uintmax_t>::max() ? max_bytes : max_bytes + 1;
    std::string bytes;
    std::size_t filled = 0;
    bytes.resize(static_cast<std::size_t>(announced) + 1);
    for (;;) {
        if (filled == bytes.size()) {
            if (filled > max_bytes) return too_large();
            const std::uintmax_t grown = std::min<std::uintmax_t>(cap, std::max<std::uintmax_t>(filled * 2, 65536));
            bytes.resize(static_cast<std::size_t>(grown));
        }
        const ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_failure(path, errno, max_bytes));
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    if (filled > max_bytes) return too_large();
    bytes.resize(filled);
    return bytes;
}

ReadFileResult<std::string> read_text_file(const std::filesystem::path& path, std::uintmax_t max_bytes) {
    auto bytes = read_file_bytes(path, max_bytes);
    if (bytes && !json::detail::valid_utf8(*bytes)) {
        return std::unexpected(failure(ReadFileError::Kind::NotUtf8, path, std::errc::illegal_byte_sequence, max_bytes));
    }
    return bytes;
}

}  // namespace tavik::utils
