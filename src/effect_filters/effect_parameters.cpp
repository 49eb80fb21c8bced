#include "effect_filters/effect_parameters.hpp"

#include <string>
#include <utility>

#include "tavik-mlt/mlt_error.hpp"
#include "types/debug_struct.hpp"
#include "utils/hex_color.hpp"
#include "utils/text.hpp"

namespace tavik::mlt_engine::compiler {

std::optional<mlt::timeline::RgbColor> parse_rrggbb(std::string_view text) {
    if (text.size() != 7 || text[0] != '#') return std::nullopt;
    const auto red = utils::color::byte_pair(text[1], text[2]);
    const auto green = utils::color::byte_pair(text[3], text[4]);
    const auto blue = utils::color::byte_pair(text[5], text[6]);
    if (!red || !green || !blue) return std::nullopt;
    return mlt::timeline::RgbColor{*red, *green, *blue};
}

std::optional<mlt::timeline::RgbColor> parse_trimmed_rrggbb(std::string_view text) {
    return parse_rrggbb(utils::trim_unicode_space(text));
}

std::string channel_context(std::string_view context, std::string_view key) {
    std::string text(context);
    text += " channel ";
    text += key;
    return text;
}

MltCompileError invalid_timeline(std::string reason) {
    return MltCompileError::mlt(mlt::MltError::invalid_timeline(std::move(reason)));
}

MltCompileError bad_color(std::string_view what, std::string_view color, std::string_view context) {
    std::string reason(what);
    reason += " requires #RRGGBB, got ";
    reason += types::debug_quoted(color);
    reason += " (";
    reason += context;
    reason += ")";
    return invalid_timeline(std::move(reason));
}

CompileResult<ScalarControl> compile_effect_parameter(const types::AnimationMap& animations, std::string_view name,
                                                      double static_value, std::string_view label,
                                                      std::string_view context, ScalarRange range,
                                                      ScalarTiming timing) {
    const auto channel = animations.find(std::string(name));
    if (channel != animations.end()) {
        return compile_scalar_control(channel->second, label, context, range, timing);
    }
    return compile_scalar_control(types::Static<double>{static_value}, label, context, range, timing);
}

}  // namespace tavik::mlt_engine::compiler
