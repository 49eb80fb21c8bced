#pragma once
// The stabiliser's correction table as the render contract carries it, and
// the range check of the filter that applies it. The table's bytes are built
// by the stabiliser analysis; the graph hands them to `tavik.warp_stabilizer`
// unchanged.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>
#include <vector>

#include "tavik-mlt/mlt_error.hpp"

namespace tavik::mlt::timeline {

struct WarpStabilizerTable {
    // First frame covered, on the filter's clock.
    std::uint64_t start = 0;
    std::uint32_t frame_count = 0;
    // The encoded block, immutable and shared by every copy of the table and
    // by the graphs that render it.
    std::shared_ptr<const std::vector<std::byte>> bytes;

    // Equal when the counts match and the blocks hold the same bytes (one
    // shared block is equal to itself without a comparison).
    friend bool operator==(const WarpStabilizerTable& a, const WarpStabilizerTable& b);
};

// The table must start at the filter's frame 0 and cover exactly `length`
// frames; failures read `context` followed by the reason.
std::expected<void, MltError> validate_warp_stabilizer_filter(const WarpStabilizerTable& table,
                                                              std::uint32_t length,
                                                              std::string_view context);

}  // namespace tavik::mlt::timeline
