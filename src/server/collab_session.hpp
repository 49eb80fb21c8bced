#pragma once
// The live collaboration session of the team project open in a window: at
// most one per process, joined by the page and replaced by the next join.
// Its task connects (collab_connection.hpp), writes the durable outbox out
// after every (re)connect and wake-up, acknowledges what the server echoes,
// turns inbound frames into `collab://…` page events for the foreground
// project only, and ends for good on close 4409 (superseded), a second
// close 4403 (access revoked) or a refused connection. A second task pulls
// through project sync while the socket is down.
//
// Every operation here is synchronous and never waits on the network.
// Lock order: the session registry, then a session's outbox, roster or
// end-reason mutex; none is held across a wait or a socket write.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace tavik::platform {
class AppHandle;
}

namespace tavik::server {
class TavikServerClient;
}

namespace tavik::server::collab {

inline constexpr std::uint16_t kCloseSuperseded = 4409;
inline constexpr std::uint16_t kCloseAccessRevoked = 4403;

// Counters of the process, never reset.
struct FrameCounters {
    std::atomic<std::uint64_t> received{0};
    std::atomic<std::uint64_t> emitted{0};
    std::atomic<std::uint64_t> dropped_foreign_project{0};
};
FrameCounters& frame_counters();

// Replaces any session with one for `project_id` and starts its tasks.
void join(platform::AppHandle* app, const TavikServerClient& client, std::string project_id);
// Stops and removes the session, if any; no status event follows.
void leave();
// {"connected", "peers", "project_id", "you"} and, with a session,
// "ended", "frames" and "outbox".
nlohmann::json status();

// `send_frame` of {"type": "ops", "commit_id": new UUID, "ops":
// {"kind": "workspace-committed", "workspace_id", "revision"}, "envelope": null}.
void broadcast_workspace_committed(std::string_view project_id, std::string_view workspace_id,
                                   std::uint64_t revision);
// The same news for the local page, without a commit id.
nlohmann::json workspace_committed_notice(std::string_view workspace_id, const nlohmann::json& revision);
// {"type": "project_files_changed"} on the session (of that project).
void broadcast_project_files_changed(const std::optional<std::string>& project_id);
// Ends a back-off wait of that project's session while it is down.
void server_answered(std::string_view project_id);
// The user's presence, on whatever session exists: an object gets "type"
// "presence"; anything else is queued unchanged, not as presence.
void send_presence(nlohmann::json payload);

// Queues a document frame's text on the session of `project_id`. With
// `needs_disk`, fails "document could not be saved locally" when the
// outbox could not store it (it stays queued, the task is not woken).
std::expected<void, std::string> send_document_frame(std::string_view project_id, std::string text,
                                                     bool needs_disk);

// The page event of an inbound frame type, if it has one.
std::optional<std::string_view> event_for(std::optional<std::string_view> type);
// `collab://status` {"project_id", "state", "code", "message"}.
void emit_status(platform::AppHandle* app, std::string_view project_id, std::string_view state,
                 const std::optional<std::pair<std::string, std::string>>& code_and_message = std::nullopt);
// A project sync flush for the foreground window's project.
void flush_open_project(platform::AppHandle* app);
// For an inbound commit notice: a workspace notice for the page when the
// frame names a canvas workspace, and a flush of the open project.
void wake_project_sync(platform::AppHandle* app, const nlohmann::json& frame);

// Waits until every task of every session ever started has ended (after
// `leave`); false when `limit` passed first. For tests and shutdown.
bool wait_for_session_tasks(std::chrono::milliseconds limit);

}  // namespace tavik::server::collab
