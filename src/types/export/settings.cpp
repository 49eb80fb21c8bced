#include "types/export/settings.hpp"
#include "utils/json/value.hpp"

#include <charconv>
#include <cmath>
#include <fmt/format.h>

namespace tavik::types::export_ {

std::string plain_number_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Fixed notation in the shortest form that reads back: at most 309
    // integer digits plus 17 fraction digits and a sign.
    char buffer[400];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                         std::chars_format::fixed);
    if (ec != std::errc{}) return "NaN";
    return std::string(buffer, end);
}

namespace {

bool is_even_positive(std::uint32_t v) { return v != 0 && v % 2 == 0; }

}  // namespace

std::expected<void, std::string> ExportSettings::validate() const {
    const auto refuse = [](std::string message) { return std::unexpected(std::move(message)); };
    if (!is_even_positive(width)) {
        return refuse(fmt::format("Width must be a positive even number, got {}", width));
    }
    if (width > kMaxExportDimension) {
        return refuse(fmt::format("Width exceeds maximum ({}), got {}", kMaxExportDimension, width));
    }
    if (!is_even_positive(height)) {
        return refuse(fmt::format("Height must be a positive even number, got {}", height));
    }
    if (height > kMaxExportDimension) {
        return refuse(
            fmt::format("Height exceeds maximum ({}), got {}", kMaxExportDimension, height));
    }
    if (!(std::isfinite(fps) && fps > 0)) {
        return refuse("FPS must be a positive number, got " + plain_number_text(fps));
    }
    if (crf > kMaxCrf) return refuse(fmt::format("CRF must be 0-51, got {}", crf));
    if (quality_mode == QualityMode::Bitrate && video_bitrate_kbps == 0) {
        return refuse("Video bitrate must be positive in bitrate mode");
    }
    if (audio_bitrate_kbps == 0 && audio_codec != AudioCodec::Wav) {
        return refuse("Audio bitrate must be positive");
    }
    if (const auto* custom = std::get_if<range::Custom>(&range)) {
        if (!std::isfinite(custom->start_secs) || custom->start_secs < 0) {
            return refuse("Custom range start must be non-negative, got " +
                          plain_number_text(custom->start_secs));
        }
        if (!std::isfinite(custom->end_secs) || !(custom->end_secs > custom->start_secs)) {
            return refuse("Custom range end (" + plain_number_text(custom->end_secs) +
                          ") must be greater than start (" + plain_number_text(custom->start_secs) +
                          ")");
        }
    }
    if (subtitles.mode == CaptionExportMode::Embedded &&
        (subtitles.format == caption::CaptionFormat::Ass ||
         subtitles.format == caption::CaptionFormat::Sbv)) {
        return refuse(fmt::format("Caption format {} is not supported for {} export",
                                  caption::debug_name(subtitles.format),
                                  display_name(subtitles.mode)));
    }
    if (auto target = loudness.resolve(); !target) return refuse(std::move(target.error()));
    return {};
}

}  // namespace tavik::types::export_

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::types::export_::ExportSettings);
