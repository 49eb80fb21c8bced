// Camera presets: the marks each kind leaves on the camera, and that a
// refused preset leaves the camera as it was.

#include "previz_camera_presets/camera_preset.hpp"

#include <gtest/gtest.h>

namespace tavik::previz_camera_presets {
namespace {

using previz_scene::Camera;
using previz_scene::CameraMark;
using previz_scene::CameraMove;
using previz_scene::ShotSize;

Camera camera(double in = 0, double out = 2) {
    Camera c;
    c.id = "c1";
    c.code = "S1";
    c.in = in;
    c.out = out;
    CameraMark aimed;
    aimed.t = 0;
    aimed.aim = "a1";
    c.marks = {aimed};
    return c;
}

CameraPreset preset(const char* kind) {
    return CameraPreset{"c1", kind, {0, 1.6, 5}, {0, 1.6, 0}, 35, std::nullopt, std::nullopt};
}

TEST(CameraPreset, Refusals) {
    struct Case {
        const char* name;
        CameraPreset preset;
        Camera camera;
        const char* error;
    };
    auto with = [](CameraPreset p, std::optional<double> degrees, std::optional<double> roll) {
        p.degrees = degrees;
        p.roll = roll;
        return p;
    };
    Camera bare = camera();
    bare.marks.clear();
    const Case cases[] = {
        {"unknown kind", preset("spin"), camera(), "Unknown camera preset"},
        {"pan by 0", with(preset("pan"), 0.0, {}), camera(), "A turn is -720 to 720 degrees and not 0"},
        {"dolly by degrees", with(preset("dolly-in"), 20.0, {}), camera(),
         "Only an orbit, a pan, a tilt or a whip pan turns by degrees"},
        {"handheld by degrees", with(preset("handheld"), 20.0, {}), camera(),
         "Only an orbit, a pan, a tilt or a whip pan turns by degrees"},
        {"track by degrees", with(preset("track"), 20.0, {}), camera(),
         "Only an orbit, a pan, a tilt or a whip pan turns by degrees"},
        {"handheld on a one-frame camera", preset("handheld"), camera(0, 1.0 / 24),
         "Camera motion needs at least two shot frames"},
        {"roll 90.5", with(preset("pan"), {}, 90.5), camera(), "roll must be -90 to 90 degrees"},
        {"roll before tracking", with(preset("track"), {}, -91.0), bare, "roll must be -90 to 90 degrees"},
        {"track with nothing to follow", preset("track"), bare,
         "Tracking needs an actor framed or aimed at by this camera"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Camera cam = c.camera;
        auto result = apply(cam, c.preset, 24);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().to_string(), std::string("Edit rejected: ") + c.error);
        EXPECT_EQ(cam, c.camera);
    }
}

TEST(CameraPreset, MarksEachKindLeaves) {
    Camera pan = camera();
    ASSERT_TRUE(apply(pan, preset("pan"), 24));
    ASSERT_EQ(pan.marks.size(), 48u);
    for (const CameraMark& m : pan.marks) {
        EXPECT_FALSE(m.roll || m.frame || m.move || m.aim || m.curve);
        EXPECT_TRUE(m.position && m.target && m.focal);
    }
    EXPECT_EQ(pan.marks.back().t, 47 / 24.0);

    Camera rolled = camera();
    CameraPreset level = preset("crane");
    for (double roll : {90.0, -90.0}) {
        level.roll = roll;
        ASSERT_TRUE(apply(rolled, level, 24));
        for (const CameraMark& m : rolled.marks) EXPECT_EQ(m.roll, roll);
    }

    Camera hand = camera(0.01, 2);
    CameraPreset shaky = preset("handheld");
    shaky.roll = 5;
    ASSERT_TRUE(apply(hand, shaky, 24));
    ASSERT_EQ(hand.marks.size(), 1u);
    EXPECT_EQ(hand.marks[0].t, 1 / 24.0);
    EXPECT_EQ(hand.marks[0].position, shaky.position);
    EXPECT_EQ(hand.marks[0].target, shaky.target);
    EXPECT_EQ(hand.marks[0].focal, 35);
    EXPECT_EQ(hand.marks[0].roll, 5);
    EXPECT_EQ(hand.marks[0].move, CameraMove::Handheld);

    Camera aimed = camera(0.5, 2);
    ASSERT_TRUE(apply(aimed, preset("track"), 24));
    ASSERT_EQ(aimed.marks.size(), 1u);
    const CameraMark& t = aimed.marks[0];
    EXPECT_EQ(t.t, 0.5);
    EXPECT_EQ(t.move, CameraMove::Track);
    ASSERT_TRUE(t.frame);
    EXPECT_EQ(t.frame->subject, "a1");
    EXPECT_EQ(t.frame->size, ShotSize::Medium);
    EXPECT_FALSE(t.frame->with || t.frame->over || t.frame->angle || t.frame->side || t.frame->height);
    EXPECT_FALSE(t.position || t.target || t.focal || t.roll);

    // A framing anywhere among the marks wins over an earlier aim.
    Camera framed = camera();
    CameraMark with_frame;
    with_frame.t = 1;
    with_frame.frame = previz_scene::Framing{"a2", "a1", std::nullopt, ShotSize::CloseUp, {}, {}, {}};
    framed.marks.push_back(with_frame);
    ASSERT_TRUE(apply(framed, preset("track"), 24));
    EXPECT_EQ(framed.marks.at(0).frame, with_frame.frame);
}

TEST(CameraPreset, RecordRefusesUnknownKeys) {
    auto read = json::from_value<CameraPreset>(nlohmann::json::parse(
        R"({"camera":"c1","kind":"pan","position":[0,1,0],"target":[0,1,1],"focal":35,"degrees":null,"roll":null})"));
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->degrees || read->roll);
    EXPECT_FALSE(json::from_value<CameraPreset>(nlohmann::json::parse(
        R"({"camera":"c1","kind":"pan","position":[0,1,0],"target":[0,1,1],"focal":35,"speed":2})")));
    EXPECT_FALSE(json::from_value<CameraPreset>(
        nlohmann::json::parse(R"({"camera":"c1","kind":"pan","position":[0,1,0],"target":[0,1,1]})")));
}

}  // namespace
}  // namespace tavik::previz_camera_presets
