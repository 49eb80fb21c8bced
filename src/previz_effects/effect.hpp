#pragma once
// A particle emitter of a scene ("effects"), drawn by the shot page as
// camera-facing sprites. Every optional member stays absent when the
// document leaves it out and is written back only when present; the values
// an absent member stands for are taken where they are used (`validate`
// below and the page), never stored.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "previz_scene/piece_keys.hpp"
#include "utils/json/json.hpp"

namespace tavik::previz_effects {

using previz_scene::Vec3;

enum class ParticleShape { Soft, Disc, Streak, Square };

struct Effect {
    std::string id;
    std::string name;
    double start = 0;  // scene seconds
    double end = 0;
    Vec3 position{};  // with a source: an offset turned with that piece
    std::optional<std::string> source;  // the set piece that carries it
    std::optional<Vec3> extent;
    std::optional<Vec3> velocity;
    std::optional<Vec3> spread;
    std::optional<Vec3> gravity;
    std::optional<double> drag;
    std::optional<double> rate;  // particles per second
    std::optional<std::uint32_t> burst;
    std::optional<double> lifetime;  // seconds
    std::optional<double> size;      // metres
    std::optional<double> size_end;
    std::optional<std::string> color;
    std::optional<std::string> color_end;
    std::optional<double> opacity;
    std::optional<ParticleShape> shape;
    std::optional<bool> additive;
    std::optional<std::uint32_t> seed;
    friend bool operator==(const Effect&, const Effect&) = default;
};

// The refusal of one emitter rule: EditRejected holding `message`.
TavikError reject(std::string_view message);

// The most particles the emitter can have alive at once (1 to 8192), or the
// first broken emitter rule. Absent values count as rate 30, lifetime 1,
// drag 0, size 0.06, sizeEnd the size, opacity 0.7 and burst 0.
Result<std::uint64_t> validate(const Effect& effect);

// The emitters live at one scene time, in list order, and the particles
// they can hold together.
struct LiveSet {
    std::vector<std::string> ids;
    std::uint64_t particles = 0;
};

// Which of `effects` are live at a time t (start <= t < end + lifetime),
// with `budgets` paired by position (extra entries of the longer list are
// ignored). The function borrows both lists: they must outlive it.
std::function<LiveSet(double)> live_together(std::span<const Effect> effects,
                                             std::span<const std::uint64_t> budgets);

// The two limits on what one frame draws, taken at each emitter's start in
// list order: at most 16 live emitters, then at most 32768 live particles.
// `budgets` are those `validate` gave, in the same order.
Result<void> check_live_limits(std::span<const Effect> effects, std::span<const std::uint64_t> budgets);

}  // namespace tavik::previz_effects

template <>
struct tavik::json::Codec<tavik::previz_effects::ParticleShape>
    : tavik::json::Enum<tavik::previz_effects::ParticleShape, "ParticleShape"> {
    using S = tavik::previz_effects::ParticleShape;
    static constexpr auto variants =
        names<S>({{S::Soft, "soft"}, {S::Disc, "disc"}, {S::Streak, "streak"}, {S::Square, "square"}});
};

template <>
struct tavik::json::Codec<tavik::previz_effects::Effect>
    : tavik::json::Record<tavik::previz_effects::Effect, "Effect", tavik::json::strict> {
    using M = tavik::previz_effects::Effect;
    static constexpr auto fields = std::tuple{
        field<"id">(&M::id),
        field<"name">(&M::name),
        field<"start">(&M::start),
        field<"end">(&M::end),
        field<"position">(&M::position),
        field<"source">(&M::source).with_default().skip_if_absent(),
        field<"extent">(&M::extent).with_default().skip_if_absent(),
        field<"velocity">(&M::velocity).with_default().skip_if_absent(),
        field<"spread">(&M::spread).with_default().skip_if_absent(),
        field<"gravity">(&M::gravity).with_default().skip_if_absent(),
        field<"drag">(&M::drag).with_default().skip_if_absent(),
        field<"rate">(&M::rate).with_default().skip_if_absent(),
        field<"burst">(&M::burst).with_default().skip_if_absent(),
        field<"lifetime">(&M::lifetime).with_default().skip_if_absent(),
        field<"size">(&M::size).with_default().skip_if_absent(),
        field<"sizeEnd">(&M::size_end).with_default().skip_if_absent(),
        field<"color">(&M::color).with_default().skip_if_absent(),
        field<"colorEnd">(&M::color_end).with_default().skip_if_absent(),
        field<"opacity">(&M::opacity).with_default().skip_if_absent(),
        field<"shape">(&M::shape).with_default().skip_if_absent(),
        field<"additive">(&M::additive).with_default().skip_if_absent(),
        field<"seed">(&M::seed).with_default().skip_if_absent(),
    };
};

TAVIK_JSON_EXTERN(tavik::previz_effects::Effect);
