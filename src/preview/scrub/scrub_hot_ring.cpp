#include "preview/scrub/scrub_hot_ring.hpp"

#include <algorithm>
#include <utility>

namespace tavik::commands::scrub_hot_ring {

std::optional<HotFrame> ScrubHotRing::get(const ScrubHotKey& key) {
    std::lock_guard lock(mutex_);
    const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
    if (found == entries_.end()) return std::nullopt;
    Entry entry = std::move(*found);
    entries_.erase(found);
    entries_.push_back(std::move(entry));
    return entries_.back().frame;
}

void ScrubHotRing::put(const ScrubHotKey& key, HotFrame frame) {
    std::lock_guard lock(mutex_);
    const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
    if (found != entries_.end()) {
        bytes_ -= std::min(bytes_, found->frame.byte_length());
        entries_.erase(found);
    }
    bytes_ += frame.byte_length();
    entries_.push_back(Entry{key, std::move(frame)});
    while (bytes_ > max_bytes_ && entries_.size() >= 2) {
        bytes_ -= std::min(bytes_, entries_.front().frame.byte_length());
        entries_.pop_front();
    }
}

bool ScrubHotRing::contains(const ScrubHotKey& key) const {
    std::lock_guard lock(mutex_);
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
}

void ScrubHotRing::clear() {
    {
        std::lock_guard lock(mutex_);
        entries_.clear();
        bytes_ = 0;
    }
    abort_prefetch();
    generation.fetch_add(1, std::memory_order_seq_cst);
}

CancelFlag ScrubHotRing::begin_prefetch() {
    auto token = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(prefetch_mutex_);
    prefetch_token_ = token;
    return token;
}

void ScrubHotRing::abort_prefetch() {
    CancelFlag token;
    {
        std::lock_guard lock(prefetch_mutex_);
        token = std::exchange(prefetch_token_, nullptr);
    }
    if (token) token->store(true, std::memory_order_seq_cst);
}

std::uint64_t ScrubHotRing::bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

std::size_t ScrubHotRing::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace tavik::commands::scrub_hot_ring
