#include "effect_filters/color_key.hpp"

#include <array>

#include "effect_filters/effect_parameters.hpp"

namespace tavik::mlt_engine::compiler {

namespace {

using Params = types::effect_kind::ColorKey;
using Filter = mlt::timeline::video_filter::ColorKey;
using Field = ControlField<Params, Filter>;

constexpr std::string_view kLabel = "Color Key parameter";

constexpr std::array<Field, 3> kFields{{
    {"tolerance", &Params::tolerance, &Filter::tolerance, {0.0, 100.0}},
    {"edge_thin", &Params::edge_thin, &Filter::edge_thin, {-1.0, 1.0}},
    {"edge_feather", &Params::edge_feather, &Filter::edge_feather, {0.0, 10.0}},
}};

}  // namespace

CompileResult<mlt::timeline::VideoFilterSpec> compile_color_key(const Params& params,
                                                                const types::AnimationMap& animations,
                                                                std::string_view context, ScalarTiming timing) {
    const auto accepted = [](std::string_view key) { return is_control_name<Params, Filter>(kFields, key); };
    if (const auto* key = first_foreign_channel(animations, accepted)) {
        return unsupported<mlt::timeline::VideoFilterSpec>("Color Key animation channel",
                                                           channel_context(context, *key));
    }
    const auto key_color = parse_trimmed_rrggbb(params.key_color);
    if (!key_color) return std::unexpected(bad_color("Color Key", params.key_color, context));

    Filter filter;
    filter.key = *key_color;
    if (auto compiled = compile_control_fields<Params, Filter>(kFields, params, animations, kLabel, context, timing,
                                                               filter);
        !compiled) {
        return std::unexpected(std::move(compiled.error()));
    }
    return filter;
}

}  // namespace tavik::mlt_engine::compiler
