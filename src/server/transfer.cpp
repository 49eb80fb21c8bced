#include "server/transfer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>
#include <utility>

#include "server/client_state.hpp"
#include "server/os_text.hpp"
#include "server/tasks_codec.hpp"
#include "utils/hash.hpp"
#include "utils/unique_fd.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"
#include "utils/writeback.hpp"

namespace tavik::server {

namespace {

namespace fs = std::filesystem;

struct FileCloser {
    void operator()(std::FILE* file) const {
        if (file != nullptr) std::fclose(file);
    }
};

// Writes a download's chunks to its partial file on a thread of its own, so
// that receiving and hashing the next bytes overlap with copying the last
// ones to disk. Two buffers take turns: the sink fills one while the thread
// writes the other.
class PartialWriter {
public:
    static constexpr std::size_t kBufferBytes = 4u << 20;

    explicit PartialWriter(int fd) : fd_(fd), thread_([this] { run(); }) { filling_.reserve(kBufferBytes); }
    PartialWriter(const PartialWriter&) = delete;
    PartialWriter& operator=(const PartialWriter&) = delete;
    ~PartialWriter() { (void)finish(); }

    // Takes `bytes`; false once a write has failed (see error()).
    bool add(std::string_view bytes) {
        filling_.insert(filling_.end(), bytes.begin(), bytes.end());
        return filling_.size() < kBufferBytes || hand_over();
    }
    // Writes what is left and stops the thread; answers the first write
    // error, 0 when every byte was written.
    int finish() {
        if (thread_.joinable()) {
            if (!filling_.empty()) (void)hand_over();
            {
                std::unique_lock lock(mutex_);
                idle_.wait(lock, [this] { return !busy_; });
                stop_ = true;
            }
            work_.notify_one();
            thread_.join();
        }
        return error_;
    }
    int error() const {
        std::lock_guard lock(mutex_);
        return error_;
    }

private:
    bool hand_over() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return !busy_; });
        if (error_ != 0) return false;
        std::swap(writing_, filling_);
        filling_.clear();
        busy_ = true;
        lock.unlock();
        work_.notify_one();
        return true;
    }

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            work_.wait(lock, [this] { return busy_ || stop_; });
            if (!busy_) return;
            lock.unlock();
            const int failed = write_all();
            lock.lock();
            if (failed != 0 && error_ == 0) error_ = failed;
            busy_ = false;
            idle_.notify_all();
        }
    }

    int write_all() {
        std::size_t done = 0;
        while (done < writing_.size()) {
            const ssize_t n = ::write(fd_, writing_.data() + done, writing_.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return n == 0 ? EIO : errno;
            done += static_cast<std::size_t>(n);
        }
        written_ += writing_.size();
        writeback_.wrote(fd_, written_);
        return 0;
    }

    const int fd_;
    std::vector<char> filling_;  // the sink's side
    std::vector<char> writing_;  // the thread's side while busy_
    std::uint64_t written_ = 0;  // the thread's own
    utils::Writeback writeback_;
    mutable std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable idle_;
    bool busy_ = false;
    bool stop_ = false;
    int error_ = 0;
    std::thread thread_;  // last: starts once everything above exists
};

// What the body sink of one verified download keeps. The partial file is
// made only when the first byte of a successful answer arrives (or, for an
// empty body, after the answer ended), so an error answer never leaves one.
struct DownloadSink {
    fs::path partial;
    utils::UniqueFd fd;
    std::unique_ptr<PartialWriter> writer;
    bool created = false;
    int create_errno = 0;
    long status = 0;
    bool success = false;
    std::uint64_t max_bytes = 0;
    std::uint64_t written = 0;
    bool over_limit = false;
    int write_errno = 0;
    std::string error_text;  // the body of an error answer, for BadStatus
    const DownloadProgress* progress = nullptr;
    utils::Blake3 hasher;

    static constexpr std::size_t kErrorTextLimit = 64 * 1024;

    bool create() {
        // Exclusive and private: never an existing file or a link someone
        // left in the folder.
        fd = utils::UniqueFd(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd) {
            create_errno = errno;
            return false;
        }
        created = true;
        writer = std::make_unique<PartialWriter>(fd.get());
        return true;
    }

    bool take(std::string_view bytes) {
        if (!success) {
            if (error_text.size() >= kErrorTextLimit) return false;
            error_text.append(bytes.substr(0, kErrorTextLimit - error_text.size()));
            return true;
        }
        if (!created && !create()) return false;
        if (bytes.size() > max_bytes - written) {
            over_limit = true;
            return false;
        }
        written += bytes.size();
        if (progress != nullptr && *progress) (*progress)(written);
        hasher.update(bytes);
        if (!writer->add(bytes)) {
            write_errno = writer->error();
            return false;
        }
        return true;
    }

    // Writes what the writer still holds and stops it; false (and
    // write_errno set) when a write failed.
    bool drain() {
        if (!writer) return true;
        const int failed = writer->finish();
        writer.reset();
        if (failed != 0 && write_errno == 0) write_errno = failed;
        return failed == 0;
    }

    // The writer stops before its file closes.
    void close() {
        writer.reset();
        fd = utils::UniqueFd();
    }
};

}  // namespace

std::expected<void, ServerError> install_verified_partial(const fs::path& partial, const fs::path& destination,
                                                          const std::optional<std::string>& expected_blake3,
                                                          const std::string& digest) {
    std::error_code ignored;
    // Compared as given: the digest is lower-case hex, and an upper-case
    // expectation is a malformed one that never matches. An empty one asks
    // for no check.
    if (expected_blake3 && !expected_blake3->empty() && *expected_blake3 != digest) {
        fs::remove(partial, ignored);
        return std::unexpected(ServerError::network("downloaded media content hash mismatch"));
    }
    std::error_code ec;
    fs::rename(partial, destination, ec);
    if (ec) {
        fs::remove(partial, ignored);
        return std::unexpected(ServerError::io("install downloaded media: " + ec.message()));
    }
    return {};
}

std::expected<std::uint64_t, ServerError> download_media_to_verified_on(
    const HttpClient& http, const std::string& url, const fs::path& destination,
    const std::optional<std::string>& expected_blake3, std::uint64_t max_bytes, const DownloadProgress& progress) {
    std::error_code ec;
    if (destination.has_parent_path()) fs::create_directories(destination.parent_path(), ec);
    if (ec) return std::unexpected(ServerError::io("create media folder: " + ec.message()));

    auto sink = std::make_shared<DownloadSink>();
    sink->partial = destination;
    sink->partial += "." + utils::Uuid::v4().to_simple_string() + ".part";
    sink->max_bytes = max_bytes;
    sink->progress = &progress;
    const auto fail = [&sink](ServerError error) -> std::expected<std::uint64_t, ServerError> {
        sink->close();
        if (sink->created) {
            std::error_code ignored;
            fs::remove(sink->partial, ignored);
        }
        return std::unexpected(std::move(error));
    };

    Request request;
    request.method = "GET";
    request.url = url;
    request.timeout = std::chrono::milliseconds(std::chrono::seconds(14400));
    request.on_answer_head = [sink](long status, const Headers&) {
        sink->status = status;
        sink->success = status >= 200 && status <= 299;
    };
    request.body_sink = [sink](std::string_view bytes) { return sink->take(bytes); };
    auto answer = http.send(request);
    // The status decides first: an error answer is reported as such even
    // when its text was cut short, and it never made a file.
    if (sink->status != 0 && !sink->success) {
        return fail(ServerError::bad_status(static_cast<std::uint16_t>(sink->status), sink->error_text));
    }
    if (sink->create_errno != 0) {
        return fail(ServerError::io("create " + sink->partial.string() + ": " + os_text(sink->create_errno)));
    }
    if (answer && !sink->drain()) {
        return fail(ServerError::io("write " + sink->partial.string() + ": " + os_text(sink->write_errno)));
    }
    if (sink->over_limit) {
        return fail(ServerError::network("downloaded media is larger than the expected " +
                                         std::to_string(max_bytes) + " bytes"));
    }
    if (sink->write_errno != 0) {
        return fail(ServerError::io("write " + sink->partial.string() + ": " + os_text(sink->write_errno)));
    }
    if (!answer) return fail(ServerError::network(answer.error()));
    if (answer->status < 200 || answer->status > 299) {
        return fail(ServerError::bad_status(static_cast<std::uint16_t>(answer->status), answer->body));
    }
    // An empty body: its (empty) file is made now.
    if (!sink->created && !sink->create()) {
        return fail(ServerError::io("create " + sink->partial.string() + ": " + os_text(sink->create_errno)));
    }
    if (::fsync(sink->fd.get()) != 0) {
        return fail(ServerError::io("sync " + sink->partial.string() + ": " + os_text(errno)));
    }
    sink->close();
    auto installed = install_verified_partial(sink->partial, destination, expected_blake3,
                                              utils::hex(sink->hasher.finish()));
    if (!installed) return std::unexpected(std::move(installed.error()));
    return sink->written;
}

runtime::Task<std::expected<std::uint64_t, ServerError>> download_media_to_verified_with_progress(
    const TavikServerClient& client, std::string url, fs::path destination, std::optional<std::string> expected_blake3,
    std::uint64_t max_bytes, DownloadProgress progress) {
    auto transfer = client.transfer_http();
    if (!transfer) co_return std::unexpected(std::move(transfer.error()));
    std::shared_ptr<const TransferHttp> held = std::move(*transfer);
    auto work = [held, url = std::move(url), destination = std::move(destination),
                 expected = std::move(expected_blake3), max_bytes, progress = std::move(progress)] {
        return download_media_to_verified_on(held->download_client, url, destination, expected, max_bytes, progress);
    };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

runtime::Task<std::expected<std::uint64_t, ServerError>> download_media_to_verified(
    const TavikServerClient& client, std::string url, fs::path destination, std::optional<std::string> expected_blake3,
    std::uint64_t max_bytes) {
    DownloadProgress none;
    co_return co_await download_media_to_verified_with_progress(client, std::move(url), std::move(destination),
                                                                std::move(expected_blake3), max_bytes, std::move(none));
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
    co_return parse_response<UploadResponse>(*answer);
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
