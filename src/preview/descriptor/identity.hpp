#pragma once
// The 64-bit identity of a frame descriptor: SipHash-1-3 with zero keys over
// the descriptor's fields in a fixed binary framing, so it is the same in
// every process and run. Hot-frame keys carry it to find a frame again
// without the BLAKE3 frame cache key.
//
//   descriptor.content_hash = 0;
//   descriptor.content_hash = identity::compute(descriptor);
//
// `content_hash`, `color_intent` and a media layer's `color_ops_render` are
// not part of it; NaN and -0.0 in masks and effects are canonicalised.

#include <cstdint>

#include "utils/siphash.hpp"

namespace tavik::types {
struct VideoEffect;
}

namespace tavik::preview::descriptor {
struct FrameDescriptor;
}

namespace tavik::preview::descriptor::identity {

std::uint64_t compute(const FrameDescriptor& descriptor);

// The effect's id, switch, kind name and that kind's parameters in the
// kind's field order.
void hash_video_effect(utils::SipHash13& hasher, const types::VideoEffect& effect);

}  // namespace tavik::preview::descriptor::identity
