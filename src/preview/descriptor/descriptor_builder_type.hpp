#pragma once
// The shape of a frame descriptor builder and its one error. The render
// sessions take a builder as a function of this shape, so that tests can
// hand them descriptors made by hand; the real one is descriptor_builder()
// in preview/descriptor_builder.hpp.

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

#include "preview/descriptor/frame_descriptor.hpp"

namespace tavik::types {
struct Sequence;
struct MediaItem;
}  // namespace tavik::types

namespace tavik::preview::descriptor {

// A sequence rate that descriptor ticks cannot express.
struct BuildError {
    std::uint32_t num = 0;
    std::uint32_t den = 0;
    std::int64_t ticks = kDescriptorTicksPerSecond;
    // "unsupported frame rate {num}/{den} — must divide TICKS_PER_SECOND ({ticks})"
    std::string to_string() const {
        return "unsupported frame rate " + std::to_string(num) + "/" + std::to_string(den) +
               " \xE2\x80\x94 must divide TICKS_PER_SECOND (" + std::to_string(ticks) + ")";
    }
    friend bool operator==(const BuildError&, const BuildError&) = default;
};

// (sequence, sequences to resolve nested layers from, media items, edit
// version, option value, time in seconds, effects) → descriptor. The option
// value is the quality hint's index.
using DescriptorBuilder = std::function<std::expected<FrameDescriptor, BuildError>(
    const types::Sequence& sequence, std::span<const types::Sequence> sequences,
    std::span<const types::MediaItem> media_items, std::uint64_t edit_version, std::uint32_t option,
    double seconds, bool effects)>;

}  // namespace tavik::preview::descriptor
