#include "commands/recommendation_frame.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "ipc/bind.hpp"
#include "server/client.hpp"
#include "server/server_error.hpp"
#include "server/tasks.hpp"
#include "server/transfer.hpp"
#include "utils/base64.hpp"
#include "utils/unique_fd.hpp"
#include "utils/image_header.hpp"
#include "utils/user_dirs.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::recommendation_frame {

namespace fs = std::filesystem;

namespace {

// Removes the temporary file on every way out of the call.
class TemporaryFile {
public:
    explicit TemporaryFile(fs::path path) : path_(std::move(path)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Made new (never an existing file or a link in its place) and readable by
// this user alone, in the user's own cache folder rather than the shared
// temporary one.
std::expected<void, std::string> write_private(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    utils::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(std::generic_category().message(errno));
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(std::generic_category().message(errno));
        }
        written += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> decode_frame(std::string_view jpeg_base64) {
    if (jpeg_base64.size() > kMaxBase64Length) return std::unexpected(std::string("Recommendation frame exceeds 256 KiB"));
    auto bytes = utils::base64_decode_strict(jpeg_base64);
    if (!bytes) return std::unexpected(std::string("Invalid recommendation frame encoding"));
    if (bytes->size() > kMaxFrameBytes) return std::unexpected(std::string("Recommendation frame too large"));
    const auto size = utils::jpeg_header_size(*bytes);
    if (!size) return std::unexpected(std::string("Invalid JPEG frame"));
    const auto side_ok = [](std::uint32_t side) { return side >= 2 && side <= 512; };
    if (!side_ok(size->width) || !side_ok(size->height)) {
        return std::unexpected(std::string("Recommendation frame dimensions must be 2..512"));
    }
    return std::move(*bytes);
}

runtime::Task<std::expected<std::string, std::string>> gen_upload_recommendation_frame(
    std::shared_ptr<server::TavikServerClient> client, std::string jpeg_base64) {
    auto bytes = decode_frame(jpeg_base64);
    if (!bytes) co_return std::unexpected(std::move(bytes.error()));
    auto folder = utils::cache_dir();
    if (!folder) co_return std::unexpected(folder.error().to_string());
    std::error_code made;
    fs::create_directories(*folder, made);
    if (made) co_return std::unexpected(made.message());
    const TemporaryFile file(*folder / ("tavik-recommendation-" + utils::Uuid::v4().to_string() + ".jpg"));
    if (auto written = write_private(file.path(), *bytes); !written) co_return std::unexpected(std::move(written.error()));
    // The upload names the file by its path as text.
    if (utils::lossy_utf8(file.path().native()) != file.path().native()) {
        co_return std::unexpected(std::string("Invalid temporary path"));
    }
    auto uploaded = co_await server::upload_file(*client, file.path());
    if (!uploaded) co_return std::unexpected(uploaded.error().to_string());
    co_return std::move(uploaded->url);
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "gen_upload_recommendation_frame", &gen_upload_recommendation_frame,
                             ipc::arg::state<server::TavikServerClient>("client"),
                             ipc::arg::json<std::string>("jpegBase64"));
}

}  // namespace tavik::commands::recommendation_frame
