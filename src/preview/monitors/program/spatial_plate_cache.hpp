#pragma once
// Rendered plates of transform drags, the two latest kept process-wide and
// keyed by the plate sequence, the project it is compiled against and the
// status of every media file of the project on disk. The below plate is an
// ordinary frame; the above plate is rendered over a transparent background
// so the moved layer shows through wherever no clip covers it.
//
//   PlateContext context{sequences, media, &runtime, 24, program_options, false};
//   auto below = render_plate_cached(context, *plates.below, kBelowPlate, std::nullopt);

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "preview/monitors/program/spatial_baseline.hpp"
#include "effect_filters/compile_options.hpp"
#include "types/media.hpp"
#include "types/sequence.hpp"

namespace tavik::commands::metal_preview::program::spatial_plate_cache {

using spatial_baseline::SharedBgraFrame;
using spatial_baseline::StampedFiles;

// What every plate operation of one preparation shares; all borrowed.
struct PlateContext {
    std::span<const types::Sequence> sequences;
    std::span<const types::MediaItem> media;
    const mlt::MltRuntime* runtime = nullptr;
    std::uint32_t frame_index = 0;
    mlt_engine::compiler::MltCompileOptions options;
    bool prewarm = false;
};

struct PlateKey {
    types::Sequence plate;  // revision counter at 0
    std::vector<types::Sequence> other_sequences;
    std::vector<types::MediaItem> media;
    StampedFiles files;
    std::uint32_t frame_index = 0;
    mlt_engine::compiler::MltCompileOptions options;
    std::uint32_t plate_index = 0;

    // None when a media file of the project cannot be stamped. In proxy
    // mode a proxy joins the files only when it can be stamped.
    static std::optional<PlateKey> capture(const PlateContext& context, const types::Sequence& plate,
                                           std::uint32_t plate_index);

    // The cheap fields first.
    friend bool operator==(const PlateKey& a, const PlateKey& b);
};

struct CachedPlate {
    PlateKey key;
    SharedBgraFrame frame;
};

inline constexpr std::size_t kMaxPlates = 2;

SharedBgraFrame cached_plate(const PlateContext& context, const types::Sequence& plate, std::uint32_t plate_index);

// The cached plate, else `cut` or a render, stored (oldest evicted beyond
// two) when the files did not change meanwhile. The list's lock is not held
// while rendering. Failures: "plate cache poisoned", "MLT runtime
// unavailable", the compile or MLT error's text.
std::expected<SharedBgraFrame, std::string> render_plate_cached(const PlateContext& context,
                                                                const types::Sequence& plate,
                                                                std::uint32_t plate_index,
                                                                std::optional<mlt::timeline::BgraFrame> cut);

}  // namespace tavik::commands::metal_preview::program::spatial_plate_cache
