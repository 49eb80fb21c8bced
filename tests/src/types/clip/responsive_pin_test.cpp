// Responsive pins beyond the reference table: equality of references as
// doubles, the debug text, and round trips of generated pins.

#include <cmath>

#include "src/types/clip/text_records_fixture.hpp"

namespace tavik::types::clip::testing {
namespace {

ResponsivePinReference reference(double rotation) {
    return {960, 540, 200, 80, 960, 500, 400, 160, 1, 1.25, rotation};
}

TEST(ResponsivePin, Equality) {
    const auto a = *utils::Uuid::parse("3f2b8c1e-4d5a-4b6c-8d7e-9f0a1b2c3d4e");
    const auto b = *utils::Uuid::parse("0a1b2c3d-4e5f-4a6b-9c7d-8e9f0a1b2c3d");
    const ResponsivePin pin{a, b, true, false, true, false, reference(0.0)};
    ResponsivePin other = pin;
    other.reference = reference(-0.0);
    EXPECT_EQ(pin, other);
    other.reference = reference(std::nan(""));
    EXPECT_NE(other, other);
    other.reference.reset();
    EXPECT_NE(pin, other);
    other = pin;
    std::swap(other.layer_id, other.pin_to_layer_id);
    EXPECT_NE(pin, other);
    EXPECT_NE((std::vector{pin, other}), (std::vector{other, pin}));
}

TEST(ResponsivePin, DebugText) {
    const auto parent = *utils::Uuid::parse("0a1b2c3d-4e5f-4a6b-9c7d-8e9f0a1b2c3d");
    const ResponsivePin pin{utils::Uuid{}, parent, true, false, false, true, std::nullopt};
    EXPECT_EQ(to_debug_string(pin),
              "ResponsivePin { layer_id: 00000000-0000-0000-0000-000000000000, pin_to_layer_id: "
              "0a1b2c3d-4e5f-4a6b-9c7d-8e9f0a1b2c3d, pin_top: true, pin_bottom: false, pin_left: "
              "false, pin_right: true, reference: None }");
    EXPECT_EQ(to_debug_string(reference(-15)),
              "ResponsivePinReference { child_center_x: 960.0, child_center_y: 540.0, "
              "child_width: 200.0, child_height: 80.0, parent_center_x: 960.0, parent_center_y: "
              "500.0, parent_width: 400.0, parent_height: 160.0, parent_scale_x: 1.0, "
              "parent_scale_y: 1.25, parent_rotation_degrees: -15.0 }");
}

TEST(ResponsivePin, GeneratedPinsRoundTrip) {
    Gen g(4112);
    for (int i = 0; i < 200; ++i) {
        std::vector<ResponsivePin> pins(static_cast<std::size_t>(g.pick(4)));
        for (auto& p : pins) p = make_pin(g);
        expect_round_trip(pins);
    }
}

}  // namespace
}  // namespace tavik::types::clip::testing
