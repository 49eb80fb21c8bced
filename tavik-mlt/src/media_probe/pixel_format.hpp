#pragma once
// Whether a media file's video carries an alpha channel, from the module
// library's tavik_probe_video_has_alpha export.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "tavik-mlt/mlt_error.hpp"
#include "tavik-mlt/library.hpp"
#include "tavik-mlt/src/module_loader.hpp"

namespace tavik::mlt::pixel_format {

using ProbeAlphaFn = std::int32_t (*)(const char* path, std::int32_t timeout_ms);

using AlphaProbe = module_loader::BoundExport<ProbeAlphaFn>;
using AlphaBinding = std::variant<AlphaProbe, std::string>;

AlphaBinding load_alpha_probe(std::expected<DynamicLibrary, MltError> library);

// True, false, or none when the pixel format is unknown.
std::expected<std::optional<bool>, MltError> probe_video_has_alpha_with(
    const AlphaBinding& binding, const std::filesystem::path& path, std::chrono::nanoseconds timeout);

}  // namespace tavik::mlt::pixel_format
