#pragma once
// The decoded frames the hardware decode lane keeps for one source, within a
// byte budget, so that frames behind the decoder can be shown again without
// decoding them. The handle is shared: the program monitor's reverse
// presenter reads the same memory from its own thread.
//
//   FrameMemory memory;
//   memory.remember(pts, w, h, frame, target, /*prefer_above=*/true);
//   if (auto hit = memory.frame_under(target, w, h, d, 1)) …hit->second…
//
// Every query sees only frames of exactly the asked size. Operations hold
// the memory's mutex for their whole run; a holder that failed leaves the
// lock free and the next operation goes on with the data.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <utility>

namespace tavik::mlt::timeline {
struct BgraFrame;
}

namespace tavik::commands::metal_preview::program::playback::hw_lane {

using LaneFrame = std::shared_ptr<const mlt::timeline::BgraFrame>;

inline constexpr std::uint64_t kMemoryFloor = 536'870'912;    // 512 MiB
inline constexpr std::uint64_t kMemoryCeiling = 4'294'967'296;  // 4 GiB

// The budget for a machine of `physical_bytes`: an eighth of it, within
// 512 MiB to 4 GiB.
std::uint64_t cap_for_physical_memory(std::uint64_t physical_bytes);
// The budget of this process (`CAP`), from the machine's physical memory,
// computed on first use.
std::uint64_t frame_memory_cap();
// How many frames of width × height fit into `cap`.
std::uint64_t frames_within(std::uint64_t cap, std::uint32_t width, std::uint32_t height);

struct MemoryEntry {
    std::uint64_t pts = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    LaneFrame frame;
    std::uint64_t bytes = 0;  // the frame's pixel buffer length
};

// The unlocked memory. Eviction and queries are linear scans; the budget
// keeps the queue to some hundreds of entries.
class MemoryInner {
public:
    explicit MemoryInner(std::uint64_t cap) : cap_(cap) {}

    // Makes room within the cap, then appends. With `prefer_above`, frames
    // above `target` go before any at or below it; otherwise the farthest
    // from it goes first. A frame larger than the cap empties the queue and
    // is still kept.
    void remember(std::uint64_t pts, std::uint32_t width, std::uint32_t height, LaneFrame frame,
                  std::uint64_t target, bool prefer_above);
    // As remember, and marks the pts as one of a strided fill.
    void remember_sparse(std::uint64_t pts, std::uint32_t width, std::uint32_t height, LaneFrame frame,
                         std::uint64_t target);

    // The highest frame at or below `target` less than `frame_duration` ×
    // `factor` under it, counting the target's own microsecond.
    std::optional<std::pair<std::uint64_t, LaneFrame>> frame_under(std::uint64_t target, std::uint32_t width,
                                                                   std::uint32_t height, double frame_duration,
                                                                   double factor) const;
    // The lowest frame with low ≤ pts < high.
    std::optional<std::pair<std::uint64_t, LaneFrame>> nearest_above(std::uint64_t low, std::uint64_t high,
                                                                     std::uint32_t width,
                                                                     std::uint32_t height) const;
    // The bottom of the unbroken run (gaps of at most 1.6 × spacing) that
    // begins at the highest frame at or below `target`.
    std::optional<std::uint64_t> floor(std::uint64_t target, std::uint32_t width, std::uint32_t height,
                                       double spacing) const;
    void forget_sparse();
    std::uint64_t bytes() const;
    // Evicts the frames farthest from `centre` until within `max_bytes`.
    void trim_to(std::uint64_t max_bytes, std::uint64_t centre);

    const std::deque<MemoryEntry>& entries() const { return entries_; }
    std::uint64_t cap() const { return cap_; }

private:
    std::uint64_t cap_;
    std::deque<MemoryEntry> entries_;
    std::unordered_set<std::uint64_t> sparse_;
};

// A shared handle on one memory; copies share it.
class FrameMemory {
public:
    FrameMemory();
    explicit FrameMemory(std::uint64_t cap);

    void remember(std::uint64_t pts, std::uint32_t width, std::uint32_t height, LaneFrame frame,
                  std::uint64_t target, bool prefer_above);
    void remember_sparse(std::uint64_t pts, std::uint32_t width, std::uint32_t height, LaneFrame frame,
                         std::uint64_t target);
    std::optional<std::pair<std::uint64_t, LaneFrame>> frame_under(std::uint64_t target, std::uint32_t width,
                                                                   std::uint32_t height, double frame_duration,
                                                                   double factor) const;
    std::optional<std::pair<std::uint64_t, LaneFrame>> nearest_above(std::uint64_t low, std::uint64_t high,
                                                                     std::uint32_t width,
                                                                     std::uint32_t height) const;
    std::optional<std::uint64_t> floor(std::uint64_t target, std::uint32_t width, std::uint32_t height,
                                       double spacing) const;
    void forget_sparse();
    std::uint64_t bytes() const;
    void trim_to(std::uint64_t max_bytes, std::uint64_t centre);
    // The pts values held, in queue order (the reverse presenter and tests).
    std::deque<std::uint64_t> pts_in_order() const;

    bool same_as(const FrameMemory& other) const { return shared_ == other.shared_; }

private:
    struct Shared {
        explicit Shared(std::uint64_t cap) : inner(cap) {}
        mutable std::mutex mutex;
        MemoryInner inner;  // guarded by mutex
    };
    std::shared_ptr<Shared> shared_;
};

}  // namespace tavik::commands::metal_preview::program::playback::hw_lane
