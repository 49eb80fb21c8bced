#include "media_embeddings/refinement_activity.hpp"

#include <mutex>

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

namespace {

struct Registered {
    std::uint64_t token = 0;
    std::optional<std::string> key;
    Abort abort;
};

// The registry's lock is held only to read or swap the entry; an abort runs
// after it is let go, since it may take other locks.
struct Registry {
    std::mutex lock;
    std::optional<Registered> child;
    std::uint64_t next_token = 0;
};

Registry& CHILD() {
    static Registry* const registry = new Registry();
    return *registry;
}

void run(const Abort& abort) {
    if (abort) abort();
}

void abort_registered() {
    Abort abort;
    {
        std::lock_guard guard(CHILD().lock);
        if (CHILD().child) abort = CHILD().child->abort;
    }
    run(abort);
}

}  // namespace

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
    abort_registered();
    return query;
}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        drop();
        token_ = std::exchange(other.token_, 0);
    }
    return *this;
}

void Child::drop() {
    if (token_ == 0) return;
    const std::uint64_t token = std::exchange(token_, 0);
    std::optional<Registered> taken;
    {
        std::lock_guard guard(CHILD().lock);
        if (CHILD().child && CHILD().child->token == token) taken = std::exchange(CHILD().child, std::nullopt);
    }
    if (taken) run(taken->abort);
}

Child register_child(Abort abort, std::uint64_t epoch, std::optional<std::string> key) {
    std::uint64_t token = 0;
    {
        std::lock_guard guard(CHILD().lock);
        token = ++CHILD().next_token;
        CHILD().child = Registered{token, std::move(key), abort};
    }
    if (QUERIES().load() != 0 || EPOCH().load() != epoch) run(abort);
    return Child(token);
}

void cancel(const std::string& key) {
    Abort abort;
    {
        std::lock_guard guard(CHILD().lock);
        if (CHILD().child && CHILD().child->key == key) abort = CHILD().child->abort;
    }
    run(abort);
}

}  // namespace tavik::media_embeddings::refinement_activity
