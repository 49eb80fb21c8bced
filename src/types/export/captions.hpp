#pragma once
// What an export does with the sequence's active captions: nothing, a file
// beside the video, drawn into the picture, or a subtitle stream.

#include <optional>
#include <string>
#include <string_view>

#include "types/caption/format.hpp"
#include "utils/json/json.hpp"

namespace tavik::types::export_ {

enum class CaptionExportMode { None, Sidecar, BurnIn, Embedded };

// "None", "Sidecar", "BurnIn", "Embedded": the names refusals show.
std::string_view display_name(CaptionExportMode mode);

struct ExportCaptionConfig {
    CaptionExportMode mode = CaptionExportMode::None;
    caption::CaptionFormat format = caption::CaptionFormat::Srt;
    std::optional<std::string> language;  // a BCP-47 tag such as "pt-BR"
    friend bool operator==(const ExportCaptionConfig&, const ExportCaptionConfig&) = default;
};

}  // namespace tavik::types::export_

template <>
struct tavik::json::Codec<tavik::types::export_::CaptionExportMode>
    : tavik::json::Enum<tavik::types::export_::CaptionExportMode, "CaptionExportMode"> {
    using M = tavik::types::export_::CaptionExportMode;
    static constexpr auto variants = names<M>({{M::None, "none"},
                                               {M::Sidecar, "sidecar"},
                                               {M::BurnIn, "burn_in"},
                                               {M::Embedded, "embedded"}});
};

template <>
struct tavik::json::Codec<tavik::types::export_::ExportCaptionConfig>
    : tavik::json::Record<tavik::types::export_::ExportCaptionConfig, "ExportCaptionConfig"> {
    using C = tavik::types::export_::ExportCaptionConfig;
    static constexpr auto fields = std::tuple{
        field<"mode">(&C::mode).with_default(),
        field<"format">(&C::format).with_default(),
        field<"language">(&C::language).with_default().skip_if_absent(),
    };
};

// Compiled once, in captions.cpp.
TAVIK_JSON_EXTERN(tavik::types::export_::ExportCaptionConfig);
