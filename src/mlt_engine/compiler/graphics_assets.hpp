#pragma once
// Baked RGBA pictures for the render graph: titles, captions and the offline
// slate are drawn here and handed to the module's `tavik.rgba` producer as
// files. A file holds one picture ("TAVKRGBA") or a sequence of pictures
// with a frame index table ("TAVKRGAS"); its name is the BLAKE3 key of its
// content, so equal pictures share one file and a cached picture costs one
// hash and one stat. Files are published by renaming a complete temporary
// and never rewritten.
//
//   auto path = write_rgba_asset(rgba, 1920, 1080, layer_id_text);

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "effect_filters/compile_error.hpp"

namespace tavik::mlt_engine::compiler {

// Straight-alpha RGBA, 8 bits per channel, rows top first, no padding.
using RgbaPicture = std::vector<std::uint8_t>;

// The folder of the asset files: TAVIK_MLT_TEXT_CACHE_DIR when set (read on
// every call), else the user's cache folder's "mlt_text_cache"; created
// private (0700). Errors are TextCache with `context`.
CompileResult<std::filesystem::path> rgba_asset_folder(std::string_view context);

// Writes (or finds) the single-picture file and returns its path.
CompileResult<std::filesystem::path> write_rgba_asset(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                                      std::uint32_t height, std::string_view context);

// Writes (or finds) the sequence file whose frame i is frames[i]; equal
// frames are stored once.
CompileResult<std::filesystem::path> write_rgba_sequence_asset(std::span<const RgbaPicture> frames,
                                                               std::uint32_t width, std::uint32_t height,
                                                               std::string_view context);

// Publishes `bytes` under `final_path` (inside `folder`, named `final_name`)
// unless a regular file of exactly that length is already there.
CompileResult<std::filesystem::path> write_content_addressed_asset(const std::filesystem::path& folder,
                                                                   const std::filesystem::path& final_path,
                                                                   std::string_view final_name,
                                                                   std::span<const std::uint8_t> bytes,
                                                                   std::string_view context);

}  // namespace tavik::mlt_engine::compiler
