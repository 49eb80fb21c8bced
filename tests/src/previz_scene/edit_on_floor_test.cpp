// Which pieces must stand on the floor, and the refusal's words.

#include "previz_scene/edit_on_floor.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace tavik::previz_scene {
namespace {

TEST(EditOnFloor, FurnitureStandsOnTheFloor) {
    struct Case {
        PieceKind kind;
        double y;
        bool physics;
        bool refused;
    };
    const Case cases[] = {
        {PieceKind::Table, 0.0, false, false},  {PieceKind::Table, -0.0, false, false},
        {PieceKind::Table, 0.5, false, true},   {PieceKind::Crowd, -1, false, true},
        {PieceKind::Stall, NAN, false, true},   {PieceKind::Chair, 0.5, true, false},
        {PieceKind::Cup, 0.75, false, false},   {PieceKind::Box, 2, false, false},
        {PieceKind::Door, 0.5, false, true},    {PieceKind::Window, 0.5, false, false},
    };
    for (const Case& c : cases) {
        SetPiece p;
        p.id = "p1";
        p.kind = c.kind;
        p.position = {0, c.y, 0};
        if (c.physics) p.physics = PiecePhysics{0, 1, {}, {}, {}, {}};
        EXPECT_EQ(!edit::check_on_floor(p).has_value(), c.refused) << static_cast<int>(c.kind) << " " << c.y;
    }
    SetPiece sofa;
    sofa.id = "s1";
    sofa.kind = PieceKind::Sofa;
    sofa.position = {0, 0.2, 0};
    EXPECT_EQ(edit::check_on_floor(sofa).error().to_string(),
              "Edit rejected: s1: a sofa stands on the floor, so position y is 0 (y is the bottom of a piece; a cup "
              "on a table has y = the table's height)");
}

}  // namespace
}  // namespace tavik::previz_scene
