#include "server/agent_history.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include "server/agent_chat.hpp"
#include "server/client.hpp"
#include "server/path_segment.hpp"
#include "server/transfer.hpp"
#include "utils/utf8.hpp"

namespace tavik::server {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

constexpr std::size_t kChunk = 64 * 1024;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

milliseconds steady_now() {
    return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

// The file as the request reads it: each read takes at most one chunk and
// tells the progress; reaching the end of the file marks it sent (the
// request stops at the announced size and may never ask past it).
struct WatchedFile {
    int fd = -1;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
    std::shared_ptr<UploadProgress> progress;
};

ssize_t read_watched(void* cookie, char* buffer, std::size_t size) {
    auto* file = static_cast<WatchedFile*>(cookie);
    const ssize_t got = ::read(file->fd, buffer, std::min(size, kChunk));
    if (got < 0) return got;
    file->offset += static_cast<std::uint64_t>(got);
    if (got == 0 || file->offset >= file->size) {
        file->progress->mark_sent();
    } else {
        file->progress->touch();
    }
    return got;
}

int seek_watched(void* cookie, off64_t* offset, int whence) {
    auto* file = static_cast<WatchedFile*>(cookie);
    const off_t at = ::lseek(file->fd, static_cast<off_t>(*offset), whence);
    if (at < 0) return -1;
    *offset = at;
    file->offset = static_cast<std::uint64_t>(at);
    return 0;
}

int close_watched(void* cookie) {
    auto* file = static_cast<WatchedFile*>(cookie);
    const int closed = ::close(file->fd);
    delete file;
    return closed;
}

// `path` opened for reading as a stream that tells `progress`, and its size.
std::expected<std::pair<std::shared_ptr<std::FILE>, std::uint64_t>, ServerError> open_watched(
    const fs::path& path, std::shared_ptr<UploadProgress> progress) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(ServerError::from_io(std::error_code(errno, std::generic_category())));
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return std::unexpected(ServerError::from_io(std::error_code(error, std::generic_category())));
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    // An empty file has nothing to take: the answer window runs at once.
    if (size == 0) progress->mark_sent();
    auto* cookie = new WatchedFile{fd, size, 0, std::move(progress)};
    std::FILE* stream = ::fopencookie(cookie, "r", {&read_watched, nullptr, &seek_watched, &close_watched});
    if (stream == nullptr) {
        const int error = errno;
        close_watched(cookie);
        return std::unexpected(ServerError::from_io(std::error_code(error, std::generic_category())));
    }
    // One read of the file per block: an unbuffered stream of this kind is
    // read a byte per call, which held uploads near 1.5 MB/s. The progress
    // sees every block as the request takes it.
    std::setvbuf(stream, nullptr, _IOFBF, kChunk);
    return std::pair{std::shared_ptr<std::FILE>(stream, &std::fclose), size};
}

// The single-attempt status rule of the agent's endpoints: `ok` statuses
// decode, 401 and 403 are Unauthorized, the rest BadStatus.
std::expected<nlohmann::json, ServerError> agent_answer(const HttpResponse& response, bool created_ok) {
    if (response.status == 200 || (created_ok && response.status == 201)) {
        auto value = nlohmann::json::parse(response.body, nullptr, false);
        if (value.is_discarded()) return std::unexpected(ServerError::decoding());
        return value;
    }
    if (response.status == 401 || response.status == 403) return std::unexpected(ServerError::unauthorized());
    return std::unexpected(bad_status(response));
}

runtime::Task<std::expected<Request, ServerError>> history_request(const TavikServerClient& client,
                                                                  std::string method, std::string_view session_id,
                                                                  std::string_view leaf) {
    auto segment = path_segment(session_id, "session id");
    if (!segment) co_return std::unexpected(std::move(segment.error()));
    std::string path = "/v0/agent/history/" + *segment + std::string(leaf);
    Request request = co_await client.request_to(std::move(method), std::move(path));
    request.bearer = co_await client.effective_bearer();
    co_return request;
}

}  // namespace

std::string_view chat_media_mime(std::string_view file_name) {
    const auto dot = file_name.rfind('.');
    const std::string ext = dot == std::string_view::npos ? std::string() : lower(file_name.substr(dot + 1));
    if (ext == "png") return "image/png";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "gif") return "image/gif";
    if (ext == "webp") return "image/webp";
    if (ext == "wav") return "audio/wav";
    if (ext == "mp3") return "audio/mpeg";
    if (ext == "webm") return "video/webm";
    if (ext == "mov") return "video/quicktime";
    if (ext == "mp4") return "video/mp4";
    return "image/png";
}

UploadProgress::UploadProgress(Clock clock, UploadWindows windows)
    : clock_(std::move(clock)), windows_(windows), start_(clock_()) {}

void UploadProgress::touch() { last_activity_ms_.store((clock_() - start_).count()); }

void UploadProgress::mark_sent() {
    touch();
    sent_.store(true);
}

std::optional<std::string> UploadProgress::overdue() const {
    const bool done = sent_.load();
    const milliseconds window = done ? windows_.answer : windows_.stall;
    const std::int64_t idle = std::max<std::int64_t>(0, (clock_() - start_).count() - last_activity_ms_.load());
    if (idle < window.count()) return std::nullopt;
    const std::string what = done ? "no answer after the upload" : "the upload stalled";
    return "chat media transfer: " + what + " for " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(window).count()) + " s";
}

runtime::Task<std::expected<nlohmann::json, ServerError>> upload_chat_media(const TavikServerClient& client,
                                                                            ChatMediaUpload upload) {
    UploadProgress::Clock clock = &steady_now;
    const UploadWindows windows;
    auto answer = co_await upload_chat_media(client, std::move(upload), std::move(clock), windows);
    co_return answer;
}

runtime::Task<std::expected<nlohmann::json, ServerError>> upload_chat_media(const TavikServerClient& client,
                                                                            ChatMediaUpload upload,
                                                                            UploadProgress::Clock clock,
                                                                            UploadWindows windows) {
    const fs::path name = upload.file.filename();
    const std::string file_name = name.string();
    if (file_name.empty() || file_name == "." || file_name == ".." || utils::lossy_utf8(file_name) != file_name) {
        co_return std::unexpected(ServerError::io("Invalid media filename"));
    }
    auto transfer = client.transfer_http();
    if (!transfer) co_return std::unexpected(std::move(transfer.error()));
    auto progress = std::make_shared<UploadProgress>(std::move(clock), windows);
    auto opened = open_watched(upload.file, progress);
    if (!opened) co_return std::unexpected(std::move(opened.error()));

    std::string method = "POST";
    auto request = co_await history_request(client, std::move(method), upload.session_id, "/media");
    if (!request) co_return std::unexpected(std::move(request.error()));
    request->timeout = (*transfer)->transfer_timeout;
    request->file_part = FilePart{"file", opened->first, file_name, std::string(chat_media_mime(file_name)),
                                  opened->second};
    request->form_fields.emplace_back("tool_call_id", std::move(upload.tool_call_id));
    request->form_fields.emplace_back("prompt", std::move(upload.prompt));
    if (upload.metadata) request->form_fields.emplace_back("metadata", std::move(*upload.metadata));
    // The watchdog: the transfer is asked to go on only while the current
    // window has not passed; the verdict is kept for the error.
    auto verdict = std::make_shared<std::optional<std::string>>();
    request->keep_going = [progress, verdict] {
        *verdict = progress->overdue();
        return !verdict->has_value();
    };
    Request ready = std::move(*request);
    auto response = co_await TavikServerClient::send_on((*transfer)->upload_client, std::move(ready));
    if (verdict->has_value()) co_return std::unexpected(ServerError::network(**verdict));
    if (!response) co_return std::unexpected(std::move(response.error()));
    co_return agent_answer(*response, true);
}

runtime::Task<std::expected<AgentHistoryTurns, ServerError>> get_session_history(const TavikServerClient& client,
                                                                                 std::string session_id) {
    std::string method = "GET";
    auto request = co_await history_request(client, std::move(method), session_id, "/turns");
    if (!request) co_return std::unexpected(std::move(request.error()));
    Request ready = std::move(*request);
    auto response = co_await client.send(std::move(ready));
    if (!response) co_return std::unexpected(std::move(response.error()));
    co_return agent::decode_ok<AgentHistoryTurns>(*response);
}

}  // namespace tavik::server
