#pragma once
// The colour an export asks for. Every member may be absent, which leaves
// that choice to the render; nothing here is checked beyond its JSON type.

#include <cstdint>
#include <optional>
#include <string>

#include "types/color_pipeline.hpp"
#include "utils/json/json.hpp"

namespace tavik::types::export_ {

struct ExportColorConfig {
    std::optional<ColorSpaceId> color_space;
    std::optional<ColorRange> range;
    std::optional<std::uint8_t> bit_depth;
    std::optional<std::string> view_transform;  // empty is present
    std::optional<std::string> lut_path;
    friend bool operator==(const ExportColorConfig&, const ExportColorConfig&) = default;
};

}  // namespace tavik::types::export_

template <>
struct tavik::json::Codec<tavik::types::export_::ExportColorConfig>
    : tavik::json::Record<tavik::types::export_::ExportColorConfig, "ExportColorConfig"> {
    using C = tavik::types::export_::ExportColorConfig;
    static constexpr auto fields = std::tuple{
        field<"color_space">(&C::color_space).with_default().skip_if_absent(),
        field<"range">(&C::range).with_default().skip_if_absent(),
        field<"bit_depth">(&C::bit_depth).with_default().skip_if_absent(),
        field<"view_transform">(&C::view_transform).with_default().skip_if_absent(),
        field<"lut_path">(&C::lut_path).with_default().skip_if_absent(),
    };
};

// Compiled once, in color.cpp.
TAVIK_JSON_EXTERN(tavik::types::export_::ExportColorConfig);
