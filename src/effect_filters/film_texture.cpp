#include "effect_filters/film_texture.hpp"

#include <variant>

namespace tavik::mlt_engine::compiler::film_texture {

namespace {

using mlt::timeline::VideoFilterSpec;

CompileResult<VideoFilterSpec> compile_grain(const types::effect_kind::Grain& grain, std::string_view context) {
    if (auto ok = require_range("grain amount", context, grain.amount, 0.0, 100.0); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    return mlt::timeline::video_filter::FilmGrain{grain.amount / 100.0};
}

CompileResult<VideoFilterSpec> compile_glow(const types::effect_kind::Glow& glow, std::string_view context) {
    if (auto ok = require_range("glow amount", context, glow.amount, 0.0, 200.0); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    if (auto ok = require_range("glow radius", context, glow.radius, 0.0, 200.0); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    if (auto ok = require_range("glow threshold", context, glow.threshold, 0.0, 100.0); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    return mlt::timeline::video_filter::Glow{glow.amount / 100.0, glow.radius, glow.threshold / 100.0};
}

}  // namespace

CompileResult<VideoFilterSpec> compile(const types::VideoEffect& effect, std::string_view context) {
    if (!effect.animations.empty()) return unsupported<VideoFilterSpec>("film texture animation channels", context);
    if (const auto* grain = std::get_if<types::effect_kind::Grain>(&effect.params)) {
        return compile_grain(*grain, context);
    }
    if (const auto* glow = std::get_if<types::effect_kind::Glow>(&effect.params)) return compile_glow(*glow, context);
    return unsupported<VideoFilterSpec>("film texture effect", context);
}

}  // namespace tavik::mlt_engine::compiler::film_texture
