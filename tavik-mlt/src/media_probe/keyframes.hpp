#pragma once
// Keyframe timestamps of a media file's video stream, from the module
// library's tavik_probe_keyframes_ms export.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "tavik-mlt/mlt_error.hpp"
#include "tavik-mlt/library.hpp"
#include "tavik-mlt/src/module_loader.hpp"

namespace tavik::mlt::keyframes {

using ProbeKeyframesFn = std::int32_t (*)(const char* path, std::int32_t timeout_ms,
                                          std::uint32_t* slots, std::int32_t slot_count);

// The bound export with the library it came from, or why it is unavailable.
using KeyframeProbe = module_loader::BoundExport<ProbeKeyframesFn>;
using KeyframeBinding = std::variant<KeyframeProbe, std::string>;

inline constexpr std::int32_t kKeyframeSlots = 65'536;

KeyframeBinding load_keyframe_probe(std::expected<DynamicLibrary, MltError> library);

// Sorted, unique keyframe times in milliseconds; empty when the file has
// more keyframes than the probe holds.
std::expected<std::vector<std::uint32_t>, MltError> probe_keyframes_with(
    const KeyframeBinding& binding, const std::filesystem::path& path, std::chrono::nanoseconds timeout);

}  // namespace tavik::mlt::keyframes
