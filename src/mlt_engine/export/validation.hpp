#pragma once
// The export settings the render engine can honour. Each refusal is
// InvalidExportSettings with a fixed English text.

#include <cstdint>
#include <optional>

#include "base/error.hpp"
#include "types/export/settings.hpp"

namespace tavik::mlt_engine::export_::validation {

Result<void> validate_supported_settings(const types::export_::ExportSettings& settings);

// H.264 8 bits; H.265 8 or 10; ProRes 10; DNxHR 8 or 10; EXR 16.
Result<void> validate_bit_depth(types::export_::VideoCodec codec, std::optional<std::uint8_t> bit_depth);

}  // namespace tavik::mlt_engine::export_::validation
