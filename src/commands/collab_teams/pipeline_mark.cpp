#include "commands/collab_teams/pipeline_mark.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/invoke_bridge.hpp"

namespace tavik::commands::collab_teams {

namespace {

std::string mark_file_failure(const std::string& path, const std::error_code& error) {
    return path + ": " + error.message();
}

struct PipelineMarkFd {
    int fd;
    ~PipelineMarkFd() { ::close(fd); }
};

}  // namespace

std::optional<std::string_view> sniff_image_subtype(std::string_view head) {
    using namespace std::string_view_literals;
    if (head.starts_with("\x89PNG\r\n\x1a\n"sv)) return "png"sv;
    if (head.starts_with("\xFF\xD8\xFF"sv)) return "jpeg"sv;
    if (head.starts_with("GIF87a"sv) || head.starts_with("GIF89a"sv)) return "gif"sv;
    if (head.size() >= 12 && head.starts_with("RIFF"sv) && head.substr(8, 4) == "WEBP"sv) return "webp"sv;
    return std::nullopt;
}

std::expected<std::string, std::string> file_data_uri(const std::string& path) {
    // One open, and the size and kind judged on that descriptor: a name
    // swapped for a FIFO or device after a check by name cannot hang or
    // feed the read. O_NONBLOCK only matters for such a swapped-in FIFO.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected(mark_file_failure(path, std::error_code(errno, std::generic_category())));
    const PipelineMarkFd owned{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return std::unexpected(mark_file_failure(path, std::error_code(errno, std::generic_category())));
    }
    if (!S_ISREG(info.st_mode)) {
        const auto why = S_ISDIR(info.st_mode) ? std::errc::is_a_directory : std::errc::not_supported;
        return std::unexpected(mark_file_failure(path, std::make_error_code(why)));
    }
    if (static_cast<std::uint64_t>(info.st_size) > PIPELINE_MARK_MAX_BYTES) {
        return std::unexpected(std::string("Image is larger than 10 MB"));
    }
    // One byte past the limit tells a file that grew since its size was read.
    std::string bytes(static_cast<std::size_t>(PIPELINE_MARK_MAX_BYTES) + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(mark_file_failure(path, std::error_code(errno, std::generic_category())));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    if (bytes.size() > PIPELINE_MARK_MAX_BYTES) return std::unexpected(std::string("Image is larger than 10 MB"));
    const auto subtype = sniff_image_subtype(bytes);
    if (!subtype) return std::unexpected(std::string("Image must be a PNG, JPEG, WebP or GIF file"));
    return "data:image/" + std::string(*subtype) + ";base64," + platform::bridge::base64_encode(bytes);
}

runtime::Task<std::expected<std::string, std::string>> pipeline_mark_data_uri(std::optional<std::string> path,
                                                                              std::optional<std::string> data_uri) {
    if (data_uri) co_return std::move(*data_uri);
    if (!path) co_return std::unexpected(std::string("No image to set"));
    auto read = [file = std::move(*path)] { return file_data_uri(file); };
    auto made = co_await runtime::spawn_blocking(std::move(read));
    co_return made;
}

}  // namespace tavik::commands::collab_teams
