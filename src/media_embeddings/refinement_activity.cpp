#include "media_embeddings/refinement_activity.hpp"

#include "media_embeddings/refinement.hpp"

namespace tavik::media_embeddings::refinement_activity {

std::atomic<std::uint64_t>& QUERIES() {
    static std::atomic<std::uint64_t> count{0};
    return count;
}

std::atomic<std::uint64_t>& EPOCH() {
    static std::atomic<std::uint64_t> epoch{0};
    return epoch;
}

Query& Query::operator=(Query&& other) noexcept {
    if (this != &other) {
        release();
        counted_ = other.counted_;
        other.counted_ = false;
    }
    return *this;
}

void Query::release() {
    if (!counted_) return;
    counted_ = false;
    QUERIES().fetch_sub(1);
    refinement::wake();
}

Query enter() {
    QUERIES().fetch_add(1);
    EPOCH().fetch_add(1);
    Query query;
    query.counted_ = true;
    return query;
}

}  // namespace tavik::media_embeddings::refinement_activity
