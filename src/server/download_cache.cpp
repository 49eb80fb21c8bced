#include "server/download_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>

#include "server/client.hpp"
#include "server/os_text.hpp"
#include "server/tasks.hpp"
#include "utils/hash.hpp"
#include "utils/unique_fd.hpp"
#include "utils/user_dirs.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"
#include "utils/writeback.hpp"

namespace tavik::server {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 7> kCacheExtensions = {"webp", "webm", "png", "jpg", "mp4", "mov", "bin"};

// The read grants of finished downloads, by their canonical path.
struct DownloadReads {
    std::mutex mutex;
    std::set<fs::path> granted;
};
DownloadReads& download_reads() {
    static DownloadReads reads;
    return reads;
}

struct LockRegistry {
    std::mutex mutex;
    std::unordered_map<std::string, std::weak_ptr<runtime::AsyncMutex>> locks;
};
LockRegistry& downloads() {
    static LockRegistry registry;
    return registry;
}

// What one cache download keeps while the body streams: the partial file is
// made on the first byte of a successful answer, so an error answer or an
// empty body never leaves one behind.
struct CacheSink {
    fs::path folder;
    fs::path partial;
    utils::UniqueFd fd;
    bool created = false;
    std::optional<ServerError> failure;
    long status = 0;
    bool success = false;
    std::optional<std::string> content_type;
    std::uint64_t written = 0;
    utils::Writeback writeback;
    std::string error_text;

    static constexpr std::size_t kErrorTextLimit = 64 * 1024;

    bool take(std::string_view bytes) {
        if (!success) {
            if (error_text.size() >= kErrorTextLimit) return false;
            error_text.append(bytes.substr(0, kErrorTextLimit - error_text.size()));
            return true;
        }
        if (!created) {
            if (auto made = utils::ensure_private_dir(folder); !made) {
                failure = ServerError::io(made.error().to_string());
                return false;
            }
            fd = utils::UniqueFd(
                ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
            if (!fd) {
                failure = ServerError::io("create " + partial.string() + ": " + os_text(errno));
                return false;
            }
            created = true;
        }
        if (bytes.size() > kMaxCachedDownloadBytes - written) {
            failure = ServerError::network("download is larger than " + std::to_string(kMaxCachedDownloadBytes) +
                                           " bytes");
            return false;
        }
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                failure = ServerError::io("write " + partial.string() + ": " + os_text(n == 0 ? EIO : errno));
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        written += bytes.size();
        writeback.wrote(fd.get(), written);
        return true;
    }
};

// The header's text when it is visible ASCII and tabs only.
std::optional<std::string> readable_header(const Headers& headers, std::string_view name) {
    HttpResponse head;
    head.headers = headers;
    auto value = head.header(name);
    if (!value) return std::nullopt;
    for (const char c : *value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 32 || byte > 126)) return std::nullopt;
    }
    return value;
}

// Fetches `url` and publishes it as the key's entry; blocking.
std::expected<fs::path, ServerError> download_and_publish(const HttpClient& http, const std::string& url,
                                                          const fs::path& folder, const std::string& key) {
    auto sink = std::make_shared<CacheSink>();
    sink->folder = folder;
    sink->partial = folder / ("." + key + "." + utils::Uuid::v4().to_string() + ".part");
    PendingDownload pending(sink->partial);

    Request request;
    request.url = url;
    request.timeout = std::chrono::milliseconds(kCacheDownloadTimeout);
    request.on_answer_head = [sink](long status, const Headers& headers) {
        sink->status = status;
        sink->success = status >= 200 && status <= 299;
        sink->content_type = readable_header(headers, "content-type");
    };
    request.body_sink = [sink](std::string_view bytes) { return sink->take(bytes); };
    auto answer = http.send(request);
    const auto close_partial = [&sink] { sink->fd = utils::UniqueFd(); };
    if (sink->status != 0 && !sink->success) {
        close_partial();
        return std::unexpected(server_error_from_status(static_cast<std::uint16_t>(sink->status), sink->error_text));
    }
    if (sink->failure) {
        close_partial();
        return std::unexpected(std::move(*sink->failure));
    }
    if (!answer) {
        close_partial();
        return std::unexpected(ServerError::network(answer.error()));
    }
    if (answer->status < 200 || answer->status > 299) {
        return std::unexpected(server_error_from_status(static_cast<std::uint16_t>(answer->status), answer->body));
    }
    if (!sink->created || sink->written == 0) {
        close_partial();
        return std::unexpected(ServerError::network("download returned an empty body"));
    }
    if (::fsync(sink->fd.get()) != 0) {
        const int error = errno;
        close_partial();
        return std::unexpected(ServerError::io("sync " + sink->partial.string() + ": " + os_text(error)));
    }
    struct stat info {};
    if (::fstat(sink->fd.get(), &info) != 0) {
        const int error = errno;
        close_partial();
        return std::unexpected(ServerError::io("stat " + sink->partial.string() + ": " + os_text(error)));
    }
    close_partial();
    if (info.st_size == 0) return std::unexpected(ServerError::network("download returned an empty body"));

    std::string_view ext = content_type_to_ext(sink->content_type);
    if (ext == "bin") {
        if (auto from_url = ext_from_url(url)) ext = *from_url;
    }
    const fs::path final_path = folder / (key + "." + std::string(ext));
    std::error_code ec;
    fs::rename(sink->partial, final_path, ec);
    if (!ec) {
        pending.release();
        return final_path;
    }
    // Another writer may have published the same key meanwhile: its entry
    // is as good as ours.
    if (auto other = cached_path(folder, key)) return *other;
    return std::unexpected(ServerError::io("publish " + final_path.string() + ": " + ec.message()));
}

}  // namespace

std::expected<fs::path, ServerError> cache_dir() {
    auto base = utils::cache_dir();
    if (!base) return std::unexpected(ServerError::io(base.error().to_string()));
    return *base / "ai-studio" / "downloads-v1";
}

std::optional<fs::path> cached_path(const fs::path& folder, std::string_view key) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        const std::string name = it->path().filename().string();
        if (name.size() <= key.size() + 1 || !name.starts_with(key) || name[key.size()] != '.') continue;
        const std::string_view ext = std::string_view(name).substr(key.size() + 1);
        if (std::ranges::find(kCacheExtensions, ext) == kCacheExtensions.end()) continue;
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) continue;
        return it->path();
    }
    return std::nullopt;
}

std::string_view content_type_to_ext(const std::optional<std::string>& content_type) {
    if (!content_type) return "bin";
    const std::string& t = *content_type;
    const auto has = [&t](std::string_view part) { return t.find(part) != std::string::npos; };
    if (has("png")) return "png";
    if (has("jpeg") || has("jpg")) return "jpg";
    if (has("webp")) return "webp";
    if (has("mp4")) return "mp4";
    if (has("webm")) return "webm";
    if (has("mov") || has("quicktime")) return "mov";
    return "bin";
}

std::optional<std::string_view> ext_from_url(std::string_view url) {
    url = url.substr(0, url.find('?'));
    const std::size_t slash = url.rfind('/');
    const std::string_view segment = slash == std::string_view::npos ? url : url.substr(slash + 1);
    const std::size_t dot = segment.rfind('.');
    std::string ext(dot == std::string_view::npos ? segment : segment.substr(dot + 1));
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    static constexpr std::array<std::string_view, 6> kKnown = {"mp4", "mov", "png", "jpg", "webm", "webp"};
    for (const std::string_view known : kKnown) {
        if (ext == known) return known;
    }
    if (ext == "jpeg") return "jpg";
    return std::nullopt;
}

std::string cache_key(std::string_view url) { return utils::sha256_hex(url); }

std::shared_ptr<runtime::AsyncMutex> download_lock(const std::string& key) {
    LockRegistry& registry = downloads();
    std::lock_guard held(registry.mutex);
    std::erase_if(registry.locks, [](const auto& entry) { return entry.second.expired(); });
    auto& slot = registry.locks[key];
    if (auto existing = slot.lock()) return existing;
    auto made = std::make_shared<runtime::AsyncMutex>();
    slot = made;
    return made;
}

PendingDownload::~PendingDownload() {
    if (partial_.empty()) return;
    std::error_code ignored;
    fs::remove(partial_, ignored);
}

std::expected<std::string, ServerError> completed_download_path(const fs::path& path) {
    // The file itself first, links not followed: only a finished entry
    // qualifies, never a partial one or a link out of the folder.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::unexpected(ServerError::io(os_text(errno)));
    if (path.extension() == ".part" || !S_ISREG(info.st_mode) || info.st_size <= 0) {
        return std::unexpected(ServerError::io("download is not a complete regular file"));
    }
    auto folder = cache_dir();
    if (!folder) return std::unexpected(std::move(folder.error()));
    std::error_code ec;
    const fs::path file = fs::canonical(path, ec);
    if (ec) return std::unexpected(ServerError::io(ec.message()));
    const fs::path root = fs::canonical(*folder, ec);
    if (ec) return std::unexpected(ServerError::io(ec.message()));
    // Directly in the cache folder: a subfolder is not the cache.
    if (!file.has_parent_path() || file.parent_path() != root) {
        return std::unexpected(ServerError::io("download is outside its managed cache"));
    }
    {
        DownloadReads& reads = download_reads();
        std::lock_guard held(reads.mutex);
        reads.granted.insert(file);
    }
    return utils::lossy_utf8(path.native());
}

bool download_read_granted(const fs::path& path) {
    std::error_code ec;
    const fs::path canonical = fs::canonical(path, ec);
    if (ec) return false;
    DownloadReads& reads = download_reads();
    std::lock_guard held(reads.mutex);
    return reads.granted.contains(canonical);
}

runtime::Task<std::expected<std::string, ServerError>> download_to_temp(const TavikServerClient& client,
                                                                        std::string url) {
    std::string key = cache_key(url);
    std::shared_ptr<runtime::AsyncMutex> lock = download_lock(key);
    // Held until the end, whatever the outcome: later callers for the key
    // then find the finished entry instead of fetching it again.
    runtime::AsyncMutex::Guard held = co_await lock->lock();
    auto folder = cache_dir();
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    const HttpClient* http = &client.http();
    auto work = [http, url = std::move(url), folder = *folder, key]() -> std::expected<std::string, ServerError> {
        std::optional<fs::path> found = cached_path(folder, key);
        if (!found) {
            auto published = download_and_publish(*http, url, folder, key);
            if (!published) return std::unexpected(std::move(published.error()));
            found = std::move(*published);
        }
        return completed_download_path(*found);
    };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

}  // namespace tavik::server
