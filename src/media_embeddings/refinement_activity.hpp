#pragma once
// How searches and the background refinement stay out of each other's way:
// the number of searches running now and a query epoch that every search
// advances. Background work steps back while a search runs, and a step that
// captured an older epoch knows a newer search has started and its work may
// be stale.

#include <atomic>
#include <cstdint>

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
// raise already sees a search running.
Query enter();

}  // namespace tavik::media_embeddings::refinement_activity
