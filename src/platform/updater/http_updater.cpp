#include "platform/updater/http_updater.hpp"

#include <curl/curl.h>
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>

#include <nlohmann/json.hpp>

extern char** environ;

namespace tavik::platform::updater {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxFeedBytes = 1 << 20;

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using Curl = std::unique_ptr<CURL, CurlDeleter>;

Curl new_request(const std::string& url, std::chrono::seconds read_timeout, char* error_text) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    Curl curl(curl_easy_init());
    if (!curl) return curl;
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(read_timeout.count()));
    // No byte for read_timeout seconds ends the request.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(read_timeout.count()));
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    return curl;
}

std::string curl_message(CURLcode code, const char* error_text) {
    return error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(code));
}

bool transient(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_BAD_CONTENT_ENCODING:
            return true;
        default:
            return false;
    }
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

struct Version {
    std::vector<unsigned long> numbers;
    bool prerelease = false;
};

std::optional<Version> parse_version(std::string_view text) {
    if (text.starts_with('v')) text.remove_prefix(1);
    Version version;
    const auto dash = text.find_first_of("-+");
    if (dash != std::string_view::npos) {
        version.prerelease = text[dash] == '-';
        text = text.substr(0, dash);
    }
    while (true) {
        unsigned long number = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (error != std::errc() || end == text.data()) return std::nullopt;
        version.numbers.push_back(number);
        text.remove_prefix(static_cast<std::size_t>(end - text.data()));
        if (text.empty()) break;
        if (text.front() != '.') return std::nullopt;
        text.remove_prefix(1);
    }
    return version;
}

// Runs `program` with `args` and waits; the exit status or -1.
int run_and_wait(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::string current_arch() {
    utsname name{};
    if (uname(&name) != 0) return "unknown";
    return name.machine;
}

bool is_newer_version(std::string_view offered, std::string_view current) {
    const auto a = parse_version(offered);
    const auto b = parse_version(current);
    if (!a || !b) return false;
    const std::size_t n = std::max(a->numbers.size(), b->numbers.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned long x = i < a->numbers.size() ? a->numbers[i] : 0;
        const unsigned long y = i < b->numbers.size() ? b->numbers[i] : 0;
        if (x != y) return x > y;
    }
    return !a->prerelease && b->prerelease;
}

std::expected<std::shared_ptr<HttpUpdater>, std::string> HttpUpdater::create(UpdaterSettings settings) {
    auto key = MinisignPublicKey::parse(settings.public_key);
    if (!key) return std::unexpected(key.error());
    if (settings.endpoints.empty()) return std::unexpected(std::string("no update endpoint is configured"));
    return std::shared_ptr<HttpUpdater>(new HttpUpdater(std::move(settings), *key));
}

std::expected<std::optional<AvailableUpdate>, std::string> HttpUpdater::check_blocking() const {
    std::string last_error = "no update endpoint is configured";
    for (std::string url : settings_.endpoints) {
        replace_all(url, "{{target}}", kTarget);
        replace_all(url, "{{arch}}", current_arch());
        replace_all(url, "{{current_version}}", settings_.current_version);
        char error_text[CURL_ERROR_SIZE] = {};
        Curl curl = new_request(url, settings_.read_timeout, error_text);
        if (!curl) return std::unexpected(std::string("the HTTP client could not be initialised"));
        std::string body;
        auto collect = +[](char* data, std::size_t size, std::size_t count, void* user) -> std::size_t {
            auto* out = static_cast<std::string*>(user);
            if (out->size() + size * count > kMaxFeedBytes) return 0;
            out->append(data, size * count);
            return size * count;
        };
        curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
        const CURLcode code = curl_easy_perform(curl.get());
        if (code != CURLE_OK) {
            last_error = "update feed request failed: " + curl_message(code, error_text);
            continue;
        }
        long status = 0;
        curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
        if (status == 204) return std::optional<AvailableUpdate>{};
        if (status < 200 || status > 299) {
            last_error = "update feed answered with status " + std::to_string(status);
            continue;
        }
        const nlohmann::json feed = nlohmann::json::parse(body, nullptr, false);
        if (!feed.is_object() || !feed.contains("version") || !feed["version"].is_string()) {
            last_error = "the update feed is malformed";
            continue;
        }
        std::string version = feed["version"].get<std::string>();
        if (version.starts_with('v')) version.erase(0, 1);
        if (!is_newer_version(version, settings_.current_version)) return std::optional<AvailableUpdate>{};
        const nlohmann::json* entry = &feed;
        if (feed.contains("platforms")) {
            const std::string platform = std::string(kTarget) + "-" + current_arch();
            const auto& platforms = feed["platforms"];
            if (!platforms.is_object() || !platforms.contains(platform)) {
                return std::unexpected("the update feed has no package for " + platform);
            }
            entry = &platforms[platform];
        }
        if (!entry->is_object() || !entry->contains("url") || !(*entry)["url"].is_string() ||
            !entry->contains("signature") || !(*entry)["signature"].is_string()) {
            last_error = "the update feed is malformed";
            continue;
        }
        AvailableUpdate update;
        update.version = std::move(version);
        if (feed.contains("notes") && feed["notes"].is_string()) update.notes = feed["notes"].get<std::string>();
        update.raw_json = body;
        update.download_url = (*entry)["url"].get<std::string>();
        update.signature = (*entry)["signature"].get<std::string>();
        return std::optional(std::move(update));
    }
    return std::unexpected(last_error);
}

std::expected<std::string, UpdaterError> HttpUpdater::download_blocking(const AvailableUpdate& update,
                                                                        const ChunkProgress& progress) const {
    char error_text[CURL_ERROR_SIZE] = {};
    Curl curl = new_request(update.download_url, settings_.read_timeout, error_text);
    if (!curl) return std::unexpected(UpdaterError{"the HTTP client could not be initialised", false});
    struct Sink {
        CURL* curl;
        const ChunkProgress* progress;
        std::uint64_t max;
        std::string bytes;
        bool oversized = false;
        bool checked_length = false;
        std::optional<std::uint64_t> announced;
    } sink{curl.get(), &progress, settings_.max_package_bytes, {}, false, false, std::nullopt};
    auto collect = +[](char* data, std::size_t size, std::size_t count, void* user) -> std::size_t {
        auto* s = static_cast<Sink*>(user);
        const std::size_t bytes = size * count;
        if (!s->checked_length) {
            s->checked_length = true;
            curl_off_t length = -1;
            curl_easy_getinfo(s->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            if (length >= 0) s->announced = static_cast<std::uint64_t>(length);
            if (s->announced && *s->announced > s->max) {
                s->oversized = true;
                return 0;
            }
        }
        if (s->bytes.size() + bytes > s->max) {
            s->oversized = true;
            return 0;
        }
        s->bytes.append(data, bytes);
        if (*s->progress) (*s->progress)(bytes, s->announced);
        return bytes;
    };
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 0L);
    const CURLcode code = curl_easy_perform(curl.get());
    if (sink.oversized) {
        return std::unexpected(UpdaterError{
            "the update package is larger than " + std::to_string(settings_.max_package_bytes) + " bytes", false});
    }
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK) return std::unexpected(UpdaterError{curl_message(code, error_text), transient(code)});
    if (status < 200 || status > 299) {
        return std::unexpected(UpdaterError{"Download request failed with status: " + std::to_string(status), false});
    }
    if (auto verified = verify_minisign(key_, update.signature, sink.bytes); !verified) {
        return std::unexpected(UpdaterError{verified.error(), false});
    }
    return std::move(sink.bytes);
}

std::expected<void, std::string> HttpUpdater::install_blocking(const std::string& package) const {
    if (settings_.install_dir.empty()) {
        return std::unexpected(std::string("cannot install the update: the install folder is unknown"));
    }
    std::error_code error;
    fs::path install = fs::absolute(settings_.install_dir, error).lexically_normal();
    // "/opt/tavik/" names the folder itself, not an entry of it.
    if (!install.has_filename()) install = install.parent_path();
    struct stat info {};
    if (error || ::lstat(install.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return std::unexpected("cannot install the update: the install folder " + install.string() +
                               " is not a folder");
    }
    const fs::path parent = install.parent_path();
    if (info.st_uid != ::getuid()) {
        return std::unexpected("cannot install the update: the install folder " + install.string() +
                               " does not belong to you; update it with the system's package manager");
    }
    if (parent.empty() || parent == install || ::access(install.c_str(), W_OK) != 0 ||
        ::access(parent.c_str(), W_OK) != 0) {
        return std::unexpected("cannot install the update: the install folder " + install.string() +
                               " or the folder holding it is not writable");
    }
    if (struct stat marker {}; ::lstat((install / kInstallMarker).c_str(), &marker) != 0 || !S_ISREG(marker.st_mode)) {
        return std::unexpected("cannot install the update: " + install.string() +
                               " was not unpacked from a tavik package (it has no " + std::string(kInstallMarker) +
                               "); update it the way it was installed");
    }
    // Unpacked beside the install folder, on the same file system, so that
    // the exchange below is one rename.
    std::string staging_pattern = (parent / ".tavik-update-XXXXXX").string();
    if (::mkdtemp(staging_pattern.data()) == nullptr) {
        return std::unexpected("cannot install the update: no staging folder beside " + install.string());
    }
    const fs::path staging = staging_pattern;
    const fs::path archive = parent / (staging.filename().string() + ".tar.gz");
    auto fail = [&](std::string message) -> std::expected<void, std::string> {
        fs::remove_all(staging, error);
        fs::remove(archive, error);
        return std::unexpected("cannot install the update: " + std::move(message));
    };
    {
        const int fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return fail("the package could not be written");
        std::size_t written = 0;
        while (written < package.size()) {
            const ssize_t n = ::write(fd, package.data() + written, package.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            written += static_cast<std::size_t>(n);
        }
        const bool ok = written == package.size() && ::fsync(fd) == 0;
        ::close(fd);
        if (!ok) return fail("the package could not be written");
    }
    if (run_and_wait({"tar", "-xzf", archive.string(), "-C", staging.string(), "--no-same-owner"}) != 0) {
        return fail("the package could not be unpacked");
    }
    fs::remove(archive, error);
    // A package that would leave no program, or a folder no later update
    // may replace, is not swapped in.
    if (struct stat entry {}; ::lstat((staging / kPackagedProgram).c_str(), &entry) != 0 || !S_ISREG(entry.st_mode) ||
                              ::lstat((staging / kInstallMarker).c_str(), &entry) != 0 || !S_ISREG(entry.st_mode)) {
        return fail("the package holds no tavik installation (" + std::string(kPackagedProgram) + " and " +
                    std::string(kInstallMarker) + ")");
    }
    ::chmod(staging.c_str(), info.st_mode & 07777);
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, install.c_str(), RENAME_EXCHANGE) != 0) {
        return fail(std::string("the folders could not be swapped: ") + std::strerror(errno));
    }
    // `staging` now holds the previous version.
    fs::remove_all(staging, error);
    const int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

runtime::Task<std::expected<std::optional<AvailableUpdate>, std::string>> HttpUpdater::check() {
    auto work = [this] { return check_blocking(); };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

runtime::Task<std::expected<std::string, UpdaterError>> HttpUpdater::download(AvailableUpdate update,
                                                                            ChunkProgress progress) {
    auto work = [this, update = std::move(update), progress = std::move(progress)] {
        return download_blocking(update, progress);
    };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

runtime::Task<std::expected<void, std::string>> HttpUpdater::install(AvailableUpdate, std::string package) {
    auto work = [this, package = std::move(package)] { return install_blocking(package); };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

}  // namespace tavik::platform::updater
