#pragma once
// The background indexer's queue: items waiting in the order they were
// first found, and items that failed and must not be queued again before
// their instant. `reconcile` brings both in line with a fresh scan, so an
// item that a scan no longer lists (indexed another way, removed, or its
// file replaced, which makes it another item) leaves the queue and loses
// its deferral at once.
//
// Instants are passed in rather than read, so the queue's behaviour over
// time can be driven by a test clock.

#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tavik::media_embeddings::scheduler {

template <typename Item, typename Hash = std::hash<Item>>
class Scheduler {
public:
    using Instant = std::chrono::steady_clock::time_point;

    // After it: no item is both queued and deferred, and none is queued twice.
    void reconcile(const std::vector<Item>& items, Instant now) {
        const std::unordered_set<Item, Hash> wanted(items.begin(), items.end());
        std::erase_if(deferred_, [&](const auto& entry) { return !wanted.contains(entry.first) || entry.second <= now; });
        std::erase_if(queue_, [&](const Item& item) { return !wanted.contains(item) || deferred_.contains(item); });
        std::unordered_set<Item, Hash> queued(queue_.begin(), queue_.end());
        for (const auto& item : items) {
            if (deferred_.contains(item) || queued.contains(item)) continue;
            queued.insert(item);
            queue_.push_back(item);
        }
    }

    // The item is not queued again before `until`; a later call replaces
    // the instant.
    void defer(const Item& item, Instant until) { deferred_.insert_or_assign(item, until); }

    std::optional<Item> pop_front() {
        if (queue_.empty()) return std::nullopt;
        Item front = std::move(queue_.front());
        queue_.pop_front();
        return front;
    }

    const std::deque<Item>& queue() const { return queue_; }
    bool deferred(const Item& item) const { return deferred_.contains(item); }

private:
    std::deque<Item> queue_;
    std::unordered_map<Item, Instant, Hash> deferred_;
};

}  // namespace tavik::media_embeddings::scheduler
