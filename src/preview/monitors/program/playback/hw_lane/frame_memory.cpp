#include "preview/monitors/program/playback/hw_lane/frame_memory.hpp"

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "tavik-mlt/timeline/timeline.hpp"

namespace tavik::commands::metal_preview::program::playback::hw_lane {

namespace {

std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

bool sized(const MemoryEntry& entry, std::uint32_t width, std::uint32_t height) {
    return entry.width == width && entry.height == height;
}

std::uint64_t physical_memory_bytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return 0;
    const auto a = static_cast<std::uint64_t>(pages);
    const auto b = static_cast<std::uint64_t>(page_size);
    if (a > UINT64_MAX / b) return UINT64_MAX;
    return a * b;
}

// The index of the greatest entry by `key`; on equal keys the latest wins.
template <class Key>
std::size_t latest_greatest(const std::deque<MemoryEntry>& entries, Key key) {
    std::size_t chosen = 0;
    auto best = key(entries.front());
    for (std::size_t i = 1; i < entries.size(); ++i) {
        auto candidate = key(entries[i]);
        if (candidate >= best) {
            best = candidate;
            chosen = i;
        }
    }
    return chosen;
}

}  // namespace

std::uint64_t cap_for_physical_memory(std::uint64_t physical_bytes) {
    return std::clamp(physical_bytes / 8, kMemoryFloor, kMemoryCeiling);
}

std::uint64_t frame_memory_cap() {
    static const std::uint64_t cap = cap_for_physical_memory(physical_memory_bytes());
    return cap;
}

std::uint64_t frames_within(std::uint64_t cap, std::uint32_t width, std::uint32_t height) {
    const std::uint64_t frame = static_cast<std::uint64_t>(width) * height * 4;
    return cap / std::max<std::uint64_t>(frame, 1);
}

// ---- MemoryInner --------------------------------------------------------------

void MemoryInner::remember(std::uint64_t pts, std::uint32_t width, std::uint32_t height, LaneFrame frame,
                           std::uint64_t target, bool prefer_above) {
    const std::uint64_t n = frame ? frame->bytes.size() : 0;
    std::uint64_t total = bytes();
    while (!entries_.empty() && (total > cap_ || n > cap_ - total)) {
        const std::size_t victim = latest_greatest(entries_, [&](const MemoryEntry& e) {
            return std::pair{prefer_above && e.pts > target, distance(e.pts, target)};
        });
        total -= entries_[victim].bytes;
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(victim));
    }
    entries_.push_back({pts, width, height, std::move(frame), n});
}

void MemoryInner::remember_sparse(std::uint64_t pts, std::uint32_t width, std::uint32_t height, LaneFrame frame,
                                  std::uint64_t target) {
    remember(pts, width, height, std::move(frame), target, true);
    sparse_.insert(pts);
}

std::optional<std::pair<std::uint64_t, LaneFrame>> MemoryInner::frame_under(std::uint64_t target,
                                                                            std::uint32_t width,
                                                                            std::uint32_t height,
                                                                            double frame_duration,
                                                                            double factor) const {
    const MemoryEntry* best = nullptr;
    for (const auto& entry : entries_) {
        if (!sized(entry, width, height) || entry.pts > target) continue;
        if (static_cast<double>(target - entry.pts) + 1.0 >= frame_duration * factor) continue;
        if (best == nullptr || entry.pts >= best->pts) best = &entry;
    }
    if (best == nullptr) return std::nullopt;
    return std::pair{best->pts, best->frame};
}

std::optional<std::pair<std::uint64_t, LaneFrame>> MemoryInner::nearest_above(std::uint64_t low, std::uint64_t high,
                                                                              std::uint32_t width,
                                                                              std::uint32_t height) const {
    const MemoryEntry* best = nullptr;
    for (const auto& entry : entries_) {
        if (!sized(entry, width, height) || entry.pts < low || entry.pts >= high) continue;
        if (best == nullptr || entry.pts < best->pts) best = &entry;
    }
    if (best == nullptr) return std::nullopt;
    return std::pair{best->pts, best->frame};
}

std::optional<std::uint64_t> MemoryInner::floor(std::uint64_t target, std::uint32_t width, std::uint32_t height,
                                                double spacing) const {
    std::vector<std::uint64_t> held;
    for (const auto& entry : entries_) {
        if (sized(entry, width, height) && entry.pts <= target) held.push_back(entry.pts);
    }
    if (held.empty()) return std::nullopt;
    std::sort(held.begin(), held.end(), std::greater<>());
    std::uint64_t bottom = held.front();
    for (std::size_t i = 1; i < held.size(); ++i) {
        if (static_cast<double>(bottom - held[i]) > 1.6 * spacing) break;
        bottom = held[i];
    }
    return bottom;
}

void MemoryInner::forget_sparse() {
    std::erase_if(entries_, [&](const MemoryEntry& e) { return sparse_.contains(e.pts); });
    sparse_.clear();
}

std::uint64_t MemoryInner::bytes() const {
    std::uint64_t total = 0;
    for (const auto& entry : entries_) total += entry.bytes;
    return total;
}

void MemoryInner::trim_to(std::uint64_t max_bytes, std::uint64_t centre) {
    std::uint64_t total = bytes();
    while (total > max_bytes && !entries_.empty()) {
        const std::size_t victim =
            latest_greatest(entries_, [&](const MemoryEntry& e) { return distance(e.pts, centre); });
        total -= entries_[victim].bytes;
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(victim));
    }
}

// ---- FrameMemory --------------------------------------------------------------
// A plain mutex: a holder that fails releases it on unwinding, so the memory
// stays usable and the next caller takes it over.

FrameMemory::FrameMemory() : FrameMemory(frame_memory_cap()) {}
FrameMemory::FrameMemory(std::uint64_t cap) : shared_(std::make_shared<Shared>(cap)) {}

void FrameMemory::remember(std::uint64_t pts, std::uint32_t width, std::uint32_t height, LaneFrame frame,
                           std::uint64_t target, bool prefer_above) {
    std::lock_guard held(shared_->mutex);
    shared_->inner.remember(pts, width, height, std::move(frame), target, prefer_above);
}

void FrameMemory::remember_sparse(std::uint64_t pts, std::uint32_t width, std::uint32_t height, LaneFrame frame,
                                  std::uint64_t target) {
    std::lock_guard held(shared_->mutex);
    shared_->inner.remember_sparse(pts, width, height, std::move(frame), target);
}

std::optional<std::pair<std::uint64_t, LaneFrame>> FrameMemory::frame_under(std::uint64_t target,
                                                                            std::uint32_t width,
                                                                            std::uint32_t height,
                                                                            double frame_duration,
                                                                            double factor) const {
    std::lock_guard held(shared_->mutex);
    return shared_->inner.frame_under(target, width, height, frame_duration, factor);
}

std::optional<std::pair<std::uint64_t, LaneFrame>> FrameMemory::nearest_above(std::uint64_t low, std::uint64_t high,
                                                                              std::uint32_t width,
                                                                              std::uint32_t height) const {
    std::lock_guard held(shared_->mutex);
    return shared_->inner.nearest_above(low, high, width, height);
}

std::optional<std::uint64_t> FrameMemory::floor(std::uint64_t target, std::uint32_t width, std::uint32_t height,
                                                double spacing) const {
    std::lock_guard held(shared_->mutex);
    return shared_->inner.floor(target, width, height, spacing);
}

void FrameMemory::forget_sparse() {
    std::lock_guard held(shared_->mutex);
    shared_->inner.forget_sparse();
}

std::uint64_t FrameMemory::bytes() const {
    std::lock_guard held(shared_->mutex);
    return shared_->inner.bytes();
}

void FrameMemory::trim_to(std::uint64_t max_bytes, std::uint64_t centre) {
    std::lock_guard held(shared_->mutex);
    shared_->inner.trim_to(max_bytes, centre);
}

std::deque<std::uint64_t> FrameMemory::pts_in_order() const {
    std::lock_guard held(shared_->mutex);
    std::deque<std::uint64_t> out;
    for (const auto& entry : shared_->inner.entries()) out.push_back(entry.pts);
    return out;
}

}  // namespace tavik::commands::metal_preview::program::playback::hw_lane
