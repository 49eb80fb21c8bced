#pragma once
// What a program graph worker answers about a compiled graph.

#include <cstdint>

#include "effect_filters/compile_options.hpp"
#include "utils/uuid.hpp"

namespace tavik::mlt_engine::session {

struct MltGraphStatus {
    utils::Uuid sequence_id;
    // New for every physical graph and for every in-place timing change:
    // frames rendered under one identity stay valid while it lasts.
    utils::Uuid graph_id;
    std::uint64_t revision = 0;
    std::uint64_t physical_revision = 0;
    std::uint64_t track_count = 0;
    std::uint32_t frame_count = 0;
    compiler::MltCompileOptions options;
    // The worker answered from a graph already compiled for this revision
    // and these options.
    bool reused = false;

    friend bool operator==(const MltGraphStatus&, const MltGraphStatus&) = default;
};

}  // namespace tavik::mlt_engine::session
