#include "preview/gpu_effects.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <variant>

#include "preview/gpu/blit_shader.hpp"
#include "types/video_effect.hpp"

namespace tavik::preview {

namespace {

namespace ek = types::effect_kind;

constexpr std::size_t kMaxEffects = gpu::kMaxBlitEffects;
constexpr double kMaxBlurRadius = 60.0;

// Coordinate-space effects, then the blur, then colour effects.
int rank(const types::VideoEffectParams& p) {
    if (std::holds_alternative<ek::Mosaic>(p)) return 0;
    if (std::holds_alternative<ek::GaussianBlur>(p)) return 1;
    return 2;
}

bool supported(const types::VideoEffectParams& p) {
    if (const auto* blur = std::get_if<ek::GaussianBlur>(&p)) {
        return !std::isnan(blur->radius) && blur->radius <= kMaxBlurRadius;
    }
    if (const auto* mosaic = std::get_if<ek::Mosaic>(&p)) return mosaic->sharp_colors;
    return std::holds_alternative<ek::Posterize>(p) || std::holds_alternative<ek::Tint>(p);
}

bool animated(const types::VideoEffect& e) {
    return std::ranges::any_of(e.animations, [](const auto& entry) {
        return std::holds_alternative<types::Animated<double>>(entry.second);
    });
}

std::pair<gpu::Vec4, gpu::Vec4> pack(const types::VideoEffectParams& p) {
    if (const auto* m = std::get_if<ek::Mosaic>(&p)) {
        return {{gpu::kEffectMosaic, static_cast<float>(std::max<std::uint32_t>(m->horizontal_blocks, 1)),
                 static_cast<float>(std::max<std::uint32_t>(m->vertical_blocks, 1)), m->sharp_colors ? 1.0f : 0.0f},
                {}};
    }
    if (const auto* post = std::get_if<ek::Posterize>(&p)) {
        return {{gpu::kEffectPosterize, static_cast<float>(std::clamp<std::uint32_t>(post->levels, 2, 256)), 0, 0},
                {}};
    }
    if (const auto* tint = std::get_if<ek::Tint>(&p)) {
        const auto black = parse_hex_codes(tint->map_black);
        const auto white = parse_hex_codes(tint->map_white);
        const float amount = static_cast<float>(std::clamp(tint->amount / 100.0, 0.0, 1.0));
        return {{gpu::kEffectTint, black[0], black[1], black[2]}, {white[0], white[1], white[2], amount}};
    }
    const auto& blur = std::get<ek::GaussianBlur>(p);
    return {{gpu::kEffectGaussianBlur, static_cast<float>(blur.radius), 0, 0}, {}};
}

float hex_pair(std::string_view pair) {
    const bool ascii = std::ranges::all_of(pair, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) return 0;
    // A leading plus sign is accepted, as the settled filter's reader does.
    if (!pair.empty() && pair.front() == '+') pair.remove_prefix(1);
    if (pair.empty()) return 0;
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(pair.data(), pair.data() + pair.size(), value, 16);
    if (ec != std::errc{} || end != pair.data() + pair.size()) return 0;
    return static_cast<float>(value);
}

}  // namespace

std::array<float, 3> parse_hex_codes(std::string_view text) {
    constexpr std::string_view kSpace = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {0, 0, 0};
    text = text.substr(first, text.find_last_not_of(kSpace) - first + 1);
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    if (text.size() < 6) return {0, 0, 0};
    return {hex_pair(text.substr(0, 2)), hex_pair(text.substr(2, 2)), hex_pair(text.substr(4, 2))};
}

std::optional<GpuEffectStack> GpuEffectStack::from_effects(const std::vector<types::VideoEffect>& effects) {
    std::vector<const types::VideoEffect*> kept;
    for (const auto& e : effects) {
        if (e.enabled) kept.push_back(&e);
    }
    if (kept.empty() || kept.size() > kMaxEffects) return std::nullopt;
    int last_rank = 0;
    int blurs = 0;
    for (const auto* e : kept) {
        if (e->range || animated(*e) || !supported(e->params)) return std::nullopt;
        const int r = rank(e->params);
        if (r < last_rank) return std::nullopt;
        last_rank = r;
        if (std::holds_alternative<ek::GaussianBlur>(e->params) && ++blurs > 1) return std::nullopt;
    }
    GpuEffectStack stack;
    for (const auto* e : kept) {
        const auto [head, tail] = pack(e->params);
        stack.lanes[2 * stack.count] = head;
        stack.lanes[2 * stack.count + 1] = tail;
        ++stack.count;
    }
    return stack;
}

}  // namespace tavik::preview
