#pragma once
// Everything one export job needs to know about its output. Its JSON form is
// what the page, the agent's tools, the render queue file and the render all
// exchange:
//
//   auto s = json::from_value<ExportSettings>(args.at("settings"));  // object or array
//   if (auto bad = s->validate(); !bad) refuse(bad.error());
//   // "Width must be a positive even number, got 1921"
//
// Reading checks only the members' JSON types; `validate` checks whether the
// job can be rendered at all.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "types/export/captions.hpp"
#include "types/export/export_color.hpp"
#include "types/export/loudness.hpp"
#include "types/export/metadata.hpp"
#include "types/export/preset.hpp"
#include "types/export/range.hpp"
#include "types/export/scaling.hpp"
#include "utils/json/json.hpp"

namespace tavik::types::export_ {

// The largest width and height a job may ask for.
inline constexpr std::uint32_t kMaxExportDimension = 16384;
inline constexpr std::uint8_t kMaxCrf = 51;

struct ExportSettings {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double fps = 0;
    VideoCodec video_codec = VideoCodec::H264;
    QualityMode quality_mode = QualityMode::Crf;
    std::uint32_t video_bitrate_kbps = 0;
    std::uint8_t crf = 0;
    AudioCodec audio_codec = AudioCodec::Aac;
    std::uint32_t audio_bitrate_kbps = 0;
    std::optional<ExportPreset> preset;  // written as null when absent
    ExportRange range;
    ExportCaptionConfig subtitles;
    ExportColorConfig color;
    ExportScalingConfig scaling;
    ExportMetadata metadata;
    ExportLoudnessConfig loudness;
    std::optional<double> in_point_secs;  // for the in_out range
    std::optional<double> out_point_secs;

    // The first limit of a renderable job that the settings break, as the
    // message the job is refused with.
    std::expected<void, std::string> validate() const;

    friend bool operator==(const ExportSettings&, const ExportSettings&) = default;
};

// A number as refusals print it: shortest round-trip digits without an
// exponent or a trailing ".0" (30, 29.97, -0.5), "inf", "-inf", "NaN".
std::string plain_number_text(double value);

}  // namespace tavik::types::export_

template <>
struct tavik::json::Codec<tavik::types::export_::ExportSettings>
    : tavik::json::Record<tavik::types::export_::ExportSettings, "ExportSettings"> {
    using S = tavik::types::export_::ExportSettings;
    static constexpr auto fields = std::tuple{
        field<"width">(&S::width),
        field<"height">(&S::height),
        field<"fps">(&S::fps),
        field<"video_codec">(&S::video_codec),
        field<"quality_mode">(&S::quality_mode),
        field<"video_bitrate_kbps">(&S::video_bitrate_kbps),
        field<"crf">(&S::crf),
        field<"audio_codec">(&S::audio_codec),
        field<"audio_bitrate_kbps">(&S::audio_bitrate_kbps),
        // Missing from an object: absent. An array must hold it, null allowed.
        field<"preset">(&S::preset),
        field<"range">(&S::range),
        field<"subtitles">(&S::subtitles).with_default(),
        field<"color">(&S::color).with_default(),
        field<"scaling">(&S::scaling).with_default(),
        field<"metadata">(&S::metadata).with_default(),
        field<"loudness">(&S::loudness).with_default(),
        field<"in_point_secs">(&S::in_point_secs).with_default().skip_if_absent(),
        field<"out_point_secs">(&S::out_point_secs).with_default().skip_if_absent(),
    };
};

// Compiled once, in settings.cpp.
TAVIK_JSON_EXTERN(tavik::types::export_::ExportSettings);
