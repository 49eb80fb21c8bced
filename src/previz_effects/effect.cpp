#include "previz_effects/effect.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "utils/hex_color.hpp"
#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::previz_effects::Effect);

namespace tavik::previz_effects {

namespace {

constexpr std::uint64_t kMaxLiveParticles = 8192;
constexpr std::size_t kMaxLiveEmitters = 16;
constexpr std::uint64_t kMaxFrameParticles = 32768;

// Written so that a NaN fails every range.
bool effect_within(double v, double low, double high) { return v >= low && v <= high; }

bool effect_point_within(const Vec3& p, double limit) {
    for (double v : p) {
        if (!(std::fabs(v) <= limit)) return false;
    }
    return true;
}

bool effect_extent_within(const Vec3& p) {
    for (double v : p) {
        if (!effect_within(v, 0.0, 1000.0)) return false;
    }
    return true;
}

bool effect_rrggbb(const std::optional<std::string>& color) {
    return !color || (color->size() == 7 && utils::color::is_hex_color(*color));
}

std::string joined_ids(const std::vector<std::string>& ids) { return fmt::format("{}", fmt::join(ids, ", ")); }

}  // namespace

TavikError reject(std::string_view message) { return TavikError::edit_rejected(std::string(message)); }

Result<std::uint64_t> validate(const Effect& e) {
    if (!(std::isfinite(e.start) && e.start >= 0.0 && std::isfinite(e.end) && e.end > e.start)) {
        return std::unexpected(reject("effect end must be after its non-negative start"));
    }
    if (!effect_point_within(e.position, 1000.0)) {
        return std::unexpected(reject("effect position must be within \u00b11000 m"));
    }
    if ((e.extent && !effect_extent_within(*e.extent)) || (e.spread && !effect_extent_within(*e.spread))) {
        return std::unexpected(reject("effect extent and spread must be 0-1000"));
    }
    if ((e.velocity && !effect_point_within(*e.velocity, 1000.0)) ||
        (e.gravity && !effect_point_within(*e.gravity, 1000.0))) {
        return std::unexpected(reject("effect velocity and gravity must be within \u00b11000"));
    }
    const double rate = e.rate.value_or(30.0);
    const double lifetime = e.lifetime.value_or(1.0);
    const double drag = e.drag.value_or(0.0);
    if (!effect_within(rate, 0.0, 10000.0) || !effect_within(lifetime, 0.001, 30.0) ||
        !effect_within(drag, 0.0, 100.0)) {
        return std::unexpected(reject("effect rate must be 0-10000/s, lifetime 0.001-30 s and drag 0-100"));
    }
    const double size = e.size.value_or(0.06);
    const double size_end = e.size_end.value_or(size);
    if (!effect_within(size, 0.001, 100.0) || !effect_within(size_end, 0.001, 100.0)) {
        return std::unexpected(reject("particle size must be 0.001-100 m"));
    }
    if (!effect_within(e.opacity.value_or(0.7), 0.0, 1.0) || !effect_rrggbb(e.color) || !effect_rrggbb(e.color_end)) {
        return std::unexpected(reject("effect opacity must be 0-1 and colors #rrggbb"));
    }
    // Both factors are bounded above, so the product fits easily.
    const auto born = static_cast<std::uint64_t>(std::ceil(rate * lifetime));
    const std::uint64_t budget = born + e.burst.value_or(0);
    if (budget < 1 || budget > kMaxLiveParticles) {
        return std::unexpected(
            reject("an effect must emit between 1 and 8192 live particles (rate \u00d7 lifetime + burst)"));
    }
    return budget;
}

std::function<LiveSet(double)> live_together(std::span<const Effect> effects, std::span<const std::uint64_t> budgets) {
    const std::size_t n = std::min(effects.size(), budgets.size());
    return [effects = effects.first(n), budgets = budgets.first(n)](double t) {
        LiveSet live;
        for (std::size_t i = 0; i != effects.size(); ++i) {
            const Effect& e = effects[i];
            if (e.start <= t && t < e.end + e.lifetime.value_or(1.0)) {
                live.ids.push_back(e.id);
                live.particles += budgets[i];
            }
        }
        return live;
    };
}

Result<void> check_live_limits(std::span<const Effect> effects, std::span<const std::uint64_t> budgets) {
    const auto live_at = live_together(effects, budgets);
    const std::size_t n = std::min(effects.size(), budgets.size());
    for (std::size_t i = 0; i != n; ++i) {
        const LiveSet live = live_at(effects[i].start);
        if (live.ids.size() > kMaxLiveEmitters) {
            return std::unexpected(reject(fmt::format(
                "a frame draws at most 16 effect emitters at once; {} are live together ({}): end one before "
                "another starts, or remove one",
                live.ids.size(), joined_ids(live.ids))));
        }
        if (live.particles > kMaxFrameParticles) {
            return std::unexpected(reject(fmt::format(
                "a frame draws at most 32768 live particles at once; {} hold {} together: lower a rate, lifetime "
                "or burst",
                joined_ids(live.ids), live.particles)));
        }
    }
    return {};
}

}  // namespace tavik::previz_effects
