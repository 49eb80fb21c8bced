#pragma once
// The durable outbox of a live collaboration session: every frame the
// desktop sends on the project's socket passes through it. Operations wait
// in an ordered queue that is stored in the credential folder after every
// change (so they survive a restart) until the server acknowledges their
// commit id; awareness and presence frames live in memory only, in their
// latest form. A queue of canvas edits that grows past 16 MiB, or meets a
// waiting reconcile request, collapses into one request to reconcile from
// the newest full snapshot (canvas frames carry the whole canvas beside
// their edits).
//
// Not thread-safe: the session keeps it behind a mutex and calls every
// operation under it, the blocking file writes of `persist` included. It
// never fails towards its callers; a failed write is logged and reported
// through `persistence_failed` in the snapshot.

#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tavik::server::collab::outbox {

// Past this many queued bytes, canvas frames coalesce (exactly this many
// do not).
inline constexpr std::uint64_t kCoalesceBytes = 16u * 1024u * 1024u;
inline constexpr std::string_view kReconcileKind = "canvas-snapshot-reconcile";

// One queued operation as it is stored.
struct QueuedOp {
    std::uint64_t id = 0;
    std::string text;
    std::optional<std::string> commit_id;
    bool sent = false;

    friend bool operator==(const QueuedOp&, const QueuedOp&) = default;
};

// The file form of the queue.
struct PersistedOutbox {
    std::vector<QueuedOp> ops;
    std::uint64_t next_id = 0;
    std::uint64_t coalesced_revisions = 0;
    std::uint64_t send_failures = 0;
};

// The frame's "doc_key" when its "type" is `expected_type` and the key is a
// string.
std::optional<std::string> document_key(std::string_view text, std::string_view expected_type);
// "type" is "ops": every such frame is a canvas frame.
bool is_canvas_frame(std::string_view text);
// "ops" is an object whose "kind" is the reconcile marker.
bool is_snapshot_reconcile_frame(std::string_view text);

// Crash-safe replacement of `path` (0600): parent folders created, a
// temporary beside it filled and synced, renamed over it, the folder
// synced. The error is the failed step's text.
std::expected<void, std::string> write_atomic_synced(const std::filesystem::path& path, std::string_view bytes);

struct Queued {
    std::uint64_t id;
    std::string text;
};
struct Transient {
    std::string text;
};
// What `next_to_send` hands out: a queued operation (it stays queued), a
// transient frame (taken out), or nothing.
using Outgoing = std::variant<std::monostate, Queued, Transient>;

class Outbox {
public:
    // Never fails. No path: memory only, degraded for good. A stored queue
    // comes back unsent; a file that does not read starts empty and marks
    // persistence failed (it stays in place until the next write).
    static Outbox open(std::optional<std::filesystem::path> path);

    // `presence` is set by the caller for frames whose "type" is "presence".
    void push(std::string text, bool presence);
    Outgoing next_to_send();
    void mark_sent(std::uint64_t id);
    void acknowledge(std::string_view commit_id);
    void mark_all_unsent();
    // Nothing queued goes out any more on this outbox; transient frames
    // still do.
    void hold();
    void record_send_failure();
    // {awaiting_ack, bytes, coalesced_revisions, degraded, held,
    //  persistence_failed, send_failures}
    nlohmann::json snapshot() const;

    bool persistence_failed() const { return persistence_failed_; }
    bool held() const { return held_; }
    // The queue, front first (for the session's tests and status).
    std::vector<QueuedOp> queued() const;

private:
    struct Entry {
        QueuedOp op;
        // What the predicates read of the text, taken once at push time.
        bool canvas = false;
        bool reconcile = false;
        std::optional<std::string> update_key;  // a "doc.update" frame's document
        // The operation's stored form up to its "sent" value, written once:
        // every push rewrites the whole queue, which then only joins these.
        std::string stored_head;
    };
    static Entry entry_for(QueuedOp op, bool read_commit_id);
    void recompute_bytes();
    std::string stored_text() const;
    void coalesce();
    void persist();

    std::deque<Entry> ops_;
    std::map<std::string, std::string> awareness_;
    std::optional<std::string> presence_;
    std::optional<std::filesystem::path> path_;
    std::uint64_t bytes_ = 0;
    std::uint64_t next_id_ = 0;
    std::uint64_t coalesced_revisions_ = 0;
    std::uint64_t send_failures_ = 0;
    bool persistence_failed_ = false;
    bool held_ = false;
};

}  // namespace tavik::server::collab::outbox
