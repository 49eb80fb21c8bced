#pragma once
// Building the stabiliser's correction table from one analysis's corrections:
// a self-checking block in one of two layouts, projective ("TAVIKWS1": a
// matrix and an auto scale per frame) or mesh ("TAVIKWM1": the destination
// mesh and the auto scale per frame; the source mesh is always the regular
// grid). Every correction is checked as strictly as the module's filter
// checks it when it reads the block, so a table built here is always applied.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "tavik-mlt/mlt_error.hpp"
#include "tavik-mlt/timeline/warp_stabilizer.hpp"
#include "tavik-mlt/warp_analysis.hpp"

namespace tavik::mlt::timeline {

enum class WarpStabilizerTableKind : std::uint8_t { Projective, Mesh };

std::expected<WarpStabilizerTable, MltError> new_warp_stabilizer_table(std::int64_t start,
                                                                       std::span<const NativeCorrection> corrections);

std::expected<WarpStabilizerTable, MltError> new_warp_stabilizer_mesh_table(
    std::int64_t start, std::span<const WarpStabilizerMeshCorrection> corrections);

// The layout named by the block's magic; a table without a block, or with
// one of neither magic, is none.
std::optional<WarpStabilizerTableKind> warp_table_kind(const WarpStabilizerTable& table);

// FNV-1a 64 over `bytes`, continuing from `hash`.
std::uint64_t fnv1a64(std::span<const std::byte> bytes, std::uint64_t hash = 0xcbf29ce484222325ULL);

}  // namespace tavik::mlt::timeline
