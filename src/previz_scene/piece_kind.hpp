#pragma once
// What a set piece is; the scene page draws each kind with its own shape and
// colour. "box" is the default both ways: a missing kind reads as a box and
// a box is written without "kind".

#include <array>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "utils/json/json.hpp"

namespace tavik::previz_scene {

enum class PieceKind {
    Box, Table, Chair, Sofa, Counter, Door, Window, Shelf, Plant, Lamp, Cup, Motorcycle, Car,
    Ramp, Drone, Hill, Building, Tree, Streetlight, Fence, Water, Stall, Sign, Festoon, Crowd, Cart,
};

}  // namespace tavik::previz_scene

template <>
struct tavik::json::Codec<tavik::previz_scene::PieceKind>
    : tavik::json::Enum<tavik::previz_scene::PieceKind, "PieceKind"> {
    using K = tavik::previz_scene::PieceKind;
    static constexpr auto variants = names<K>({
        {K::Box, "box"},           {K::Table, "table"},   {K::Chair, "chair"},
        {K::Sofa, "sofa"},         {K::Counter, "counter"}, {K::Door, "door"},
        {K::Window, "window"},     {K::Shelf, "shelf"},   {K::Plant, "plant"},
        {K::Lamp, "lamp"},         {K::Cup, "cup"},       {K::Motorcycle, "motorcycle"},
        {K::Car, "car"},           {K::Ramp, "ramp"},     {K::Drone, "drone"},
        {K::Hill, "hill"},         {K::Building, "building"}, {K::Tree, "tree"},
        {K::Streetlight, "streetlight"}, {K::Fence, "fence"}, {K::Water, "water"},
        {K::Stall, "stall"},       {K::Sign, "sign"},     {K::Festoon, "festoon"},
        {K::Crowd, "crowd"},       {K::Cart, "cart"},
    });
};

namespace tavik::previz_scene {

// Every kind, in declaration order (the order the reader's error lists).
inline constexpr auto kAllPieceKinds = [] {
    std::array<PieceKind, json::Codec<PieceKind>::variants.size()> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = json::Codec<PieceKind>::variants[i].value;
    return out;
}();

// The name a kind is written as ("box", "streetlight").
constexpr std::string_view kind_name(PieceKind kind) {
    for (const auto& v : json::Codec<PieceKind>::variants) {
        if (v.value == kind) return v.name;
    }
    return {};
}

// What an actor may mount.
constexpr bool is_vehicle(PieceKind kind) { return kind == PieceKind::Motorcycle || kind == PieceKind::Car; }

// Furniture and crowds: on the floor unless physics moves them.
constexpr bool is_floor_kind(PieceKind kind) {
    switch (kind) {
        case PieceKind::Table:
        case PieceKind::Chair:
        case PieceKind::Sofa:
        case PieceKind::Counter:
        case PieceKind::Door:
        case PieceKind::Stall:
        case PieceKind::Crowd: return true;
        default: return false;
    }
}

// The one kind that draws a plain shape instead of its own.
constexpr bool is_plain_kind(PieceKind kind) { return kind == PieceKind::Box; }

// Held, a cart is pushed (larger) rather than carried.
constexpr bool is_pushed_when_held(PieceKind kind) { return kind == PieceKind::Cart; }

// The names of all kinds as a JSON array, for the agent's list of what it
// may build.
nlohmann::json all_kinds_json();

}  // namespace tavik::previz_scene
