// Props made of solids: what the checks refuse, the piece and made piece a
// prop becomes, the notes on props that float, and the rule on a set
// piece's own shape, axis and group.

#include "previz_parts/props.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "previz_parts/fold_groups.hpp"

namespace tavik::previz_parts {
namespace {

using previz_scene::PartShape;
using previz_scene::SetPiece;

Part box_part(Vec3 at, Vec3 size) {
    Part p;
    p.shape = Shape::Box;
    p.at = at;
    p.size = size;
    return p;
}

Prop prop_of(std::vector<Part> parts) {
    Prop p;
    p.id = "lamp";
    p.name = "Lamp";
    p.parts = std::move(parts);
    return p;
}

std::string rejected(const Result<void>& r) { return r ? std::string() : r.error().to_string(); }

TEST(PrevizProp, Validate) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(rejected(validate(prop_of({}), 1000)), "Agent tool rejected: lamp: parts holds 1-48 parts");
    EXPECT_EQ(rejected(validate(prop_of(std::vector<Part>(49, box_part({0, 0.5, 0}, {1, 1, 1}))), 1000)),
              "Agent tool rejected: lamp: parts holds 1-48 parts");
    EXPECT_TRUE(validate(prop_of(std::vector<Part>(48, box_part({0, 0.5, 0}, {1, 1, 1}))), 1000));
    struct Case {
        Vec3 at;
        Vec3 size;
        bool passes;
    };
    const Case cases[] = {
        {{0, 0, 0}, {1000, 1, 1}, true},   {{-1000, 1000, 0}, {1, 1, 1}, true},
        {{0, 0, 0}, {0, 1, 1}, false},     {{0, 0, 0}, {1, -1, 1}, false},
        {{0, 0, 0}, {1, 1, nan}, false},   {{0, 0, 0}, {inf, 1, 1}, false},
        {{0, 0, 0}, {1000.5, 1, 1}, false}, {{nan, 0, 0}, {1, 1, 1}, false},
        {{0, 1000.5, 0}, {1, 1, 1}, false},
    };
    for (const Case& c : cases) {
        Prop p = prop_of({box_part({0, 0.5, 0}, {1, 1, 1}), box_part(c.at, c.size)});
        auto r = validate(p, 1000);
        EXPECT_EQ(r.has_value(), c.passes) << c.at[0] << " " << c.size[0];
        if (!r) {
            EXPECT_EQ(rejected(r),
                      "Agent tool rejected: lamp: parts[1] needs a finite at and every size above 0 m and at most 1000 m");
        }
    }
    Prop axis_on_box = prop_of({box_part({0, 0.5, 0}, {1, 1, 1})});
    axis_on_box.parts[0].axis = Axis::X;
    EXPECT_EQ(rejected(validate(axis_on_box, 1000)),
              "Agent tool rejected: lamp: parts[0]: only a cylinder or a cone runs along an axis");
    axis_on_box.parts[0].shape = Shape::Sphere;
    EXPECT_FALSE(validate(axis_on_box, 1000));
    axis_on_box.parts[0].shape = Shape::Cone;
    EXPECT_TRUE(validate(axis_on_box, 1000));
    EXPECT_EQ(rejected(validate(prop_of({box_part({0, 0.5, 0}, {3, 1, 1})}), 2)),
              "Agent tool rejected: lamp: parts[0] needs a finite at and every size above 0 m and at most 2 m");
}

TEST(PrevizProp, PieceAndMade) {
    Part rod = box_part({0.4, 0.5, 0}, {1, 0.2, 0.2});
    rod.shape = Shape::Cylinder;
    rod.axis = Axis::X;
    rod.mirror = Mirror::X;
    rod.tone = Tone::Dark;
    Part top = box_part({0, 1.05, 0}, {2, 0.1, 1});
    top.tone = Tone::Light;
    Prop p = prop_of({rod, top});
    p.position = {10, 1, 0};
    p.shade = 0.9;
    const auto placements = built(p.parts);
    ASSERT_EQ(placements.size(), 3u);
    EXPECT_EQ(placements[1].index, 0u);
    EXPECT_TRUE(placements[1].mirrored);

    const SetPiece s = piece(p);
    EXPECT_EQ(s.id, "lamp");
    EXPECT_EQ(s.kind, previz_scene::PieceKind::Box);
    ASSERT_TRUE(s.parts);
    ASSERT_EQ(s.parts->size(), 3u);
    const auto& a = (*s.parts)[0];
    const auto& b = (*s.parts)[1];
    EXPECT_EQ(a.shape, PartShape::Cylinder);
    EXPECT_EQ(a.rotation, (Vec3{0, 0, -90}));
    EXPECT_EQ(b.rotation, (Vec3{0, 0, -90}));
    EXPECT_EQ(a.size, (Vec3{0.2, 1, 0.2}));
    // Mirrored across x = 0 before the parts are centred (the bounds are
    // symmetric here, so centring moves neither in x).
    EXPECT_DOUBLE_EQ(a.position[0], 0.4);
    EXPECT_DOUBLE_EQ(b.position[0], -0.4);
    EXPECT_DOUBLE_EQ(*a.shade, 0.9 * 0.72);
    EXPECT_EQ((*s.parts)[2].shade, 1.0);  // 0.9 × 1.18, clamped
    EXPECT_FALSE((*s.parts)[2].shape);
    // Base at the lowest bottom (0.4), over the prop's own floor at y 1.
    EXPECT_DOUBLE_EQ(s.position[1], 1.4);
    EXPECT_DOUBLE_EQ(a.position[1], 0.1);
    EXPECT_DOUBLE_EQ(s.size[0], 2);
    EXPECT_DOUBLE_EQ(s.size[1], 0.7);
    EXPECT_EQ(s.shade, 0.9);
    EXPECT_FALSE(s.marks || s.physics || s.color || s.group || s.shape);

    const auto m = made(p);
    EXPECT_EQ(m.id, "made_lamp");
    EXPECT_EQ(m.name, "Lamp");
    EXPECT_EQ(m.kind, previz_scene::PieceKind::Box);
    EXPECT_EQ(m.size, s.size);
    EXPECT_EQ(m.parts, *s.parts);
    EXPECT_FALSE(m.color);
    EXPECT_EQ(m.shade, 0.9);
}

TEST(PrevizProp, TurnedPropLandsWhereItsPartsAre) {
    Prop p = prop_of({box_part({1, 0.5, 0}, {1, 1, 1})});
    p.rotation_y = 90;
    const SetPiece s = piece(p);
    // The part's centre (1, 0) turned by 90° lands at (0, -1).
    EXPECT_NEAR(s.position[0], 0, 1e-12);
    EXPECT_NEAR(s.position[2], -1, 1e-12);
    EXPECT_EQ(s.rotation_y, 90);
    EXPECT_EQ((*s.parts)[0].position, (Vec3{0, 0.5, 0}));
}

TEST(PrevizProp, Measure) {
    EXPECT_TRUE(measure(prop_of({})).empty());
    EXPECT_TRUE(measure(prop_of({box_part({0, 0.5, 0}, {1, 1, 1})})).empty());
    EXPECT_EQ(measure(prop_of({box_part({0, 0.6, 0}, {1, 1, 1})})),
              std::vector<std::string>{"the lowest part's bottom is at y 0.1 in the prop, not on its floor (y 0): "
                                       "move every part "
                                       "0.1 m down"});
    EXPECT_EQ(measure(prop_of({box_part({0, 0.3, 0}, {1, 1, 1})})),
              std::vector<std::string>{"the lowest part's bottom is at y -0.2 in the prop, not on its floor (y 0): "
                                       "move every part "
                                       "0.2 m up"});
    EXPECT_TRUE(measure(prop_of({box_part({0, 0.51, 0}, {1, 1, 1})})).empty());
    EXPECT_TRUE(measure(prop_of({box_part({0, 0.49, 0}, {1, 1, 1})})).empty());

    // A small box hanging 0.5 m over a cube's top is loose; moved down to
    // 0.01 m over it, it is held.
    const Part cube = box_part({0, 0.5, 0}, {1, 1, 1});
    EXPECT_EQ(measure(prop_of({cube, box_part({0, 1.6, 0}, {0.2, 0.2, 0.2})})),
              std::vector<std::string>{
                  "parts [1] touch no other part and nothing holds them up: move each onto the part it belongs to"});
    EXPECT_TRUE(measure(prop_of({cube, box_part({0, 1.11, 0}, {0.2, 0.2, 0.2})})).empty());
    // Both copies of a loose mirrored part are listed once; a chain of
    // touching parts holds up its last link.
    Part wing = box_part({3, 2, 0}, {0.2, 0.2, 0.2});
    wing.mirror = Mirror::X;
    EXPECT_EQ(measure(prop_of({cube, box_part({0, 1.1, 0}, {0.2, 0.2, 0.2}), box_part({0, 1.3, 0}, {0.2, 0.2, 0.2}),
                               wing})),
              std::vector<std::string>{
                  "parts [3] touch no other part and nothing holds them up: move each onto the part it belongs to"});
}

TEST(PrevizProp, CheckPiece) {
    SetPiece p;
    p.id = "p1";
    EXPECT_TRUE(check_piece(p, 64));
    p.kind = previz_scene::PieceKind::Table;
    p.shape = Shape::Box;
    EXPECT_EQ(rejected(check_piece(p, 64)),
              "Agent tool rejected: p1: shape and axis belong to a plain piece; a table, door or window draws itself");
    p.kind = previz_scene::PieceKind::Box;
    p.axis = Axis::Z;
    EXPECT_EQ(rejected(check_piece(p, 64)), "Agent tool rejected: p1: only a cylinder or a cone runs along an axis");
    p.shape.reset();
    EXPECT_FALSE(check_piece(p, 64));
    p.shape = Shape::Cylinder;
    EXPECT_TRUE(check_piece(p, 64));
    const std::string group_error = "Agent tool rejected: p1: group must be 1-64 letters, digits, - or _";
    for (const auto& [group, passes] : std::vector<std::pair<std::string, bool>>{
             {std::string(64, 'a'), true},
             {std::string(65, 'a'), false},
             {"", false},
             {"front door", false},
             {"caf\u00e9", false},
             {"car-1_B", true}}) {
        p.group = group;
        auto r = check_piece(p, 64);
        EXPECT_EQ(r.has_value(), passes) << group;
        if (!r) EXPECT_EQ(rejected(r), group_error);
    }
}

TEST(PrevizProp, FoldedPartsKeepOnlyWhatDiffers) {
    SetPiece a;
    a.id = "a";
    a.name = "Cart \u00b7 bed";
    a.size = {1, 1, 1};
    a.group = "cart";
    SetPiece b = a;
    b.id = "b";
    b.position = {2, 0, 0};
    b.shade = 0.3;
    b.rotation_y = 45;
    const SetPiece f = folded("cart", "Cart", std::vector<SetPiece>{a, b});
    ASSERT_EQ(f.parts->size(), 2u);
    EXPECT_FALSE((*f.parts)[0].rotation);
    EXPECT_FALSE((*f.parts)[0].shade);
    EXPECT_EQ((*f.parts)[1].rotation, (Vec3{0, 45, 0}));
    EXPECT_EQ((*f.parts)[1].shade, 0.3);
    EXPECT_EQ(fold_groups({a, b})[0], f);
}

TEST(PrevizProp, Records) {
    auto prop = json::from_text<Prop>(
        R"({"id":"lamp","name":"Lamp","position":[0,0,0],"parts":[{"shape":"cone","at":[0,0.5,0],"size":[1,1,1],"axis":"z","tone":"dark","mirror":"x","name":"shade"}]})");
    ASSERT_TRUE(prop) << prop.error().to_string();
    EXPECT_EQ(prop->shade, 0.7);
    EXPECT_EQ(prop->rotation_y, 0);
    EXPECT_EQ(prop->parts[0].tone, Tone::Dark);
    const char* refused[][2] = {
        {R"({"id":"l","name":"L","position":[0,0,0],"parts":[],"scale":1})", "unknown field `scale`"},
        {R"({"id":"l","name":"L","position":[0,0,0]})", "missing field `parts`"},
        {R"({"id":"l","name":"L","position":[0,0,0],"parts":[{"shape":"torus","at":[0,0,0],"size":[1,1,1]}]})",
         "unknown variant `torus`"},
        {R"({"id":"l","name":"L","position":[0,0,0],"parts":[{"shape":"box","at":[0,0,0],"size":[1,1,1],"tone":"grey"}]})",
         "unknown variant `grey`"},
        {R"({"id":"l","name":"L","position":[0,0,0],"parts":[{"shape":"box","at":[0,0,0],"size":[1,1,1],"mirror":"y"}]})",
         "unknown variant `y`"},
        {R"({"id":"l","name":"L","position":[0,0,0],"parts":[{"shape":"box","size":[1,1,1]}]})", "missing field `at`"},
    };
    for (const auto& [text, error] : refused) {
        auto read = json::from_text<Prop>(text);
        ASSERT_FALSE(read) << text;
        EXPECT_TRUE(read.error().message().starts_with(error)) << read.error().message();
    }
}

}  // namespace
}  // namespace tavik::previz_parts
