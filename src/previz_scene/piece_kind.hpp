#pragma once
// What a set piece is; the scene page draws each kind with its own shape and
// colour. "box" is the default both ways: a missing kind reads as a box and
// a box is written without "kind".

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
