#include "server/transfer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "server/client_state.hpp"
#include "server/tasks_codec.hpp"
#include "utils/hash.hpp"
#include "utils/unique_fd.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::server {

namespace {

namespace fs = std::filesystem;

struct FileCloser {
    void operator()(std::FILE* file) const {
        if (file != nullptr) std::fclose(file);
    }
};

std::string os_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// What the body sink of one download keeps: the partial file, the digest
// so far, the byte count and the first bytes (the text of an error answer).
struct DownloadSink {
    int fd = -1;
    std::uint64_t max_bytes = 0;
    std::uint64_t written = 0;
    bool over_limit = false;
    int write_errno = 0;
    std::string head;
    utils::Blake3 hasher;

    bool take(std::string_view bytes) {
        if (bytes.size() > max_bytes - written) {
            over_limit = true;
            return false;
        }
        if (head.size() < 4096) head.append(bytes.substr(0, 4096 - head.size()));
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                write_errno = errno;
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        hasher.update(bytes);
        written += bytes.size();
        return true;
    }
};

}  // namespace

std::expected<void, ServerError> download_media_to_verified_on(const HttpClient& http, const std::string& url,
                                                               const fs::path& destination,
                                                               const std::optional<std::string>& expected_blake3,
                                                               std::uint64_t max_bytes) {
    std::error_code ec;
    if (destination.has_parent_path()) fs::create_directories(destination.parent_path(), ec);
    if (ec) return std::unexpected(ServerError::io("create media folder: " + ec.message()));
    fs::path partial = destination;
    partial += "." + utils::Uuid::v4().to_string() + ".part";
    utils::UniqueFd fd(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd) return std::unexpected(ServerError::io("create " + partial.string() + ": " + os_text(errno)));
    const auto fail = [&partial, &fd](ServerError error) -> std::expected<void, ServerError> {
        fd = utils::UniqueFd();
        std::error_code ignored;
        fs::remove(partial, ignored);
        return std::unexpected(std::move(error));
    };

    auto sink = std::make_shared<DownloadSink>();
    sink->fd = fd.get();
    sink->max_bytes = max_bytes;
    Request request;
    request.method = "GET";
    request.url = url;
    request.timeout = std::chrono::milliseconds(std::chrono::seconds(14400));
    request.body_sink = [sink](std::string_view bytes) { return sink->take(bytes); };
    auto answer = http.send(request);
    if (sink->over_limit) {
        return fail(ServerError::network("downloaded media is larger than the expected " +
                                         std::to_string(max_bytes) + " bytes"));
    }
    if (sink->write_errno != 0) return fail(ServerError::io("write " + partial.string() + ": " + os_text(sink->write_errno)));
    if (!answer) return fail(ServerError::network(answer.error()));
    if (answer->status < 200 || answer->status > 299) {
        return fail(ServerError::bad_status(static_cast<std::uint16_t>(answer->status), sink->head));
    }
    if (::fsync(fd.get()) != 0) return fail(ServerError::io("sync " + partial.string() + ": " + os_text(errno)));
    fd = utils::UniqueFd();
    // Compared as given: the digest is lower-case hex, and an upper-case
    // expectation is a malformed one that never matches.
    if (expected_blake3 && utils::hex(sink->hasher.finish()) != *expected_blake3) {
        return fail(ServerError::network("downloaded media content hash mismatch"));
    }
    fs::rename(partial, destination, ec);
    if (ec) return fail(ServerError::io("install downloaded media: " + ec.message()));
    return {};
}

runtime::Task<std::expected<void, ServerError>> download_media_to_verified(const TavikServerClient& client,
                                                                           std::string url, fs::path destination,
                                                                           std::optional<std::string> expected_blake3,
                                                                           std::uint64_t max_bytes) {
    auto transfer = client.transfer_http();
    if (!transfer) co_return std::unexpected(std::move(transfer.error()));
    std::shared_ptr<const TransferHttp> held = std::move(*transfer);
    auto work = [held, url = std::move(url), destination = std::move(destination),
                 expected = std::move(expected_blake3), max_bytes] {
        return download_media_to_verified_on(held->download_client, url, destination, expected, max_bytes);
    };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

std::string_view upload_content_type(const fs::path& path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 38> types{{
        {"mp4", "video/mp4"},        {"m4v", "video/x-m4v"},       {"mov", "video/quicktime"},
        {"mkv", "video/x-matroska"}, {"avi", "video/x-msvideo"},   {"webm", "video/webm"},
        {"mpg", "video/mpeg"},       {"mpeg", "video/mpeg"},       {"mts", "video/mp2t"},
        {"png", "image/png"},        {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},        {"bmp", "image/bmp"},         {"tif", "image/tiff"},
        {"tiff", "image/tiff"},      {"webp", "image/webp"},       {"heic", "image/heic"},
        {"svg", "image/svg+xml"},    {"wav", "audio/wav"},         {"mp3", "audio/mpeg"},
        {"aac", "audio/aac"},        {"m4a", "audio/mp4"},         {"ogg", "audio/ogg"},
        {"flac", "audio/flac"},      {"opus", "audio/opus"},       {"pdf", "application/pdf"},
        {"json", "application/json"}, {"zip", "application/zip"},  {"txt", "text/plain"},
        {"srt", "application/x-subrip"}, {"vtt", "text/vtt"},      {"csv", "text/csv"},
        {"html", "text/html"},       {"xml", "text/xml"},          {"otio", "application/json"},
        {"ttf", "font/ttf"},         {"otf", "font/otf"},
    }};
    const std::string extension = path.extension().string();
    if (extension.size() <= 1) return "application/octet-stream";
    std::string name = extension.substr(1);
    if (utils::lossy_utf8(name) != name) return "application/octet-stream";
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& [ext, type] : types) {
        if (ext == name) return type;
    }
    return "application/octet-stream";
}

std::expected<FilePart, ServerError> open_file_part(const fs::path& path) {
    std::shared_ptr<std::FILE> file(std::fopen(path.c_str(), "rbe"), FileCloser{});
    if (!file) {
        const std::error_code error(errno, std::generic_category());
        return std::unexpected(ServerError::io("failed to open file " + path.string() + ": " + error.message() +
                                               " (os error " + std::to_string(error.value()) + ")"));
    }
    FilePart part;
    part.field_name = "file";
    part.file = std::move(file);
    if (!path.filename().empty()) part.file_name = utils::lossy_utf8(path.filename().native());
    part.content_type = std::string(upload_content_type(path));
    struct stat info {};
    if (::fstat(::fileno(part.file.get()), &info) == 0 && S_ISREG(info.st_mode)) {
        part.size = static_cast<std::uint64_t>(info.st_size);
    }
    return part;
}

std::expected<std::shared_ptr<const TransferHttp>, ServerError> TavikServerClient::transfer_http() const {
    {
        std::lock_guard lock(shared_->transfer_mutex);
        if (shared_->transfer) return shared_->transfer;
    }
    HttpSettings download = base_builder();
    download.total_timeout = std::chrono::milliseconds(0);
    download.connect_timeout = std::chrono::seconds(10);
    download.read_timeout = std::chrono::seconds(60);
    download.cookies = shared_->cookie_jar;
    auto download_client = HttpClient::create(std::move(download));
    if (!download_client) return std::unexpected(ServerError::http(download_client.error()));
    HttpSettings upload = base_builder();
    upload.total_timeout = std::chrono::milliseconds(0);
    upload.connect_timeout = std::chrono::seconds(10);
    upload.cookies = shared_->cookie_jar;
    auto upload_client = HttpClient::create(std::move(upload));
    if (!upload_client) return std::unexpected(ServerError::http(upload_client.error()));
    auto built = std::make_shared<const TransferHttp>(
        TransferHttp{std::move(*download_client), std::move(*upload_client), std::chrono::seconds(14400)});
    std::lock_guard lock(shared_->transfer_mutex);
    // A concurrent first call may have stored its pair already: keep that.
    if (!shared_->transfer) shared_->transfer = std::move(built);
    return shared_->transfer;
}

runtime::Task<std::expected<UploadResponse, ServerError>> upload_file_once(const TavikServerClient& client,
                                                                           fs::path path) {
    std::string method = "POST";
    std::string route(kUploadPath);
    Request request = co_await client.request_to(std::move(method), std::move(route));
    auto part = open_file_part(path);
    if (!part) co_return std::unexpected(std::move(part.error()));
    auto bearer = co_await client.user_bearer();
    if (!bearer) co_return std::unexpected(std::move(bearer.error()));
    request.bearer = std::move(*bearer);
    request.file_part = std::move(*part);
    request.timeout = kUploadTimeout;
    auto answer = co_await client.send(std::move(request));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    if (answer->status == 401) co_return std::unexpected(ServerError::not_authenticated());
    if (answer->status >= 200 && answer->status <= 299) {
        auto decoded = json::from_text<UploadResponse>(answer->body);
        if (!decoded) co_return std::unexpected(ServerError::decoding());
        co_return std::move(*decoded);
    }
    co_return std::unexpected(server_error_from_status(static_cast<std::uint16_t>(answer->status), answer->body));
}

runtime::Task<std::expected<UploadResponse, ServerError>> upload_file(const TavikServerClient& client,
                                                                      fs::path path) {
    const TavikServerClient* self = &client;
    auto once = [self, path]() { return upload_file_once(*self, path); };
    co_return co_await client.with_auth_retry(std::move(once));
}

runtime::Task<std::expected<UploadResponse, ServerError>> upload_file_keyed(const TavikServerClient& client,
                                                                            fs::path path) {
    co_return co_await upload_file(client, std::move(path));
}

}  // namespace tavik::server
