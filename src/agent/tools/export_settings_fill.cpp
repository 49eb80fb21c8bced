#include "agent/tools/export_settings_fill.hpp"

#include <array>
#include <limits>
#include <utility>

#include "utils/json/value.hpp"

namespace tavik::commands::agent_tools::export_settings_fill {

namespace {

namespace ex = types::export_;

// Given dimensions steer the defaults only when they could be read as one;
// anything else is left for the reader to refuse.
std::uint32_t dimension(const GivenSettings& given, const char* key, std::uint32_t sequence) {
    if (!given) return sequence;
    const auto found = given->find(key);
    if (found == given->end()) return sequence;
    const nlohmann::json& v = found->second;
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        if (n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
    }
    if (v.is_number_integer() && !v.is_number_unsigned()) {
        const auto n = v.get<std::int64_t>();
        if (n >= 0 && n <= std::int64_t{std::numeric_limits<std::uint32_t>::max()}) {
            return static_cast<std::uint32_t>(n);
        }
    }
    return sequence;
}

double rate(const GivenSettings& given, double sequence) {
    if (!given) return sequence;
    const auto found = given->find("fps");
    return found != given->end() && found->second.is_number() ? found->second.get<double>() : sequence;
}

bool has(const GivenSettings& given, const char* key) { return given && given->contains(key); }

// The lower bound of each band belongs to its higher rate.
std::uint32_t bitrate_for(std::uint64_t pixels) {
    constexpr std::array<std::pair<std::uint64_t, std::uint32_t>, 4> kBands{
        {{921600, 5000}, {2073600, 8000}, {3686400, 15000}, {8294400, 24000}}};
    for (const auto& [below, kbps] : kBands) {
        if (pixels < below) return kbps;
    }
    return 45000;
}

}  // namespace

nlohmann::json merged(const GivenSettings& given, const SequenceFormat& format) {
    ex::ExportSettings defaults;
    defaults.width = dimension(given, "width", format.width);
    defaults.height = dimension(given, "height", format.height);
    defaults.fps = rate(given, format.fps);
    defaults.video_codec = ex::VideoCodec::H264;
    // A lone crf asks for constant quality; otherwise the bitrate decides.
    defaults.quality_mode = has(given, "crf") && !has(given, "quality_mode") && !has(given, "video_bitrate_kbps")
                                ? ex::QualityMode::Crf
                                : ex::QualityMode::Bitrate;
    defaults.video_bitrate_kbps = bitrate_for(std::uint64_t{defaults.width} * defaults.height);
    defaults.crf = 23;
    defaults.audio_codec = ex::AudioCodec::Aac;
    defaults.audio_bitrate_kbps = 320;
    // The H.264 preset would fight any other codec the agent picked.
    const bool h264 = !has(given, "video_codec") || given->at("video_codec") == "H264";
    if (h264) defaults.preset = ex::ExportPreset::MatchSourceHigh;
    defaults.range = ex::range::FullSequence{};

    auto tree = json::to_value(defaults, json::TextForm{.non_finite_as_null = true});
    nlohmann::json out = tree && tree->is_object() ? std::move(*tree) : nlohmann::json::object();
    // In and out points without a range ask for that span: the settings'
    // reader needs a range, and the whole sequence would ignore the points.
    if (!has(given, "range") && (has(given, "in_point_secs") || has(given, "out_point_secs"))) {
        out["range"] = {{"type", "in_out"}};
    }
    if (given) {
        for (const auto& [key, value] : *given) out[key] = value;
    }
    return out;
}

std::expected<ex::ExportSettings, std::string> complete(const GivenSettings& given, const SequenceFormat& format) {
    auto settings = json::from_value<ex::ExportSettings>(merged(given, format));
    if (!settings) return std::unexpected(settings.error().to_string());
    return std::move(*settings);
}

}  // namespace tavik::commands::agent_tools::export_settings_fill
