#pragma once
// The size budget of a source frame: frame extractions check it before they
// allocate an RGBA picture of a media item's size.

#include <cstdint>

#include "base/error.hpp"

namespace tavik::commands::thumbnail {

inline constexpr std::uint64_t kSourceFrameBudgetBytes = 64ull * 1024 * 1024;

// EditRejected "source frame dimensions must be positive" for an empty side,
// "source frame dimensions {w}x{h} exceed the 64 MiB RGBA output budget"
// when width × height × 4 is above 64 MiB.
Result<void> validate_source_frame_dimensions(std::uint32_t width, std::uint32_t height);

}  // namespace tavik::commands::thumbnail
