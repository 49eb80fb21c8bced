#pragma once
// The frame descriptor builder: one sequence at one time as a
// FrameDescriptor, every value sampled and quantised, its identity set.
// The render sessions take a builder as a function (DescriptorBuilder, in
// descriptor/descriptor_builder_type.hpp), so that tests can hand them
// descriptors made by hand; descriptor_builder() is the real one in that
// shape.
//
//   auto d = build_descriptor_with_options(seq, {&seq, 1}, media, version, QualityHint::Scrub, 1.0, true);
//   if (!d) log(d.error().to_string());   // "unsupported frame rate 144/1 — must divide …"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "preview/descriptor/descriptor_builder_type.hpp"
#include "preview/descriptor/frame_descriptor.hpp"

namespace tavik::types {
struct Sequence;
struct MediaItem;
}  // namespace tavik::types

namespace tavik::types::clip {
struct Clip;
}

namespace tavik::preview::descriptor {

// `sequences` is where nested clips find their sequence's version (pass the
// sequence alone when there is nothing else); `edit_version` is copied.
std::expected<FrameDescriptor, BuildError> build_descriptor_with_options(
    const types::Sequence& sequence, std::span<const types::Sequence> sequences,
    std::span<const types::MediaItem> media_items, std::uint64_t edit_version, QualityHint quality, double t,
    bool include_effects);

// build_descriptor_with_options as a DescriptorBuilder.
DescriptorBuilder descriptor_builder();

// The media layer of a clip at `clip_time` with its opacity scaled by
// `opacity_factor`; nothing when its media item is missing or unusable.
std::optional<MediaLayerSpec> build_media_layer_at(const types::clip::Clip& clip,
                                                   std::span<const types::MediaItem> media_items,
                                                   std::uint32_t width, std::uint32_t height, std::uint32_t z_order,
                                                   double clip_time, double opacity_factor);

// The caption cues shown at `t`, sorted by their layer's z-index (stable);
// empty while the HTML caption page draws captions.
std::vector<CaptionEntry> build_captions(const types::Sequence& sequence, double t);

// An offline item is usable only through a proxy that arrived by sync.
bool media_item_usable(const types::MediaItem& item);

}  // namespace tavik::preview::descriptor
