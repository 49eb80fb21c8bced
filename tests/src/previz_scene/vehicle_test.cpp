// Riding vehicles: which mounts the rule refuses and with which sentence,
// and the mount and under-way records as the scene reads them.

#include "previz_scene/vehicle.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "previz_scene/scene.hpp"

namespace tavik::previz_scene {
namespace {

constexpr const char* kVehicle = "rider: mount must be the id of a motorcycle or car in the set";
constexpr const char* kSeat = "rider: positions must be numbers within 1000 m";
constexpr const char* kTimes = "rider: mount on and off are non-negative scene times";
constexpr const char* kOrder = "rider: mount off must come after on: they get off what they got on";
constexpr const char* kBoarding =
    "rider: mount onFor and offFor are the seconds getting on and off take, at least 0.5, each with its on or off "
    "time";
constexpr const char* kDoor =
    "rider: a rider cannot come in or leave through a door while riding; give the mount an on time after they come "
    "in, or an off time before they leave";

Scene garage() {
    Scene s;
    for (auto [id, kind] : {std::pair{"bike", PieceKind::Motorcycle}, std::pair{"car", PieceKind::Car},
                            std::pair{"drone", PieceKind::Drone}, std::pair{"cart", PieceKind::Cart},
                            std::pair{"bike", PieceKind::Box}}) {
        SetPiece p;
        p.id = id;
        p.kind = kind;
        s.set.push_back(p);
    }
    return s;
}

ActorMark door_mark(double t, bool enter) {
    ActorMark m;
    m.t = t;
    (enter ? m.enter : m.exit) = "d1";
    return m;
}

TEST(VehicleMount, Rules) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        ActorMount mount;
        std::vector<ActorMark> marks;
        const char* error;  // nullptr: passes
    };
    const Case cases[] = {
        {"rides the whole scene", {.piece = "bike"}, {}, nullptr},
        {"the first piece of the id counts", {.piece = "bike"}, {}, nullptr},
        {"a car", {.piece = "car"}, {}, nullptr},
        {"a drone", {.piece = "drone"}, {}, kVehicle},
        {"a cart", {.piece = "cart"}, {}, kVehicle},
        {"nothing", {.piece = "ghost"}, {}, kVehicle},
        {"seat at 1000", {.piece = "bike", .position = Vec3{0, 1000, 0}}, {}, nullptr},
        {"seat at 1000.5", {.piece = "bike", .position = Vec3{0, 1000.5, 0}}, {}, kSeat},
        {"seat NaN", {.piece = "bike", .position = Vec3{nan, 0, 0}}, {}, kSeat},
        {"on 0", {.piece = "bike", .on = 0.0}, {}, nullptr},
        {"on -0", {.piece = "bike", .on = -0.0}, {}, nullptr},
        {"on -0.5", {.piece = "bike", .on = -0.5}, {}, kTimes},
        {"off NaN", {.piece = "bike", .off = nan}, {}, kTimes},
        {"off at on", {.piece = "bike", .on = 2.0, .off = 2.0}, {}, kOrder},
        {"onFor 0.5", {.piece = "bike", .on = 1.0, .on_for = 0.5}, {}, nullptr},
        {"onFor 0.4", {.piece = "bike", .on = 1.0, .on_for = 0.4}, {}, kBoarding},
        {"onFor without on", {.piece = "bike", .on_for = 1.0}, {}, kBoarding},
        {"offFor without off", {.piece = "bike", .on = 1.0, .off_for = 1.0}, {}, kBoarding},
        {"enter at on", {.piece = "bike", .on = 3.0}, {door_mark(3, true)}, kDoor},
        {"enter before on", {.piece = "bike", .on = 3.1}, {door_mark(3, true)}, nullptr},
        {"enter with no on", {.piece = "bike"}, {door_mark(3, true)}, kDoor},
        {"exit at off", {.piece = "bike", .off = 8.0}, {door_mark(8, false)}, kDoor},
        {"exit after off", {.piece = "bike", .off = 7.9}, {door_mark(8, false)}, nullptr},
        {"exit with no off", {.piece = "bike"}, {door_mark(8, false)}, kDoor},
        {"rules in order", {.piece = "drone", .on = -1.0}, {}, kVehicle},
    };
    const Scene scene = garage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Actor a;
        a.id = "rider";
        a.mount = c.mount;
        a.marks = c.marks;
        auto result = vehicle::validate_mount(scene, a);
        if (c.error == nullptr) {
            EXPECT_TRUE(result) << result.error().to_string();
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().to_string(), std::string("Edit rejected: ") + c.error);
        }
    }
    Actor on_foot;
    on_foot.id = "walker";
    on_foot.marks = {door_mark(1, true)};
    EXPECT_TRUE(vehicle::validate_mount(Scene{}, on_foot));
    Actor rider;
    rider.id = "rider";
    rider.mount = ActorMount{.piece = "bike"};
    EXPECT_EQ(vehicle::validate_mount(Scene{}, rider).error().to_string(), std::string("Edit rejected: ") + kVehicle);
}

TEST(VehicleMount, Records) {
    auto mount = json::from_text<ActorMount>(R"({"offFor":1,"piece":"bike","on":2})");
    ASSERT_TRUE(mount);
    EXPECT_EQ(*json::to_text(*mount), R"({"piece":"bike","on":2.0,"offFor":1.0})");
    EXPECT_TRUE(json::from_text<ActorMount>(R"({"on":2})").error().message().starts_with("missing field `piece`"));
    EXPECT_TRUE(json::from_text<ActorMount>(R"({"piece":"bike","seat":1})")
                    .error()
                    .message()
                    .starts_with("unknown field `seat`, expected one of `piece`, `position`, `on`, `off`, `onFor`, "
                                 "`offFor`"));
    auto empty = json::from_text<UnderWay>("{}");
    auto off = json::from_text<UnderWay>(R"({"start":false})");
    ASSERT_TRUE(empty && off);
    EXPECT_EQ(*json::to_text(*empty), "{}");
    EXPECT_EQ(*json::to_text(*off), R"({"start":false})");
    EXPECT_TRUE(json::from_text<UnderWay>(R"({"moving":true})").error().message().starts_with("unknown field `moving`"));
}

}  // namespace
}  // namespace tavik::previz_scene
