#pragma once
// The flat render-segment compiler: a sequence as the timeline language's
// resolved timeline, one group "main" of layers, nested sequences flattened
// into their parent's track. The speech-to-text mix-down reads from it which
// segments are heard, from which file and source range, and how loud. It
// never fails: unknown media and sequences are skipped.

#include <span>

#include "taviklang/resolve/timeline.hpp"
#include "types/media.hpp"
#include "types/sequence.hpp"

namespace tavik::state::compiler {

taviklang::resolve::timeline::Timeline compile_to_timeline(const types::Sequence& sequence,
                                                           std::span<const types::Sequence> sequences,
                                                           std::span<const types::MediaItem> media_items);

}  // namespace tavik::state::compiler
