#include "types/export/loudness.hpp"
#include "utils/json/value.hpp"

#include <array>

#include "types/caption/text_scan.hpp"

namespace tavik::types::export_ {

namespace {

struct Row {
    std::string_view label;
    MasterLoudnessTarget target;
};

constexpr MasterLoudnessTarget kStreaming{-14.0, -1.0};
constexpr MasterLoudnessTarget kPodcast{-16.0, -1.0};
constexpr MasterLoudnessTarget kBroadcast{-23.0, -1.0};

constexpr std::array kLabels{
    Row{"youtube", kStreaming},   Row{"spotify", kStreaming},  Row{"streaming", kStreaming},
    Row{"-14", kStreaming},       Row{"-14 lufs", kStreaming}, Row{"podcast", kPodcast},
    Row{"apple", kPodcast},       Row{"apple_podcasts", kPodcast}, Row{"-16", kPodcast},
    Row{"-16 lufs", kPodcast},    Row{"broadcast", kBroadcast}, Row{"ebu", kBroadcast},
    Row{"ebu_r128", kBroadcast},  Row{"r128", kBroadcast},     Row{"-23", kBroadcast},
    Row{"-23 lufs", kBroadcast},
};

}  // namespace

std::optional<MasterLoudnessTarget> MasterLoudnessTarget::from_label(std::string_view label) {
    std::string key(caption::trim_unicode_space(label));
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const Row& row : kLabels) {
        if (row.label == key) return row.target;
    }
    return std::nullopt;
}

std::expected<std::optional<MasterLoudnessTarget>, std::string> ExportLoudnessConfig::resolve()
    const {
    if (!target) return std::optional<MasterLoudnessTarget>{};
    if (auto found = MasterLoudnessTarget::from_label(*target)) return found;
    return std::unexpected("unknown loudness target: " + *target);
}

}  // namespace tavik::types::export_

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::types::export_::ExportLoudnessConfig);
TAVIK_JSON_INSTANTIATE(tavik::types::export_::ExportLoudnessReport);
