#pragma once
// How searches and the background refinement stay out of each other's way:
// the number of searches running now, a query epoch that every search
// advances, and the one background child (a refinement attempt or the
// engine setup) that a search may abort. Background work steps back while a
// search runs, and a step that captured an older epoch knows a newer search
// has started and its work may be stale.
//
// A child is aborted through the handle its owner registered (which kills
// its worker process and marks the attempt ended), never by ending the task
// itself: the owner still releases its lease and its lock.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace tavik::media_embeddings::refinement_activity {

// Searches in progress.
std::atomic<std::uint64_t>& QUERIES();
// Raised by one whenever a search starts; never lowered.
std::atomic<std::uint64_t>& EPOCH();

// While it lives, one search is counted. Releasing it (or dropping it)
// lowers the count once and wakes the background work.
class [[nodiscard]] Query {
public:
    Query() = default;
    Query(Query&& other) noexcept : counted_(other.counted_) { other.counted_ = false; }
    Query& operator=(Query&& other) noexcept;
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;
    ~Query() { release(); }
    void release();

private:
    friend Query enter();
    bool counted_ = false;
};

// Raises QUERIES, then EPOCH, so that background work registered after the
// raise already sees a search running; then aborts the registered child
// (its registration stays until its owner drops it).
Query enter();

// Aborts a child; called at most once per registration by this module.
using Abort = std::function<void()>;

// The registration of the one background child. Dropping it takes the
// child out of the registry and aborts it.
class [[nodiscard]] Child {
public:
    Child() = default;
    Child(Child&& other) noexcept : token_(std::exchange(other.token_, 0)) {}
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { drop(); }
    void drop();

private:
    friend Child register_child(Abort abort, std::uint64_t epoch, std::optional<std::string> key);
    explicit Child(std::uint64_t token) : token_(token) {}
    std::uint64_t token_ = 0;
};

// Registers a freshly spawned child: `key` is the job id it works on (none
// for the engine setup), `epoch` the EPOCH it started under. A search
// running now, or one started since `epoch`, aborts it at once (it stays
// registered). A previous registration is replaced without being aborted.
Child register_child(Abort abort, std::uint64_t epoch, std::optional<std::string> key);
// Aborts the registered child when it works on `key`.
void cancel(const std::string& key);

}  // namespace tavik::media_embeddings::refinement_activity
