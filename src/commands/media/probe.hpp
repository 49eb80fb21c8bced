#pragma once
// The MLT runtime that media probes use from code without application
// state: installed once at start-up, never replaced.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "error.hpp"
#include "tavik-mlt/src/runtime.hpp"
#include "types/color_pipeline.hpp"
#include "types/media.hpp"

namespace tavik::commands::media {

// Keeps a handle of `runtime` for probes; a later call changes nothing.
void install_probe_runtime(const mlt::MltRuntime& runtime);

// The installed runtime, or none before start-up installed it.
std::optional<mlt::MltRuntime> probe_runtime();

// What the engine's probe tells about one file, in media item terms.
struct ProbedMedia {
    types::MediaInfo media_info;
    std::int16_t display_rotation_degrees = 0;
    bool display_flip_horizontal = false;
    // Left unknown here: the colour of a file is read by the import's own
    // colour probe, which takes over this field when it is built.
    types::MediaColorMetadata color;
};

// The engine's media probe of `path` (in the background lane of the
// decoder gate). MediaProbe with the engine's message when it fails.
Result<ProbedMedia> probe_media_with_metadata_at(const mlt::MltRuntime& runtime, const std::filesystem::path& path);

}  // namespace tavik::commands::media
