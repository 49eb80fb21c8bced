#include "server/agent_chat_media_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>
#include <system_error>
#include <utility>

#include "server/agent_chat.hpp"
#include "server/agent_sessions.hpp"
#include "server/client.hpp"
#include "server/path_segment.hpp"
#include "server/transfer.hpp"
#include "utils/debug_quote.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::server::agent::chat_media {

namespace fs = std::filesystem;

namespace {

bool chat_media_id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

bool valid_chat_media_id(std::string_view id) {
    return !id.empty() && id != "." && id != ".." && std::ranges::all_of(id, &chat_media_id_char);
}

std::string chat_media_extension(const std::optional<std::string>& name) {
    if (!name) return "png";
    const auto dot = name->rfind('.');
    if (dot == std::string::npos) return "png";
    std::string ext = name->substr(dot + 1);
    if (ext.empty() || ext.size() > 5) return "png";
    for (char& c : ext) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) return "png";
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return ext;
}

ServerError chat_media_errno(int error) { return ServerError::from_io(std::error_code(error, std::generic_category())); }

// Folders of the cache are this user's only.
std::expected<void, ServerError> make_private_dirs(const fs::path& dir) {
    std::error_code ec;
    fs::path built;
    for (const auto& part : dir) {
        built /= part;
        if (fs::is_directory(built, ec)) continue;
        if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(chat_media_errno(errno));
    }
    return {};
}

std::optional<std::uint64_t> announced_length(const Headers& headers) {
    for (const auto& [key, value] : headers) {
        if (key.size() != 14) continue;
        std::string lowered = key;
        for (char& c : lowered) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (lowered != "content-length") continue;
        std::uint64_t length = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
        if (ec == std::errc() && end == value.data() + value.size()) return length;
    }
    return std::nullopt;
}

// What the download's sink saw: a success status streams into the
// temporary; any other keeps a short body for the status error.
struct ChatMediaDownload {
    int fd = -1;
    long status = 0;
    std::optional<std::uint64_t> announced;
    std::uint64_t written = 0;
    int write_errno = 0;
    std::string error_body;

    bool ok_status() const { return status >= 200 && status <= 299; }
    bool take(std::string_view piece) {
        if (!ok_status()) {
            if (error_body.size() < 64 * 1024) error_body.append(piece.substr(0, 64 * 1024 - error_body.size()));
            return true;
        }
        while (!piece.empty()) {
            const ssize_t wrote = ::write(fd, piece.data(), piece.size());
            if (wrote < 0) {
                if (errno == EINTR) continue;
                write_errno = errno;
                return false;
            }
            written += static_cast<std::uint64_t>(wrote);
            piece.remove_prefix(static_cast<std::size_t>(wrote));
        }
        return true;
    }
};

// The download temporary and its descriptor: closed and removed on every
// way out (errors, exceptions, a frame destroyed while suspended) unless
// the rename published it.
class ChatMediaTemporary {
public:
    ChatMediaTemporary(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    ChatMediaTemporary(const ChatMediaTemporary&) = delete;
    ChatMediaTemporary& operator=(const ChatMediaTemporary&) = delete;
    ~ChatMediaTemporary() {
        close();
        if (!published_) {
            std::error_code ignored;
            fs::remove(path_, ignored);
        }
    }
    int fd() const { return fd_; }
    const fs::path& path() const { return path_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    void published() { published_ = true; }

private:
    fs::path path_;
    int fd_;
    bool published_ = false;
};

// A complete copy is never empty: an empty file is a download that went
// wrong, fetched again.
bool complete_copy_present(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

}  // namespace

std::expected<fs::path, ServerError> cached_media_path(const fs::path& root, std::string_view session_id,
                                                       std::string_view media_id,
                                                       const std::optional<std::string>& name) {
    for (const std::string_view id : {session_id, media_id}) {
        if (!valid_chat_media_id(id)) {
            return std::unexpected(ServerError::io("Invalid chat media id: " + utils::debug_quoted(id)));
        }
    }
    return root / std::string(session_id) / (std::string(media_id) + "." + chat_media_extension(name));
}

std::expected<void, ServerError> whole_body(std::uint64_t written, std::optional<std::uint64_t> announced) {
    if (announced && *announced != written) {
        return std::unexpected(ServerError::network("chat media download ended at " + std::to_string(written) +
                                                    " of " + std::to_string(*announced) + " bytes"));
    }
    return {};
}

runtime::Task<std::expected<nlohmann::json, ServerError>> list_chat_media(const TavikServerClient& client,
                                                                          std::string session_id) {
    auto segment = path_segment(session_id, "session id");
    if (!segment) co_return std::unexpected(std::move(segment.error()));
    std::string method = "GET";
    std::string path = "/v0/agent/history/" + *segment + "/media";
    auto answer = co_await agent_endpoint_call(client, std::move(method), std::move(path), std::nullopt);
    co_return answer;
}

runtime::Task<std::expected<nlohmann::json, ServerError>> patch_chat_media(const TavikServerClient& client,
                                                                           std::string session_id,
                                                                           std::string media_id,
                                                                           nlohmann::json metadata) {
    auto session = path_segment(session_id, "session id");
    if (!session) co_return std::unexpected(std::move(session.error()));
    auto media = path_segment(media_id, "media id");
    if (!media) co_return std::unexpected(std::move(media.error()));
    nlohmann::json body = nlohmann::json::object();
    body["metadata"] = std::move(metadata);
    std::string method = "PATCH";
    std::string path = "/v0/agent/history/" + *session + "/media/" + *media;
    auto answer = co_await agent_endpoint_call_json(client, std::move(method), std::move(path), std::move(body));
    co_return answer;
}

runtime::Task<std::expected<std::string, ServerError>> cache_chat_media(const TavikServerClient& client,
                                                                        fs::path root, std::string session_id,
                                                                        std::string media_id,
                                                                        std::optional<std::string> name) {
    auto cached = cached_media_path(root, session_id, media_id, name);
    if (!cached) co_return std::unexpected(std::move(cached.error()));
    const fs::path target = std::move(*cached);
    if (complete_copy_present(target)) co_return utils::lossy_utf8(target.native());

    auto transfer = client.transfer_http();
    if (!transfer) co_return std::unexpected(std::move(transfer.error()));
    const std::string file_name = target.filename().native();
    if (!target.has_parent_path() || utils::lossy_utf8(file_name) != file_name) {
        co_return std::unexpected(ServerError::io("Invalid chat media path"));
    }
    if (auto made = make_private_dirs(target.parent_path()); !made) co_return std::unexpected(std::move(made.error()));

    // Both ids passed the file name check: neither needs escaping.
    std::string method = "GET";
    std::string path = "/v0/agent/history/" + session_id + "/media/" + media_id;
    Request request = co_await client.request_to(std::move(method), std::move(path));
    request.bearer = co_await client.effective_bearer();
    request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>((*transfer)->transfer_timeout);

    fs::path temporary_path = target.parent_path() / (file_name + "." + utils::Uuid::v4().to_simple_string() + ".part");
    const int fd = ::open(temporary_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) co_return std::unexpected(chat_media_errno(errno));
    ChatMediaTemporary temporary(std::move(temporary_path), fd);
    auto download = std::make_shared<ChatMediaDownload>();
    download->fd = fd;
    request.on_answer_head = [download](long status, const Headers& headers) {
        download->status = status;
        download->announced = announced_length(headers);
    };
    request.body_sink = [download](std::string_view piece) { return download->take(piece); };
    Request ready = std::move(request);
    auto response = co_await TavikServerClient::send_on((*transfer)->download_client, std::move(ready));

    auto finish = [&]() -> std::expected<void, ServerError> {
        if (download->write_errno != 0) return std::unexpected(chat_media_errno(download->write_errno));
        if (!response) {
            // A body that broke off short of its announced length says so.
            if (download->ok_status() && download->announced && download->written < *download->announced) {
                return whole_body(download->written, download->announced);
            }
            return std::unexpected(std::move(response.error()));
        }
        if (!download->ok_status()) {
            HttpResponse refused;
            refused.status = download->status;
            refused.body = std::move(download->error_body);
            return std::unexpected(bad_status(refused));
        }
        if (::fsync(temporary.fd()) != 0) return std::unexpected(chat_media_errno(errno));
        if (auto whole = whole_body(download->written, download->announced); !whole) return whole;
        // An empty copy would be answered as complete for good.
        if (download->written == 0) return std::unexpected(ServerError::network("chat media download returned an empty body"));
        return {};
    };
    auto finished = finish();
    temporary.close();
    if (!finished) co_return std::unexpected(std::move(finished.error()));
    std::error_code ec;
    fs::rename(temporary.path(), target, ec);
    if (!ec) {
        temporary.published();
    } else {
        // Another fetch of the same item may have put its copy in place.
        std::error_code ignored;
        if (!fs::is_regular_file(fs::symlink_status(target, ignored))) co_return std::unexpected(ServerError::from_io(ec));
    }
    co_return utils::lossy_utf8(target.native());
}

}  // namespace tavik::server::agent::chat_media
