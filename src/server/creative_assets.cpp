#include "server/creative_assets.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "server/client.hpp"
#include "server/download_cache.hpp"
#include "server/teams.hpp"
#include "utils/hash.hpp"
#include "utils/json/value.hpp"
#include "utils/unique_fd.hpp"
#include "utils/uuid.hpp"

namespace tavik::server::creative_assets {

namespace fs = std::filesystem;

// The account checks keep co_await's result in a named value: GCC 12
// mishandles co_await as the operand of "!" in a condition.

namespace {

constexpr std::chrono::seconds kTransferTimeout{1800};
constexpr std::string_view kRoot = "/v0/creative-assets";

struct MimeEntry {
    std::string_view extension;
    std::string_view mime;
};
constexpr std::array<MimeEntry, 21> kMimes{{
    {"png", "image/png"},       {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},    {"webp", "image/webp"},
    {"gif", "image/gif"},       {"bmp", "image/bmp"},         {"heic", "image/heic"},    {"heif", "image/heif"},
    {"mp4", "video/mp4"},       {"m4v", "video/mp4"},         {"mov", "video/quicktime"}, {"webm", "video/webm"},
    {"avi", "video/x-msvideo"}, {"mkv", "video/x-matroska"},  {"mp3", "audio/mpeg"},     {"wav", "audio/wav"},
    {"m4a", "audio/mp4"},       {"aac", "audio/aac"},         {"flac", "audio/flac"},    {"ogg", "audio/ogg"},
    {"opus", "audio/opus"},
}};
constexpr std::array<std::string_view, 19> kPreferred{"png", "jpg", "webp", "gif", "bmp", "heic", "heif",
                                                      "mp4", "mov", "webm", "avi", "mkv", "mp3", "wav",
                                                      "m4a", "aac", "flac", "ogg", "opus"};

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string os_text(int error) { return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")"; }


// The answer's content type: Io for bytes outside printable ASCII and
// tab; else the text before ";", trimmed, lower case.
std::expected<std::string, ServerError> content_type_of(const Headers& headers) {
    std::string value;
    for (const auto& [name, text] : headers) {
        if (lower(name) == "content-type") {
            value = text;
            break;
        }
    }
    for (const unsigned char c : value) {
        if ((c < 0x20 || c > 0x7e) && c != '\t') return std::unexpected(ServerError::io("Invalid media content type"));
    }
    std::string_view kept(value);
    kept = kept.substr(0, kept.find(';'));
    while (!kept.empty() && (kept.front() == ' ' || kept.front() == '\t')) kept.remove_prefix(1);
    while (!kept.empty() && (kept.back() == ' ' || kept.back() == '\t')) kept.remove_suffix(1);
    return lower(kept);
}

// The extension of the final URL's last path segment, when media knows it.
std::optional<std::string> extension_of_url(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    const auto scheme = url.find("://");
    const auto path_start = url.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
    if (path_start == std::string_view::npos) return std::nullopt;
    const std::string_view segment = url.substr(url.rfind('/') + 1);
    const auto dot = segment.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string extension = lower(segment.substr(dot + 1));
    if (!media_mime(extension)) return std::nullopt;
    return extension;
}

std::expected<std::string, ServerError> media_extension(const Headers& headers, std::string_view final_url) {
    auto type = content_type_of(headers);
    if (!type) return std::unexpected(std::move(type.error()));
    if (type->empty() || *type == "application/octet-stream" || *type == "binary/octet-stream") {
        auto from_url = extension_of_url(final_url);
        if (!from_url) return std::unexpected(ServerError::io("Asset media has no supported content type or extension"));
        return std::move(*from_url);
    }
    auto extension = extension_for_content_type(*type);
    if (!extension) return std::unexpected(ServerError::io("Asset media has an unsupported content type"));
    return std::string(*extension);
}

// What the download keeps while the body streams. The partial file is made
// on the first byte of a successful answer.
struct MediaSink {
    fs::path folder;
    fs::path partial;
    utils::UniqueFd fd;
    long status = 0;
    std::optional<fs::path> reuse;  // the final name is taken already: the body is not read
    std::optional<ServerError> failure;
    std::string refusal;  // the body of a refused answer, bounded

    bool take(std::string_view bytes) {
        if (status < 200 || status > 299) {
            if (refusal.size() < 64 * 1024) refusal.append(bytes.substr(0, 64 * 1024 - refusal.size()));
            return true;
        }
        if (reuse) return false;
        if (!fd && !open()) return false;
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
            if (n <= 0) {
                failure = ServerError::io("write " + partial.string() + ": " + os_text(n < 0 ? errno : EIO));
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    bool open() {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) {
            failure = ServerError::io("create " + folder.string() + ": " + ec.message());
            return false;
        }
        partial = folder / (utils::Uuid::v4().to_string() + ".part");
        fd = utils::UniqueFd(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!fd) {
            failure = ServerError::io("create " + partial.string() + ": " + os_text(errno));
            partial.clear();
            return false;
        }
        return true;
    }
};

// Links the partial file to the final name, never replacing a file there:
// the one already published is kept. Where links are not possible, a
// rename that refuses to replace does the same.
std::expected<void, ServerError> publish_without_replacing(const fs::path& partial, const fs::path& final_path) {
    if (::link(partial.c_str(), final_path.c_str()) != 0 && errno != EEXIST) {
        if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, final_path.c_str(), RENAME_NOREPLACE) == 0) return {};
        if (errno != EEXIST) return std::unexpected(ServerError::io("publish " + final_path.string() + ": " + os_text(errno)));
    }
    if (::unlink(partial.c_str()) != 0) {
        return std::unexpected(ServerError::io("remove " + partial.string() + ": " + os_text(errno)));
    }
    return {};
}

bool exists_at(const fs::path& path, std::error_code& ec) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) return true;
    if (errno != ENOENT) ec = std::error_code(errno, std::generic_category());
    return false;
}

}  // namespace

std::optional<std::string_view> media_mime(std::string_view extension) {
    const std::string wanted = lower(extension);
    for (const auto& entry : kMimes) {
        if (entry.extension == wanted) return entry.mime;
    }
    return std::nullopt;
}

std::string cache_scope(std::string_view base_url, std::string_view user_id) {
    utils::Sha256 hasher;
    hasher.update(base_url);
    hasher.update(std::string_view("\0", 1));
    hasher.update(user_id);
    return utils::hex(hasher.finish());
}

std::optional<std::string_view> extension_for_content_type(std::string_view content_type) {
    for (const std::string_view extension : kPreferred) {
        if (media_mime(extension) == content_type) return extension;
    }
    return std::nullopt;
}

bool is_plain_name(std::string_view name) {
    if (name.empty() || name.front() == '.' || name == "..") return false;
    return name.find_first_of("/\\") == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

runtime::Task<std::expected<nlohmann::json, ServerError>> creative_asset_api(const Client& client,
                                                                             const AccountBearer& account,
                                                                             std::string method, std::string path,
                                                                             std::optional<nlohmann::json> body) {
    if (const bool current = co_await client.account_bearer_is_current(account); !current) {
        co_return std::unexpected(ServerError::auth_session_changed());
    }
    std::string full = std::string(kRoot) + path;
    auto answer = co_await client.team_api_with_account(account, std::move(method), std::move(full), std::move(body));
    if (!answer) co_return answer;
    if (const bool current = co_await client.account_bearer_is_current(account); !current) {
        co_return std::unexpected(ServerError::auth_session_changed());
    }
    co_return answer;
}

runtime::Task<std::expected<fs::path, ServerError>> cache_creative_media(const Client& client,
                                                                         const AccountBearer& account,
                                                                         std::string path, std::string sub_folder,
                                                                         std::string stem, fs::path cache_root) {
    if (!is_plain_name(sub_folder) || !is_plain_name(stem)) {
        co_return std::unexpected(ServerError::io("media cache names must be plain file names"));
    }
    if (const bool current = co_await client.account_bearer_is_current(account); !current) {
        co_return std::unexpected(ServerError::auth_session_changed());
    }
    auto sink = std::make_shared<MediaSink>();
    sink->folder = cache_root / cache_scope(account.base_url, account.user_id) / sub_folder;

    Request request = teams::account_request(account, "GET", std::string(kRoot) + path);
    request.timeout = kTransferTimeout;
    // A content type that names the extension tells the final name before
    // the body: a file already there is kept and the body left unread.
    request.on_answer_head = [sink, stem](long status, const Headers& headers) {
        sink->status = status;
        if (status < 200 || status > 299) return;
        auto type = content_type_of(headers);
        if (!type || type->empty() || *type == "application/octet-stream" || *type == "binary/octet-stream") return;
        const auto extension = extension_for_content_type(*type);
        if (!extension) return;
        fs::path final_path = sink->folder / (stem + "." + std::string(*extension));
        std::error_code ec;
        if (exists_at(final_path, ec)) sink->reuse = std::move(final_path);
    };
    request.body_sink = [sink](std::string_view bytes) { return sink->take(bytes); };
    auto answer = co_await client.send(std::move(request));
    // Whatever happens from here on, a partial file does not outlive the call.
    PendingDownload pending(sink->partial);
    if (sink->failure) co_return std::unexpected(std::move(*sink->failure));
    if (sink->reuse) {
        if (const bool current = co_await client.account_bearer_is_current(account); !current) {
            co_return std::unexpected(ServerError::auth_session_changed());
        }
        co_return *sink->reuse;
    }
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    if (answer->status < 200 || answer->status > 299) {
        answer->body = std::move(sink->refusal);
        co_return std::unexpected(bad_status(*answer));
    }
    auto extension = media_extension(answer->headers, answer->url);
    if (!extension) co_return std::unexpected(std::move(extension.error()));
    const fs::path final_path = sink->folder / (stem + "." + *extension);
    if (const bool current = co_await client.account_bearer_is_current(account); !current) {
        co_return std::unexpected(ServerError::auth_session_changed());
    }
    std::error_code ec;
    if (exists_at(final_path, ec)) {
        if (const bool current = co_await client.account_bearer_is_current(account); !current) {
            co_return std::unexpected(ServerError::auth_session_changed());
        }
        co_return final_path;
    }
    if (ec) co_return std::unexpected(ServerError::io("stat " + final_path.string() + ": " + ec.message()));
    // An empty body still publishes an (empty) file.
    const bool had_body = !sink->partial.empty();
    if (!had_body && !sink->open()) co_return std::unexpected(std::move(*sink->failure));
    PendingDownload empty_body(had_body ? fs::path() : sink->partial);
    if (::fsync(sink->fd.get()) != 0) {
        co_return std::unexpected(ServerError::io("sync " + sink->partial.string() + ": " + os_text(errno)));
    }
    sink->fd.reset();
    if (const bool current = co_await client.account_bearer_is_current(account); !current) {
        co_return std::unexpected(ServerError::auth_session_changed());
    }
    if (auto published = publish_without_replacing(sink->partial, final_path); !published) {
        co_return std::unexpected(std::move(published.error()));
    }
    pending.release();
    empty_body.release();
    if (const bool current = co_await client.account_bearer_is_current(account); !current) {
        co_return std::unexpected(ServerError::auth_session_changed());
    }
    co_return final_path;
}

runtime::Task<std::expected<nlohmann::json, ServerError>> upload_creative_media(
    const Client& client, const AccountBearer& account, std::string path, fs::path file,
    std::vector<std::pair<std::string, std::string>> fields) {
    const std::string name = file.filename().string();
    if (name.empty()) co_return std::unexpected(ServerError::io("Invalid media filename"));
    const std::string extension = file.extension().string();
    const auto mime = media_mime(extension.empty() ? std::string_view() : std::string_view(extension).substr(1));
    if (!mime) co_return std::unexpected(ServerError::io("Choose an image, audio or video file"));
    std::shared_ptr<std::FILE> handle(std::fopen(file.c_str(), "rb"), [](std::FILE* f) {
        if (f != nullptr) std::fclose(f);
    });
    if (!handle) co_return std::unexpected(ServerError::io("open " + file.string() + ": " + os_text(errno)));
    std::optional<std::uint64_t> size;
    if (struct stat info {}; ::fstat(::fileno(handle.get()), &info) == 0) size = static_cast<std::uint64_t>(info.st_size);
    if (const bool current = co_await client.account_bearer_is_current(account); !current) {
        co_return std::unexpected(ServerError::auth_session_changed());
    }

    Request request = teams::account_request(account, "POST", std::string(kRoot) + path);
    request.timeout = kTransferTimeout;
    request.file_part = FilePart{"file", handle, name, std::string(*mime), size};
    request.form_fields = std::move(fields);
    auto answer = co_await client.send(std::move(request));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    if (answer->status < 200 || answer->status > 299) co_return std::unexpected(bad_status(*answer));
    auto value = json::parse_value(answer->body);
    if (!value) co_return std::unexpected(ServerError::decoding());
    if (const bool current = co_await client.account_bearer_is_current(account); !current) {
        co_return std::unexpected(ServerError::auth_session_changed());
    }
    co_return std::move(*value);
}

}  // namespace tavik::server::creative_assets
