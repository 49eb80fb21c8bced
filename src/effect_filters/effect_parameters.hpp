#pragma once
// Steps every effect compiler shares: refusing animation channels the
// effect does not have, reading "#RRGGBB" colours, and compiling one
// numeric parameter from its channel or its static value.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "effect_filters/compile_error.hpp"
#include "effect_filters/scalar_control.hpp"
#include "tavik-mlt/timeline/types.hpp"
#include "types/animation.hpp"

namespace tavik::mlt_engine::compiler {

// Exactly "#" and six hexadecimal digits (either case); nothing else, not
// even surrounding space.
std::optional<mlt::timeline::RgbColor> parse_rrggbb(std::string_view text);
// The same after trimming surrounding (Unicode) white space.
std::optional<mlt::timeline::RgbColor> parse_trimmed_rrggbb(std::string_view text);

// The first key of the map (in its name order) that `is_accepted` refuses,
// or nullptr.
template <class IsAccepted>
const std::string* first_foreign_channel(const types::AnimationMap& animations, IsAccepted&& is_accepted) {
    for (const auto& entry : animations) {
        if (!is_accepted(std::string_view(entry.first))) return &entry.first;
    }
    return nullptr;
}

// "{context} channel {key}": the context of a refused animation channel.
std::string channel_context(std::string_view context, std::string_view key);

// The Mlt kind wrapping InvalidTimeline {reason}; shown as
// "invalid timeline: {reason}".
MltCompileError invalid_timeline(std::string reason);

// "Ultra Key requires #RRGGBB, got \"…\" ({context})": the colour quoted as
// given, with escapes.
MltCompileError bad_color(std::string_view what, std::string_view color, std::string_view context);

// The parameter's animation channel when the map has one of that name, else
// the static value, compiled under `label` (the effect's fixed name, so
// errors name the effect rather than the parameter).
CompileResult<ScalarControl> compile_effect_parameter(const types::AnimationMap& animations, std::string_view name,
                                                      double static_value, std::string_view label,
                                                      std::string_view context, ScalarRange range,
                                                      ScalarTiming timing);

// One numeric parameter of an effect and the filter's animated parameter
// its compiled control goes to.
template <class Params, class Filter>
struct ControlField {
    std::string_view name;
    double Params::*source;
    mlt::timeline::Animated<double> Filter::*target;
    ScalarRange range;
};

template <class Params, class Filter>
bool is_control_name(std::span<const ControlField<Params, Filter>> fields, std::string_view key) {
    for (const auto& field : fields) {
        if (field.name == key) return true;
    }
    return false;
}

// The fields in order through compile_effect_parameter; the first failure
// is the result.
template <class Params, class Filter>
CompileResult<void> compile_control_fields(std::span<const ControlField<Params, Filter>> fields,
                                           const Params& params, const types::AnimationMap& animations,
                                           std::string_view label, std::string_view context, ScalarTiming timing,
                                           Filter& filter) {
    for (const auto& field : fields) {
        auto compiled = compile_effect_parameter(animations, field.name, params.*field.source, label, context,
                                                 field.range, timing);
        if (!compiled) return std::unexpected(std::move(compiled.error()));
        filter.*field.target = std::move(*compiled);
    }
    return {};
}

// The start of every effect whose numbers are all in one table: a channel
// the table does not name is refused as Unsupported {channel_feature} with
// the channel in the context, then the fields are compiled in order into a
// fresh filter under `label`.
template <class Params, class Filter>
CompileResult<Filter> compile_table_filter(std::span<const ControlField<Params, Filter>> fields,
                                           std::string_view channel_feature, std::string_view label,
                                           const Params& params, const types::AnimationMap& animations,
                                           std::string_view context, ScalarTiming timing) {
    const auto accepted = [fields](std::string_view key) { return is_control_name<Params, Filter>(fields, key); };
    if (const auto* key = first_foreign_channel(animations, accepted)) {
        return unsupported<Filter>(channel_feature, channel_context(context, *key));
    }
    Filter filter;
    if (auto compiled = compile_control_fields<Params, Filter>(fields, params, animations, label, context, timing,
                                                               filter);
        !compiled) {
        return std::unexpected(std::move(compiled.error()));
    }
    return filter;
}

}  // namespace tavik::mlt_engine::compiler
