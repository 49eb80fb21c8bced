#pragma once
// The pictures a transform drag is previewed from: the source raster and,
// for a caller that hands the project's lists, the below and above plates.
// Whatever the caches do not hold is first asked of the Program frame
// session, which may cut it out of the Program graph's own render; what the
// cut does not give is rendered here.
//
//   auto sources = render_baseline_sources(app, &runtime, inputs);   // blocking
//   bool cut = cut_planned(app, inputs);                             // a dry run

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "preview/monitors/program/spatial_baseline.hpp"
#include "preview/monitors/program/spatial_plates.hpp"
#include "effect_filters/compile_options.hpp"
#include "types/media.hpp"
#include "types/sequence.hpp"
#include "utils/uuid.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::commands::metal_preview::program::spatial_sources {

using spatial_baseline::SharedBgraFrame;

struct ProjectLists {
    std::vector<types::Sequence> sequences;
    std::vector<types::MediaItem> media;
};

// The worker's input; every field an owned copy.
struct BaselineSources {
    types::MediaItem media;
    types::Sequence sequence;
    types::Sequence raster_sequence;
    spatial_plates::PlateSequences plates;
    // Needed only to render plates; without it no plate is looked up or made.
    std::optional<ProjectLists> project;
    utils::Uuid sequence_id;
    std::uint64_t sequence_revision = 0;
    std::uint32_t frame_index = 0;
    bool proxy_mode = false;
    bool prewarm = false;
};

struct RenderedSources {
    SharedBgraFrame source;
    SharedBgraFrame below;  // null: no plate
    SharedBgraFrame above;
};

// The source raster alone: no captions, effects on, full size.
mlt_engine::compiler::MltCompileOptions source_options(bool proxy_mode);
// The Program frame (and its plates): captions projected, effects on, full size.
mlt_engine::compiler::MltCompileOptions program_options(bool proxy_mode);

// Blocking. A failure is the source raster's or a plate's message; a cut
// that fails is no failure (the sources are then rendered here).
std::expected<RenderedSources, std::string> render_baseline_sources(platform::AppHandle* app,
                                                                    const mlt::MltRuntime* runtime,
                                                                    const BaselineSources& inputs);

// Whether the Program render at the drag frame isolates the source, so the
// frame session could cut it out. Consults no cache, renders nothing.
bool cut_planned(platform::AppHandle* app, const BaselineSources& inputs);

}  // namespace tavik::commands::metal_preview::program::spatial_sources
