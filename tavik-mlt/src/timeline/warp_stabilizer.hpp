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

#include <span>

#include "tavik-mlt/src/error.hpp"
#include "tavik-mlt/src/warp_analysis.hpp"

namespace tavik::mlt::timeline {

enum class WarpStabilizerTableKind : std::uint8_t { Projective, Mesh };

struct WarpStabilizerTable {
    // First frame covered, on the filter's clock.
    std::uint64_t start = 0;
    std::uint32_t frame_count = 0;
    // The encoded block, immutable and shared by every copy of the table and
    // by the graphs that render it.
    std::shared_ptr<const std::vector<std::byte>> bytes;
    WarpStabilizerTableKind kind = WarpStabilizerTableKind::Projective;

    // A projective block ("TAVIKWS1"): a matrix and an auto scale per frame.
    static std::expected<WarpStabilizerTable, MltError> create(std::int64_t start,
                                                               std::span<const NativeCorrection> corrections);
    // A mesh block ("TAVIKWM1"): the destination mesh and the auto scale per
    // frame; the source mesh is always the regular grid.
    static std::expected<WarpStabilizerTable, MltError> create_mesh(
        std::int64_t start, std::span<const WarpStabilizerMeshCorrection> corrections);

    // Equal when the counts match and the blocks hold the same bytes (one
    // shared block is equal to itself without a comparison).
    friend bool operator==(const WarpStabilizerTable& a, const WarpStabilizerTable& b);
};

// FNV-1a 64 over `bytes`, continuing from `hash`.
std::uint64_t fnv1a64(std::span<const std::byte> bytes, std::uint64_t hash = 0xcbf29ce484222325ULL);

// The table must start at the filter's frame 0 and cover exactly `length`
// frames; failures read `context` followed by the reason.
std::expected<void, MltError> validate_warp_stabilizer_filter(const WarpStabilizerTable& table,
                                                              std::uint32_t length,
                                                              std::string_view context);

}  // namespace tavik::mlt::timeline
