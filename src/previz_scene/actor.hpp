#pragma once
// A person of a previz scene: height, look, an optional ride on a vehicle
// set piece, and keyed marks. No default is filled in anywhere here: an
// absent optional member stays absent and is left out on output.

#include <optional>
#include <string>
#include <vector>

#include "previz_scene/actor_mark.hpp"
#include "previz_scene/piece_keys.hpp"
#include "utils/json/json.hpp"

namespace tavik::previz_scene {

enum class HairStyle { Short, Bob, Long, Bald };
enum class Build { Male, Female };
enum class Character { Taviko };

struct Hair {
    HairStyle style = HairStyle::Short;
    std::optional<std::string> color;
    friend bool operator==(const Hair&, const Hair&) = default;
};

struct Appearance {
    std::optional<Character> character;  // drawn as the mascot instead
    std::optional<Build> build;
    std::optional<std::string> skin;
    std::optional<Hair> hair;
    std::optional<std::string> top;
    std::optional<std::string> bottom;
    std::optional<std::string> beard;
    std::optional<std::string> scarf;
    friend bool operator==(const Appearance&, const Appearance&) = default;
};

// The vehicle set piece an actor rides, where on it, and when they get on
// and off (scene seconds).
struct ActorMount {
    std::string piece;
    std::optional<Vec3> position;
    std::optional<double> on;
    std::optional<double> off;
    std::optional<double> on_for;
    std::optional<double> off_for;
    friend bool operator==(const ActorMount&, const ActorMount&) = default;
};

struct Actor {
    std::string id;
    std::string name;
    double height = 0;
    std::optional<std::string> color;
    std::optional<Appearance> appearance;
    std::optional<ActorMount> mount;
    std::vector<ActorMark> marks;
    std::optional<bool> record;
    friend bool operator==(const Actor&, const Actor&) = default;
};

}  // namespace tavik::previz_scene

template <>
struct tavik::json::Codec<tavik::previz_scene::HairStyle>
    : tavik::json::Enum<tavik::previz_scene::HairStyle, "HairStyle"> {
    using H = tavik::previz_scene::HairStyle;
    static constexpr auto variants =
        names<H>({{H::Short, "short"}, {H::Bob, "bob"}, {H::Long, "long"}, {H::Bald, "bald"}});
};

template <>
struct tavik::json::Codec<tavik::previz_scene::Build> : tavik::json::Enum<tavik::previz_scene::Build, "Build"> {
    using B = tavik::previz_scene::Build;
    static constexpr auto variants = names<B>({{B::Male, "male"}, {B::Female, "female"}});
};

template <>
struct tavik::json::Codec<tavik::previz_scene::Character>
    : tavik::json::Enum<tavik::previz_scene::Character, "Character"> {
    using C = tavik::previz_scene::Character;
    static constexpr auto variants = names<C>({{C::Taviko, "taviko"}});
};

template <>
struct tavik::json::Codec<tavik::previz_scene::Hair>
    : tavik::json::Record<tavik::previz_scene::Hair, "Hair", tavik::json::strict> {
    using M = tavik::previz_scene::Hair;
    static constexpr auto fields = std::tuple{
        field<"style">(&M::style),
        field<"color">(&M::color).with_default().skip_if_absent(),
    };
};

template <>
struct tavik::json::Codec<tavik::previz_scene::Appearance>
    : tavik::json::Record<tavik::previz_scene::Appearance, "Appearance", tavik::json::strict> {
    using M = tavik::previz_scene::Appearance;
    static constexpr auto fields = std::tuple{
        field<"character">(&M::character).with_default().skip_if_absent(),
        field<"build">(&M::build).with_default().skip_if_absent(),
        field<"skin">(&M::skin).with_default().skip_if_absent(),
        field<"hair">(&M::hair).with_default().skip_if_absent(),
        field<"top">(&M::top).with_default().skip_if_absent(),
        field<"bottom">(&M::bottom).with_default().skip_if_absent(),
        field<"beard">(&M::beard).with_default().skip_if_absent(),
        field<"scarf">(&M::scarf).with_default().skip_if_absent(),
    };
};

template <>
struct tavik::json::Codec<tavik::previz_scene::ActorMount>
    : tavik::json::Record<tavik::previz_scene::ActorMount, "ActorMount", tavik::json::strict> {
    using M = tavik::previz_scene::ActorMount;
    static constexpr auto fields = std::tuple{
        field<"piece">(&M::piece),
        field<"position">(&M::position).with_default().skip_if_absent(),
        field<"on">(&M::on).with_default().skip_if_absent(),
        field<"off">(&M::off).with_default().skip_if_absent(),
        field<"onFor">(&M::on_for).with_default().skip_if_absent(),
        field<"offFor">(&M::off_for).with_default().skip_if_absent(),
    };
};

template <>
struct tavik::json::Codec<tavik::previz_scene::Actor>
    : tavik::json::Record<tavik::previz_scene::Actor, "Actor", tavik::json::strict> {
    using M = tavik::previz_scene::Actor;
    static constexpr auto fields = std::tuple{
        field<"id">(&M::id),
        field<"name">(&M::name),
        field<"height">(&M::height),
        field<"color">(&M::color).skip_if_absent(),
        field<"appearance">(&M::appearance).skip_if_absent(),
        field<"mount">(&M::mount).skip_if_absent(),
        field<"marks">(&M::marks),
        field<"record">(&M::record).with_default().skip_if_absent(),
    };
};

TAVIK_JSON_EXTERN(tavik::previz_scene::Hair);
TAVIK_JSON_EXTERN(tavik::previz_scene::Appearance);
TAVIK_JSON_EXTERN(tavik::previz_scene::ActorMount);
TAVIK_JSON_EXTERN(tavik::previz_scene::Actor);
