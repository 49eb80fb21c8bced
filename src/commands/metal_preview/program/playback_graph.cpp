#include "commands/metal_preview/program/playback_graph.hpp"

#include <algorithm>

namespace tavik::commands::metal_preview::program {

namespace {

std::uint32_t even_down(std::uint32_t side) { return side > 1 ? side & ~1U : side; }

}  // namespace

PlaybackOutputSize playback_preview_size(std::uint32_t width, std::uint32_t height, std::uint32_t divisor) {
    std::uint32_t w = std::max<std::uint32_t>(width, 1);
    std::uint32_t h = std::max<std::uint32_t>(height, 1);
    if (divisor > 1) {
        w = std::max<std::uint32_t>(even_down(w / divisor), 2);
        h = std::max<std::uint32_t>(even_down(h / divisor), 2);
    }
    return {even_down(w), even_down(h)};
}

Result<std::uint64_t> ensure_program_graph(const GraphCompile& compile) {
    for (int attempt = 0; attempt < kGraphCompileAttempts; ++attempt) {
        auto compiled = compile();
        if (!compiled) return std::unexpected(compiled.error());
        if (const auto* revision = std::get_if<std::uint64_t>(&*compiled)) return *revision;
    }
    return std::unexpected(error_kind::PlaybackError{"MLT graph inputs kept changing during compile"});
}

}  // namespace tavik::commands::metal_preview::program
