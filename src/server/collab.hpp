#pragma once
// The installation's device identity, shared by collaboration and update
// telemetry, and the frames that reach the live collaboration session.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tavik::server::collab {

// Computed once per process: the trimmed "device_id" file of the credential
// folder; when missing or empty a new random UUID (hyphenated), written
// there 0600; "local-device" while no credential folder is set.
std::string device_id();
// The computation behind it for the file at `path` (none: no credential
// folder, "local-device").
std::string load_or_create_device_id(const std::optional<std::filesystem::path>& path);

// The live session as frame senders see it: the project it belongs to and
// its outbox. The process holds at most one; joining a project installs it
// (collab_session.hpp), leaving removes it.
class LiveSession {
public:
    virtual ~LiveSession() = default;
    virtual std::string project_id() const = 0;
    // Appends the frame's JSON text to the outbox (a presence frame is kept
    // in memory, latest only) and wakes the sender. False when the sender
    // has ended for good (the frame stays queued).
    virtual bool queue(std::string frame_text, bool presence) = 0;
};

// Replaces the process's live session (none: no session is live); answers
// the one it replaced.
std::shared_ptr<LiveSession> install_live_session(std::shared_ptr<LiveSession> session);
// The live session, if any.
std::shared_ptr<LiveSession> live_session();
// Removes and answers the live session.
std::shared_ptr<LiveSession> take_live_session();

// Queues `frame` on the live session: with a project id only when the
// session belongs to that project. Without a matching session the frame is
// dropped and nothing is reported. A frame whose "type" is "presence" is
// queued as presence.
void send_frame(const std::optional<std::string>& project_id, const nlohmann::json& frame);

// The text member `key` of a frame; none when the frame is not an object or
// the member is missing or not text.
std::optional<std::string> string_member(const nlohmann::json& frame, std::string_view key);

// {"type": "ops", "commit_id": …, "ops": …, "envelope": …}
nlohmann::json ops_frame(std::string_view commit_id, const nlohmann::json& ops, const nlohmann::json& envelope);

// `send_frame` of `ops_frame`.
void broadcast_ops(const std::optional<std::string>& project_id, std::string_view commit_id,
                   const nlohmann::json& ops, const nlohmann::json& envelope);

}  // namespace tavik::server::collab
