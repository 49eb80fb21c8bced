#pragma once
// HTML graphics baked for renders that must not depend on the live engine:
// the graphic is drawn once, frame by frame, into a folder of PNG files in
// the runtime cache, found again by a content key, and the compile gets an
// ordinary image-sequence media item pointing at it. Frames are drawn in
// order on the calling thread (the bake watch is per thread); only the PNG
// encoding runs on worker threads.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "html_composition/frames.hpp"
#include "html_composition/straight_rgba.hpp"
#include "effect_filters/compile_error.hpp"
#include "mlt_engine/compiler/html_graphics_identity.hpp"
#include "types/media.hpp"

namespace tavik::mlt_engine::compiler::html_graphics {

struct BakedSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const BakedSize&, const BakedSize&) = default;
};

// ceil(duration × num / den); 1 when that is not finite or below 1,
// saturated to 2^32 − 1.
std::uint32_t bake_frame_count(double duration_secs, std::uint32_t num, std::uint32_t den);

// The entry key: 32 hex digits of BLAKE3 over "TAVKGFX-v4", the rate and
// count, then `material` (document bytes, resource identity, state).
std::string bake_key(std::uint32_t num, std::uint32_t den, std::uint32_t frames, std::string_view material);

// "f_" + index zero-padded to at least 5 digits + ".png".
std::string frame_file_name(std::uint32_t index);

// Bakes the graphic (or reuses its finished entry) at num/den frames per
// second and answers the PNG-sequence media item that replaces it.
CompileResult<types::MediaItem> baked_media(const types::MediaItem& graphic, const std::optional<std::string>& state,
                                            std::uint32_t num, std::uint32_t den);

// Reuses `entry` when its `complete` file is sound, else bakes it afresh
// through a staging sibling.
CompileResult<BakedSize> bake_or_reuse(const types::MediaItem& graphic, const std::optional<std::string>& state,
                                       const std::filesystem::path& entry, std::uint32_t frames, std::uint32_t num,
                                       std::uint32_t den, const Resources& snapshot);

// Parses a `complete` file's text ("1920x1080", trimmed); none when
// malformed or a side is 0.
std::optional<BakedSize> parse_complete(std::string_view text);

// Releases the staging lease (any shared lease handle), renames the staging
// folder onto the entry, discarding an unfinished entry in the way, and
// accepts an entry another bake finished first.
Result<void> publish_run(const std::filesystem::path& staging, const std::filesystem::path& entry,
                         std::shared_ptr<void> staging_lease);

// The compile error for a frame that could not be drawn: engine missing,
// cancelled, or the failure with its attempts.
MltCompileError frame_failure(std::string_view graphic, const html_composition_frames::RetryFailure& failure,
                              double seconds);

// GraphicsBake for the graphic's file name and the cause's text.
MltCompileError bake_error(const types::MediaItem& graphic, std::string_view cause);
MltCompileError bake_error(const types::MediaItem& graphic, const TavikError& cause);

// An I/O error's own text, without the kind's prefix the display adds.
std::string cause_text(const TavikError& error);

// An 8-bit RGBA PNG; the error's text on failure.
Result<void> write_png(const std::filesystem::path& path, std::span<const std::uint8_t> rgba, std::uint32_t width,
                       std::uint32_t height);

}  // namespace tavik::mlt_engine::compiler::html_graphics
