#pragma once
// Where the program graph's decoder will continue, for the whole process: a
// new start that resumes there needs no decoder move.

#include <array>
#include <cstdint>
#include <optional>
#include <set>

#include "utils/uuid.hpp"

namespace tavik::commands::metal_preview::program::playback::cache::prefetch {

// (sequence uuid, graph revision, proxy mode, 1, effects, 0, 0, preview divisor)
struct DecoderKey {
    utils::Uuid sequence;
    std::uint64_t revision = 0;
    std::array<std::uint8_t, 6> variant{};
    friend bool operator==(const DecoderKey&, const DecoderKey&) = default;
};

DecoderKey decoder_key(const utils::Uuid& sequence, std::uint64_t revision, bool proxy, bool effects,
                       std::uint8_t preview_divisor);

// The next frame index when the record is for `key` in every part.
std::optional<std::uint32_t> decoder_next(const DecoderKey& key);
// After a successful playback render or decoder positioning at `frame`:
// the decoder continues at frame + 1.
void record_decoder_position(const DecoderKey& key, std::uint32_t frame);

// Whether the decoder standing at `next` serves frame `frame` without a
// move: it stands there or one past it, or the queued frames cover the gap
// from frame + 1 up to where it stands.
bool decoder_resumes_at(std::uint32_t frame, std::optional<std::uint32_t> next, const std::set<std::uint32_t>& queued);

}  // namespace tavik::commands::metal_preview::program::playback::cache::prefetch
