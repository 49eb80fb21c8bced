#pragma once
// A hosted chat session's media and turns on the server: the upload of one
// local file into the session's media, watched so that a stalled transfer
// ends early, and the read of the session's turns.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "server/agent_session_records.hpp"
#include "server/server_error.hpp"

namespace tavik::server {

class TavikServerClient;

// The MIME type a chat media part is sent with, by the name's extension in
// any letter case; "image/png" for any name it does not know.
std::string_view chat_media_mime(std::string_view file_name);

// The turns of one chat session as the server keeps them.
using agent::AgentHistoryTurns;

struct UploadWindows {
    std::chrono::milliseconds stall{std::chrono::seconds(60)};    // while sending: longest time without a chunk
    std::chrono::milliseconds answer{std::chrono::seconds(300)};  // after the last chunk: longest wait
};

// One upload as its watchdog sees it: shared by the file stream (which
// touches it for every chunk taken and marks it sent at the end of the
// file) and the watchdog (which reads it); atomic, no lock.
class UploadProgress {
public:
    using Clock = std::function<std::chrono::milliseconds()>;  // monotonic

    UploadProgress(Clock clock, UploadWindows windows);

    void touch();
    void mark_sent();
    bool sent() const { return sent_.load(); }

    // The failure text once the current window has passed without activity
    // ("chat media transfer: the upload stalled for 60 s", "… no answer
    // after the upload for 300 s"); none while the upload is within it.
    std::optional<std::string> overdue() const;

private:
    Clock clock_;
    UploadWindows windows_;
    std::chrono::milliseconds start_;
    std::atomic<std::int64_t> last_activity_ms_{0};
    std::atomic<bool> sent_{false};
};

struct ChatMediaUpload {
    std::string session_id;
    std::string tool_call_id;
    std::string prompt;
    std::filesystem::path file;
    std::optional<std::string> metadata;
};

// POST /v0/agent/history/{session}/media as multipart parts file,
// tool_call_id, prompt[, metadata] with the effective bearer, once. 200 and
// 201 answer the body's JSON; 401 and 403 Unauthorized; others BadStatus.
runtime::Task<std::expected<nlohmann::json, ServerError>> upload_chat_media(const TavikServerClient& client,
                                                                            ChatMediaUpload upload);
// The same with the watchdog's clock and windows given (tests).
runtime::Task<std::expected<nlohmann::json, ServerError>> upload_chat_media(const TavikServerClient& client,
                                                                            ChatMediaUpload upload,
                                                                            UploadProgress::Clock clock,
                                                                            UploadWindows windows);

// GET /v0/agent/history/{session}/turns with the effective bearer, once;
// only 200 with a body that reads whole as the history is success.
runtime::Task<std::expected<AgentHistoryTurns, ServerError>> get_session_history(const TavikServerClient& client,
                                                                                 std::string session_id);

}  // namespace tavik::server
