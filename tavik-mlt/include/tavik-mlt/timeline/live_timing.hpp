#pragma once
// What position retargeting compares: contracts without their clips'
// places in time, and the key under which a clip shares its producer.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "tavik-mlt/timeline/types.hpp"

namespace tavik::mlt::timeline::live_timing {

// A copy without explicit duration and with every clip starting at 0.
TimelineSpec without_positions(const TimelineSpec& spec);

struct SharedProducerKey {
    std::filesystem::path path;
    std::uint64_t tractor_track = 0;
    std::uint32_t tag = 0;

    friend bool operator==(const SharedProducerKey&, const SharedProducerKey&) = default;
};

// Present for a plain-rate, unfiltered media clip of a video-only track
// (never when `excluded`): the key of the producer it shares with other
// clips of the same file on that track.
std::optional<SharedProducerKey> shared_video_producer_key(TrackKind kind, bool excluded,
                                                           std::uint64_t tractor_track,
                                                           const ClipSpec& clip, std::uint32_t tag);

}  // namespace tavik::mlt::timeline::live_timing
