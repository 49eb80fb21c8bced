// Folding plain solids and groups into pieces drawn from parts: where the
// folded piece stands, what each part becomes, and that folding twice
// changes nothing.

#include "previz_parts/fold_groups.hpp"

#include <gtest/gtest.h>

namespace tavik::previz_parts {
namespace {

using previz_scene::PartShape;
using previz_scene::SetPiece;
using previz_scene::Vec3;

SetPiece piece(const char* id, const char* name, Vec3 position, Vec3 size) {
    SetPiece p;
    p.id = id;
    p.name = name;
    p.position = position;
    p.size = size;
    return p;
}

TEST(FoldGroups, GroupsStandWhereTheirFirstMemberStood) {
    SetPiece a = piece("a", "Car \u00B7 body", {1, 0, 0}, {2, 1, 4});
    a.group = "car";
    SetPiece b = piece("b", "Lamp", {9, 0, 9}, {1, 1, 1});
    SetPiece c = piece("c", "Car roof", {1, 1, 0}, {2, 0.5, 2});
    c.group = "car";
    c.shape = Shape::Cylinder;
    c.axis = Axis::X;
    const auto folded = fold_groups({a, b, c});
    ASSERT_EQ(folded.size(), 2u);
    const SetPiece& car = folded[0];
    EXPECT_EQ(car.id, "car");
    EXPECT_EQ(car.name, "Car");
    EXPECT_EQ(car.kind, previz_scene::PieceKind::Box);
    EXPECT_EQ(car.position, (Vec3{1, 0, 0}));
    EXPECT_EQ(car.size, (Vec3{2, 1.5, 4}));
    ASSERT_TRUE(car.parts);
    ASSERT_EQ(car.parts->size(), 2u);
    EXPECT_EQ((*car.parts)[0].position, (Vec3{0, 0.5, 0}));
    EXPECT_FALSE((*car.parts)[0].shape);
    EXPECT_FALSE((*car.parts)[0].rotation);
    const auto& roof = (*car.parts)[1];
    EXPECT_EQ(roof.shape, PartShape::Cylinder);
    EXPECT_EQ(roof.rotation, (Vec3{0, 0, -90}));
    EXPECT_EQ(roof.size, (Vec3{0.5, 2, 2}));
    EXPECT_EQ(roof.position, (Vec3{0, 1.25, 0}));
    EXPECT_EQ(folded[1], b);
    EXPECT_EQ(fold_groups(folded), folded);
}

TEST(FoldGroups, APlainSolidBecomesOnePartAndPlainListsStay) {
    SetPiece lone = piece("drum", "Drum", {2, 0, 3}, {0.6, 0.9, 0.6});
    lone.shape = Shape::Cylinder;
    lone.rotation_y = 30;
    lone.shade = 0.4;
    const auto folded = fold_groups({lone});
    ASSERT_EQ(folded.size(), 1u);
    EXPECT_EQ(folded[0].id, "drum");
    EXPECT_EQ(folded[0].position, lone.position);
    EXPECT_EQ(folded[0].rotation_y, 30);
    EXPECT_EQ(folded[0].shade, 0.4);
    ASSERT_EQ(folded[0].parts->size(), 1u);
    EXPECT_FALSE((*folded[0].parts)[0].shade);
    const std::vector<SetPiece> plain = {piece("t", "T", {0, 0, 0}, {1, 1, 1})};
    EXPECT_EQ(fold_groups(plain), plain);
}

}  // namespace
}  // namespace tavik::previz_parts
