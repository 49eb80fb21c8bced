#include "thumbnails/thumbnail_source_frame.hpp"

#include <fmt/format.h>

namespace tavik::commands::thumbnail {

Result<void> validate_source_frame_dimensions(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) {
        return std::unexpected(TavikError::edit_rejected("source frame dimensions must be positive"));
    }
    // Two 32-bit sides times 4 stay well inside 64 bits.
    if (std::uint64_t(width) * height * 4 > kSourceFrameBudgetBytes) {
        return std::unexpected(TavikError::edit_rejected(
            fmt::format("source frame dimensions {}x{} exceed the 64 MiB RGBA output budget", width, height)));
    }
    return {};
}

}  // namespace tavik::commands::thumbnail
