#include "effect_filters/magnify.hpp"

#include <array>

#include "effect_filters/effect_parameters.hpp"

namespace tavik::mlt_engine::compiler {

namespace {

using MagnifyParams = types::effect_kind::Magnify;
using MagnifyFilter = mlt::timeline::video_filter::Magnify;
using MagnifyField = ControlField<MagnifyParams, MagnifyFilter>;

constexpr std::string_view kMagnifyLabel = "Magnify parameter";

constexpr std::array<MagnifyField, 5> kMagnifyFields{{
    {"center_x", &MagnifyParams::center_x, &MagnifyFilter::center_x, {0.0, 1.0}},
    {"center_y", &MagnifyParams::center_y, &MagnifyFilter::center_y, {0.0, 1.0}},
    {"magnification", &MagnifyParams::magnification, &MagnifyFilter::magnification, {1.0, 10.0}},
    {"size", &MagnifyParams::size, &MagnifyFilter::size, {1.0, 1000.0}},
    {"feather", &MagnifyParams::feather, &MagnifyFilter::feather, {0.0, 50.0}},
}};

}  // namespace

CompileResult<mlt::timeline::VideoFilterSpec> compile_magnify(const MagnifyParams& params,
                                                              const types::AnimationMap& animations,
                                                              std::string_view context, ScalarTiming timing) {
    auto table = compile_table_filter<MagnifyParams, MagnifyFilter>(kMagnifyFields, "Magnify animation channel",
                                                                    kMagnifyLabel, params, animations, context, timing);
    if (!table) return std::unexpected(std::move(table.error()));
    MagnifyFilter& filter = *table;
    // Shape 1 is the square loupe; every other number draws the round one.
    filter.shape = params.shape == 1 ? 1 : 0;
    return std::move(filter);
}

}  // namespace tavik::mlt_engine::compiler
