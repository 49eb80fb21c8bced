#pragma once
// How an export obtains and scales its pictures. The render decides what the
// flags do; an absent filter passes no filter on.

#include <optional>

#include "utils/json/json.hpp"

namespace tavik::types::export_ {

enum class ScalingInterpolation { Lanczos, Bilinear, Bicubic, Nearest };

struct ExportScalingConfig {
    bool use_proxy = false;
    bool use_preview_resolution = false;
    std::optional<ScalingInterpolation> interpolation;
    friend bool operator==(const ExportScalingConfig&, const ExportScalingConfig&) = default;
};

}  // namespace tavik::types::export_

template <>
struct tavik::json::Codec<tavik::types::export_::ScalingInterpolation>
    : tavik::json::Enum<tavik::types::export_::ScalingInterpolation, "ScalingInterpolation"> {
    using S = tavik::types::export_::ScalingInterpolation;
    static constexpr auto variants = names<S>({{S::Lanczos, "lanczos"},
                                               {S::Bilinear, "bilinear"},
                                               {S::Bicubic, "bicubic"},
                                               {S::Nearest, "nearest"}});
};

template <>
struct tavik::json::Codec<tavik::types::export_::ExportScalingConfig>
    : tavik::json::Record<tavik::types::export_::ExportScalingConfig, "ExportScalingConfig"> {
    using C = tavik::types::export_::ExportScalingConfig;
    static constexpr auto fields = std::tuple{
        field<"use_proxy">(&C::use_proxy).with_default(),
        field<"use_preview_resolution">(&C::use_preview_resolution).with_default(),
        field<"interpolation">(&C::interpolation).with_default().skip_if_absent(),
    };
};

// Compiled once, in scaling.cpp.
TAVIK_JSON_EXTERN(tavik::types::export_::ExportScalingConfig);
