#pragma once
// Playback prefetch never aborts a render midway: an image whose decode has
// started is finished, and only then is a late cancellation honoured by
// discarding it.

#include <atomic>
#include <expected>
#include <functional>
#include <utility>

#include "mlt_engine/session/frame_target.hpp"

namespace tavik::mlt_engine::session {

// `render` runs to completion without a flag of its own (the caller hands
// it none, or one that is never raised). A flag raised before it starts
// skips it; one raised while it ran discards its frame.
template <typename T, typename E>
std::expected<T, E> finish_image_before_cancelling(const CancelFlag& cancel, E cancellation,
                                                   const std::function<std::expected<T, E>()>& render) {
    const auto raised = [&cancel] { return cancel && cancel->load(std::memory_order_acquire); };
    if (raised()) return std::unexpected(std::move(cancellation));
    auto result = render();
    if (!result) return result;
    if (raised()) return std::unexpected(std::move(cancellation));
    return result;
}

}  // namespace tavik::mlt_engine::session
