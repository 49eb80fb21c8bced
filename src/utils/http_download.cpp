#include "utils/http_download.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <exception>
#include <system_error>
#include <utility>

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "utils/hash.hpp"
#include "utils/log.hpp"

namespace tavik::utils {

namespace {

constexpr std::string_view log_target = "tavik_app_lib::utils::http_download";
constexpr int max_attempts = 3;
constexpr auto report_interval = std::chrono::milliseconds(120);
// libcurl 7.x follows redirects without end by default; a loop would then
// only stop at the deadline.
constexpr long max_redirects = 10;

using Clock = std::chrono::steady_clock;

std::string io_message(int err) {
    return fmt::format("cannot write download: {}", std::error_code(err, std::system_category()).message());
}

DownloadFailure fatal(std::string message) { return {true, std::move(message)}; }

std::string status_message(long status) {
    const std::string_view phrase = http_reason_phrase(static_cast<int>(status));
    if (phrase.empty()) return fmt::format("download failed: HTTP {}", status);
    return fmt::format("download failed: HTTP {} {}", status, phrase);
}

int write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

bool is_http_url(std::string_view url) {
    const auto colon = url.find("://");
    if (colon == std::string_view::npos) return false;
    std::string scheme(url.substr(0, colon));
    std::ranges::transform(scheme, scheme.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return scheme == "http" || scheme == "https";
}

bool is_sha256_hex(std::string_view text) {
    return text.size() == 64 &&
           std::ranges::all_of(text, [](unsigned char c) { return std::isxdigit(c) != 0; });
}

std::string lower(std::string text) {
    std::ranges::transform(text, text.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

DownloadFailure DownloadFailure::transport(int curl_code, std::string_view detail,
                                           std::string_view context) {
    bool may_pass = false;
    switch (static_cast<CURLcode>(curl_code)) {
    // Timeouts.
    case CURLE_OPERATION_TIMEDOUT:
    // Failures to connect: name resolution, TCP and the TLS handshake.
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    // Failures while sending the request or reading and decoding the reply.
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_AGAIN:
        may_pass = true;
        break;
    default:
        // Malformed or unsupported URLs, too many redirects, certificates
        // that fail verification, protocol violations: asking again gives
        // the same answer.
        break;
    }
    const std::string_view text =
        detail.empty() ? std::string_view(curl_easy_strerror(static_cast<CURLcode>(curl_code)))
                       : detail;
    return {!may_pass, fmt::format("{}: {}", context, text)};
}

std::string_view http_reason_phrase(int status) {
    static constexpr std::array<std::pair<int, std::string_view>, 62> phrases{{
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {103, "Early Hints"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {425, "Too Early"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    }};
    const auto it = std::ranges::lower_bound(phrases, status, {},
                                             [](const auto& entry) { return entry.first; });
    return it != phrases.end() && it->first == status ? it->second : std::string_view();
}

// ---------------------------------------------------------------------------
// The client

struct DownloadClient::Impl {
    CURL* curl = nullptr;
    Clock::time_point deadline;
    std::array<char, CURL_ERROR_SIZE> error_buffer{};

    ~Impl() {
        if (curl != nullptr) curl_easy_cleanup(curl);
    }
};

// Gives `fetch_attempt` the handle without making it part of the interface.
struct AttemptAccess {
    static DownloadClient::Impl& impl(DownloadClient& client) { return *client.impl_; }
};

namespace {

// Abandons the transfer where it stands once the deadline has passed; the
// whole-request timeout covers the quiet stretches between these calls.
int on_transfer_info(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* deadline = static_cast<const Clock::time_point*>(data);
    return Clock::now() >= *deadline ? 1 : 0;
}

}  // namespace

DownloadClient::DownloadClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DownloadClient::DownloadClient(DownloadClient&&) noexcept = default;
DownloadClient& DownloadClient::operator=(DownloadClient&&) noexcept = default;
DownloadClient::~DownloadClient() = default;

std::expected<DownloadClient, std::string> DownloadClient::create(Clock::time_point deadline) {
    // curl_global_init is not safe to race; a function-local static runs it once.
    static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (global != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(global)));

    auto impl = std::make_unique<Impl>();
    impl->deadline = deadline;
    impl->curl = curl_easy_init();
    if (impl->curl == nullptr) return std::unexpected(std::string("cannot create a curl handle"));

    CURL* curl = impl->curl;
    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) rc = curl_easy_setopt(curl, option, value);
    };
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, max_redirects);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // Through a proxy, the tunnel's own "200 Connection established" must not
    // pass for the final answer.
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_NOSIGNAL, 1L);  // many threads; no SIGALRM for name lookups
    set(CURLOPT_ERRORBUFFER, impl->error_buffer.data());
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &on_transfer_info);
    set(CURLOPT_XFERINFODATA, static_cast<void*>(&impl->deadline));
    if (rc != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(rc)));
    return DownloadClient(std::move(impl));
}

Clock::time_point DownloadClient::deadline() const { return impl_->deadline; }
bool DownloadClient::deadline_passed() const { return Clock::now() >= impl_->deadline; }

// ---------------------------------------------------------------------------
// One attempt

namespace {

class Attempt {
public:
    Attempt(CURL* curl, const std::filesystem::path& path, const DownloadProgress& progress,
            const AttemptOptions& options)
        : curl_(curl), path_(path), progress_(progress), options_(options) {}

    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;

    ~Attempt() {
        if (fd_ >= 0) ::close(fd_);
    }

    bool begun() const { return begun_; }
    const std::optional<DownloadFailure>& failure() const { return failure_; }

    // One header line. A blank line ends a response's headers: for the final
    // 2xx response the body begins; an error status ends the attempt before
    // any of its body is read. Redirects and interim answers pass by.
    bool on_header(std::string_view line) {
        if (begun_) return true;  // trailers
        if (line != "\r\n" && line != "\n") return true;
        const long status = response_code();
        if (status >= 200 && status < 300) return begin();
        if (status >= 400 || status < 100) return fail(fatal(status_message(status)));
        return true;
    }

    // One piece of the body.
    bool on_body(const char* data, std::size_t size) {
        // A body of a 3xx answer that was not followed.
        if (!begun_) return fail(fatal(status_message(response_code())));
        if (size == 0) return true;
        if (options_.max_bytes && size > *options_.max_bytes - bytes_) {
            return fail(fatal(fmt::format(
                "download too large: more than the {} bytes allowed arrived", *options_.max_bytes)));
        }
        if (const int err = write_all(fd_, data, size); err != 0) return fail(fatal(io_message(err)));
        sha_.update(std::string_view(data, size));
        bytes_ += size;
        const auto now = Clock::now();
        if (now - last_report_ >= report_interval) {
            last_report_ = now;
            report();
        }
        return true;
    }

    // After a transfer that ended well.
    std::expected<DownloadResult, DownloadFailure> finish() {
        if (!begun_) return std::unexpected(fatal(status_message(response_code())));
        if (options_.fresh_synced_file && ::fsync(fd_) != 0) {
            return std::unexpected(fatal(io_message(errno)));
        }
        try {
            report();
        } catch (...) {
            fail_with(std::current_exception());
            return std::unexpected(*failure_);
        }
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0 && errno != EINTR) return std::unexpected(fatal(io_message(errno)));
        return DownloadResult{bytes_, hex(sha_.finish())};
    }

    // Turns an exception escaping our code into a failure: it must not cross
    // libcurl's C frames.
    bool fail_with(const std::exception_ptr& error) {
        std::string what = "unknown error";
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        return fail(fatal(fmt::format("download failed: {}", what)));
    }

private:
    long response_code() const {
        long status = 0;
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
        return status;
    }

    bool fail(DownloadFailure failure) {
        if (!failure_) failure_ = std::move(failure);
        return false;
    }

    void report() {
        if (progress_) progress_(bytes_, total_);
    }

    bool begin() {
        curl_off_t length = -1;
        curl_easy_getinfo(curl_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length >= 0) total_ = static_cast<std::uint64_t>(length);
        if (options_.max_bytes && total_ && *total_ > *options_.max_bytes) {
            return fail(fatal(fmt::format(
                "download too large: the response declares {} bytes, more than the {} allowed",
                *total_, *options_.max_bytes)));
        }
        begun_ = true;
        report();
        fd_ = open_file();
        if (fd_ < 0) return fail(fatal(io_message(errno)));
        last_report_ = Clock::now();
        return true;
    }

    int open_file() const {
        if (!options_.fresh_synced_file) {
            return ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        }
        // A stale file, or a link planted in its place, is replaced, never
        // written through.
        if (::unlink(path_.c_str()) != 0 && errno != ENOENT) return -1;
        return ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    }

    CURL* curl_;
    const std::filesystem::path& path_;
    const DownloadProgress& progress_;
    const AttemptOptions& options_;

    bool begun_ = false;
    std::optional<std::uint64_t> total_;
    int fd_ = -1;
    Sha256 sha_;
    std::uint64_t bytes_ = 0;
    Clock::time_point last_report_;
    std::optional<DownloadFailure> failure_;
};

std::size_t on_header(char* data, std::size_t, std::size_t size, void* user) {
    auto* attempt = static_cast<Attempt*>(user);
    try {
        return attempt->on_header(std::string_view(data, size)) ? size : 0;
    } catch (...) {
        attempt->fail_with(std::current_exception());
        return 0;
    }
}

std::size_t on_body(char* data, std::size_t, std::size_t size, void* user) {
    auto* attempt = static_cast<Attempt*>(user);
    try {
        // Anything short of `size` makes libcurl stop the transfer.
        return attempt->on_body(data, size) ? size : 0;
    } catch (...) {
        attempt->fail_with(std::current_exception());
        return 0;
    }
}

}  // namespace

std::expected<DownloadResult, DownloadFailure> fetch_attempt(
    DownloadClient& client, const std::string& url, const std::filesystem::path& path,
    const DownloadProgress& progress, const AttemptOptions& options) {
    auto& impl = AttemptAccess::impl(client);
    CURL* curl = impl.curl;

    // The request may take only what is left before the deadline. libcurl
    // reads a timeout of 0 as "none", so a spent deadline never reaches it.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(impl.deadline - Clock::now()).count();
    if (left <= 0) {
        return std::unexpected(
            DownloadFailure::transport(CURLE_OPERATION_TIMEDOUT, "", "download failed"));
    }

    Attempt attempt(curl, path, progress, options);
    impl.error_buffer[0] = '\0';
    if (const CURLcode rc = curl_easy_setopt(curl, CURLOPT_URL, url.c_str()); rc != CURLE_OK) {
        return std::unexpected(DownloadFailure::transport(rc, "", "download failed"));
    }
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, static_cast<void*>(&attempt));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, static_cast<void*>(&attempt));

    const CURLcode rc = curl_easy_perform(curl);
    if (attempt.failure()) return std::unexpected(*attempt.failure());
    if (rc != CURLE_OK) {
        const std::string_view context = attempt.begun() ? "download interrupted" : "download failed";
        const std::string_view detail(impl.error_buffer.data());
        // Stopped by our deadline: a timeout, whichever way libcurl noticed.
        const CURLcode code = rc == CURLE_ABORTED_BY_CALLBACK && client.deadline_passed()
                                  ? CURLE_OPERATION_TIMEDOUT
                                  : rc;
        return std::unexpected(DownloadFailure::transport(code, detail, context));
    }
    return attempt.finish();
}

// ---------------------------------------------------------------------------
// Whole downloads

namespace {

constexpr std::string_view timed_out = "download timed out across all attempts";

runtime::Task<std::expected<DownloadResult, std::string>> run_attempts(
    const std::string& url, const std::filesystem::path& path, Clock::duration limit,
    const DownloadProgress& progress, const AttemptOptions& options) {
    auto client = DownloadClient::create(Clock::now() + limit);
    if (!client) co_return std::unexpected(fmt::format("http client: {}", client.error()));

    for (int number = 1;; ++number) {
        if (client->deadline_passed()) co_return std::unexpected(std::string(timed_out));
        auto result = co_await runtime::spawn_blocking(
            [&] { return fetch_attempt(*client, url, path, progress, options); });
        if (result) co_return std::move(*result);

        auto& failure = result.error();
        log::debug(log_target, "download attempt failed",
                   {{"attempt", std::to_string(number)},
                    {"fatal", failure.fatal ? "true" : "false"},
                    {"error", failure.message}});
        if (failure.fatal) co_return std::unexpected(std::move(failure.message));
        if (client->deadline_passed()) co_return std::unexpected(std::string(timed_out));
        if (number == max_attempts) {
            co_return std::unexpected(
                fmt::format("{} (after {} attempts)", failure.message, max_attempts));
        }
    }
}

// Checks the finished partial file against its pin and moves it into place.
std::expected<void, std::string> settle_pinned(const DownloadResult& got,
                                               const std::filesystem::path& partial,
                                               const std::filesystem::path& destination,
                                               std::uint64_t expected_size,
                                               const std::string& expected_sha256) {
    if (got.bytes != expected_size) {
        return std::unexpected(fmt::format(
            "download does not match its pin: expected {} bytes, got {}", expected_size, got.bytes));
    }
    if (got.sha256_hex != expected_sha256) {
        return std::unexpected(
            fmt::format("download does not match its pin: expected SHA-256 {}, got {}",
                        expected_sha256, got.sha256_hex));
    }
    if (::rename(partial.c_str(), destination.c_str()) != 0) {
        return std::unexpected(fmt::format("cannot put download in place: {}",
                                           std::error_code(errno, std::system_category()).message()));
    }
    // The rename is durable only once the folder's entry is on disk.
    const auto folder = destination.parent_path().empty() ? std::filesystem::path(".")
                                                          : destination.parent_path();
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int err = dir < 0 ? errno : 0;
    if (dir >= 0) {
        if (::fsync(dir) != 0) err = errno;
        ::close(dir);
    }
    if (err != 0) {
        return std::unexpected(fmt::format("cannot sync download folder: {}",
                                           std::error_code(err, std::system_category()).message()));
    }
    return {};
}

}  // namespace

runtime::Task<std::expected<DownloadResult, std::string>> fetch_with_digest(
    std::string url, std::filesystem::path path, Clock::duration limit, DownloadProgress progress,
    AttemptOptions options) {
    co_return co_await run_attempts(url, path, limit, progress, options);
}

runtime::Task<std::expected<DownloadResult, std::string>> fetch_pinned(
    std::string url, std::filesystem::path destination, std::uint64_t expected_size,
    std::string expected_sha256_hex, Clock::duration limit, DownloadProgress progress) {
    if (!is_http_url(url)) {
        co_return std::unexpected(
            std::string("refusing to download: only http and https URLs are allowed"));
    }
    if (!is_sha256_hex(expected_sha256_hex)) {
        co_return std::unexpected(
            std::string("invalid pinned SHA-256: expected 64 hexadecimal digits"));
    }
    if (!destination.has_filename()) {
        co_return std::unexpected(std::string("invalid download destination: no file name"));
    }
    const std::string expected_sha256 = lower(std::move(expected_sha256_hex));
    std::filesystem::path partial = destination;
    partial += ".partial";

    const AttemptOptions options{expected_size, true};
    auto result = co_await run_attempts(url, partial, limit, progress, options);
    auto settled = co_await runtime::spawn_blocking([&]() -> std::expected<void, std::string> {
        std::expected<void, std::string> outcome;
        if (!result) {
            outcome = std::unexpected(result.error());
        } else {
            outcome = settle_pinned(*result, partial, destination, expected_size, expected_sha256);
        }
        // A failed download is of no further use: nothing resumes it.
        if (!outcome && ::unlink(partial.c_str()) != 0 && errno != ENOENT) {
            log::warn(log_target, "cannot remove partial download",
                      {{"path", partial.string()},
                       {"error", std::error_code(errno, std::system_category()).message()}});
        }
        return outcome;
    });
    if (!settled) co_return std::unexpected(std::move(settled.error()));
    co_return std::move(*result);
}

}  // namespace tavik::utils
