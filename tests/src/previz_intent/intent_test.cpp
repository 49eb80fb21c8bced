// Judging a scene against what its author wrote down: each relation kind at
// and around its boundary, things that left the scene, the notes of hard
// relations and the strict reading of "intent.json".

#include "previz_intent/intent.hpp"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"

namespace tavik::previz_intent::intent_cases {
namespace {

namespace fs = std::filesystem;
using previz_scene::Pose;

previz_scene::ActorMark mark_at(double t, double x, double z, double facing, Pose pose = Pose::Stand,
                                std::optional<std::string> look = std::nullopt) {
    previz_scene::ActorMark mark;
    mark.t = t;
    mark.position.xz = {x, z};
    mark.facing = facing;
    mark.pose = pose;
    mark.look = std::move(look);
    return mark;
}

previz_scene::SetPiece piece(std::string id, previz_scene::Vec3 position, previz_scene::Vec3 size) {
    previz_scene::SetPiece p;
    p.id = id;
    p.name = id;
    p.position = position;
    p.size = size;
    return p;
}

// Ann faces +z from the origin and looks at Bo, who stands 1.5 m ahead;
// Cy sits at the chair; a cup stands on the table; a camera and a light.
// Dee's marks all start at 5 s.
previz_scene::Scene judged_scene() {
    previz_scene::Scene scene;
    scene.fps = 24;
    previz_scene::Actor ann{.id = "ann", .name = "Ann", .height = 1.7};
    ann.marks = {mark_at(0, 0, 0, 0, Pose::Stand, "bo"), mark_at(4, 0, 0, 0)};
    previz_scene::Actor bo{.id = "bo", .name = "Bo", .height = 1.8};
    bo.marks = {mark_at(0, 0, 1.5, 180)};
    previz_scene::Actor cy{.id = "cy", .name = "Cy", .height = 1.6};
    cy.marks = {mark_at(0, 3.0, 0.7, 0, Pose::Sit), mark_at(2, 5.0, 0, 0, Pose::Sit), mark_at(3, 3, 0, 0)};
    previz_scene::Actor dee{.id = "dee", .name = "Dee", .height = 1.6};
    dee.marks = {mark_at(5, 10, 0, 90), mark_at(6, 20, 0, 90)};
    previz_scene::Actor ghost{.id = "ghost", .name = "Ghost", .height = 1.6};
    scene.actors = {ann, bo, cy, dee, ghost};
    scene.set = {piece("chair", {3, 0, 0}, {0.5, 0.9, 0.5}), piece("table", {0, 0, -3}, {1.2, 0.75, 0.8}),
                 piece("cup", {0, 0.75, -3}, {0.1, 0.1, 0.1}), piece("mug", {0, 0.77, -3}, {0.1, 0.1, 0.1}),
                 piece("high", {0, 0.78, -3}, {0.1, 0.1, 0.1}), piece("low", {0, 0.72, -3}, {0.1, 0.1, 0.1}),
                 piece("aside", {2, 0.75, -3}, {0.1, 0.1, 0.1})};
    previz_scene::Camera camera;
    camera.id = "cam";
    camera.code = "1A";
    scene.cameras = {camera};
    previz_scene::Light light;
    light.id = "lamp";
    scene.lights = {light};
    return scene;
}

Relation relation(RelationKind type, std::string subject, std::string target, std::optional<double> at = {},
                  std::optional<double> distance = {}) {
    Relation r;
    r.id = "r";
    r.type = type;
    r.subject = std::move(subject);
    r.target = std::move(target);
    r.at = at;
    r.distance_m = distance;
    return r;
}

TEST(PrevizIntentJudge, EveryKindAtItsBoundaries) {
    // Bo 1.5 m ahead of Ann; points at bearings 45° and 46° to either side.
    previz_scene::Scene scene = judged_scene();
    const double r = 2.0;
    auto at_bearing = [&](std::string id, double degrees) {
        const double rad = degrees * M_PI / 180.0;
        scene.set.push_back(piece(std::move(id), {r * std::sin(rad), 0, r * std::cos(rad)}, {0.1, 0.1, 0.1}));
    };
    at_bearing("left45", -45);
    at_bearing("right45", 45);
    at_bearing("right46", 46);
    using K = RelationKind;
    using V = Verdict;
    struct Case {
        Relation relation;
        V verdict;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {relation(K::Faces, "ann", "bo"), V::Passed, "ann turns 0° off bo"},
        {relation(K::Faces, "ann", "right45"), V::Passed, "ann turns 45° off right45"},
        {relation(K::Faces, "ann", "left45"), V::Passed, "ann turns 45° off left45"},
        {relation(K::Faces, "ann", "right46"), V::Failed, "ann turns 46° away from right46"},
        {relation(K::Faces, "bo", "ann"), V::Passed, "bo turns 0° off ann"},
        {relation(K::Faces, "ann", "ghost"), V::Unknown, "ann is not a person, or ghost stands nowhere"},
        {relation(K::Faces, "table", "ann"), V::Unknown, "table is not a person, or ann stands nowhere"},
        {relation(K::LooksAt, "ann", "bo"), V::Passed, "ann looks at bo"},
        {relation(K::LooksAt, "ann", "bo", 4.0), V::Failed, "ann looks at nothing in particular"},
        {relation(K::LooksAt, "ann", "cy"), V::Failed, "ann looks at bo"},
        {relation(K::LooksAt, "chair", "bo"), V::Unknown, "chair is not a person"},
        {relation(K::SitsOn, "cy", "chair"), V::Passed, "cy sits 0.45 m from chair"},
        {relation(K::SitsOn, "cy", "chair", 2.0), V::Failed, "cy sits 1.75 m away from chair"},
        {relation(K::SitsOn, "cy", "chair", 3.0), V::Failed, "cy stands"},
        {relation(K::SitsOn, "cy", "bo"), V::Unknown, "cy is not a person, or bo is not a piece"},
        {relation(K::Near, "ann", "bo"), V::Passed, "ann and bo stand 1.50 m apart, within 1.50 m"},
        {relation(K::Near, "ann", "bo", {}, 1.4), V::Failed, "ann and bo stand 1.50 m apart, within 1.40 m"},
        {relation(K::Apart, "ann", "bo", {}, 1.5), V::Passed, "ann and bo stand 1.50 m apart, at least 1.50 m"},
        {relation(K::Apart, "ann", "bo", {}, 1.6), V::Failed, "ann and bo stand 1.50 m apart, at least 1.60 m"},
        {relation(K::Apart, "table", "cup"), V::Failed, "table and cup stand 0.00 m apart, at least 1.00 m"},
        {relation(K::Near, "ann", "ghost"), V::Unknown, "ann or ghost stands nowhere"},
        // Dee's marks all start later: her first mark stands for her.
        {relation(K::Near, "dee", "ann", 1.0, 10.0), V::Passed, "dee and ann stand 10.00 m apart, within 10.00 m"},
        {relation(K::On, "cup", "table"), V::Passed, "cup rests on table"},
        {relation(K::On, "mug", "table"), V::Passed, "mug rests on table"},
        {relation(K::On, "high", "table"), V::Failed, "high is 0.03 m off table's top"},
        {relation(K::On, "low", "table"), V::Failed, "low is -0.03 m off table's top"},
        {relation(K::On, "aside", "table"), V::Failed, "aside is not over table"},
        {relation(K::On, "ann", "table"), V::Unknown, "ann or table is not a piece"},
        // Gone from the scene, whatever the kind; cameras and lights are there.
        {relation(K::On, "vase", "table"), V::Failed, "vase is no longer in the scene"},
        {relation(K::Faces, "ann", "vase"), V::Failed, "vase is no longer in the scene"},
        {relation(K::Near, "cam", "ann"), V::Unknown, "cam or ann stands nowhere"},
        {relation(K::Faces, "lamp", "ann"), V::Unknown, "lamp is not a person, or ann stands nowhere"},
        {relation(K::Near, "ann", "lamp"), V::Unknown, "ann or lamp stands nowhere"},
        {relation(K::LooksAt, "ann", "cam"), V::Failed, "ann looks at bo"},
    };
    for (const auto& c : cases) {
        const Judgement got = judge(scene, c.relation);
        EXPECT_EQ(got.verdict, c.verdict) << c.reason;
        EXPECT_EQ(got.reason, c.reason);
    }
    // Only a camera (or light) target can pass, and only by being looked at.
    scene.actors[0].marks[0].look = "cam";
    EXPECT_EQ(judge(scene, relation(RelationKind::LooksAt, "ann", "cam")).verdict, Verdict::Passed);
}

class PrevizIntentFile : public ::testing::Test {
protected:
    void write(std::string_view text) { std::ofstream(dir_.path() / "intent.json", std::ios::binary) << text; }
    test::ScratchDir dir_{"previz-intent"};
};

TEST_F(PrevizIntentFile, HardFailuresBecomeNotesLabelledByTheirClaim) {
    const previz_scene::Scene scene = judged_scene();
    // No file: nothing, and no error.
    auto none = read_intent(dir_.path());
    ASSERT_TRUE(none) << none.error().to_string();
    EXPECT_FALSE(*none);
    EXPECT_TRUE(broken_requirement_notes(dir_.path(), scene).empty());

    write(R"({"version":1,
      "claims":[{"id":"c1","kind":"requirement","text":"Ann faces the right","source":"Ann looks right"},
                {"id":"c2","kind":"belief","text":"Cy stands","about":["cy"],
                 "judged":{"verdict":"failed","reason":"r","scene":"s"}}],
      "relations":[{"id":"r1","type":"faces","subject":"ann","target":"right46_gone","claim":"c1"},
                   {"id":"r2","type":"faces","subject":"ann","target":"bo"},
                   {"id":"r3","type":"sits_on","subject":"cy","target":"chair","at":3,"claim":"c2"},
                   {"id":"r4","type":"near","subject":"ann","target":"dee","priority":"soft"},
                   {"id":"r5","type":"near","subject":"ann","target":"dee","priority":"hard","claim":"none"},
                   {"id":"r6","type":"near","subject":"ann","target":"cam"}]})");
    const std::vector<std::string> expected = {
        "the scene no longer keeps \"Ann looks right\" (right46_gone is no longer in the scene): put it back, or "
        "ask the user before changing what they asked for",
        "the scene no longer keeps \"Cy stands\" (cy stands): put it back, or ask the user before changing what "
        "they asked for",
        "the scene no longer keeps r5 (ann and dee stand 10.00 m apart, within 1.50 m): put it back, or ask the "
        "user before changing what they asked for",
    };
    EXPECT_EQ(broken_requirement_notes(dir_.path(), scene), expected);
    auto intent = read_intent(dir_.path());
    ASSERT_TRUE(intent && *intent);
    EXPECT_EQ((*intent)->relations[1].priority, Priority::Hard);
    EXPECT_EQ((*intent)->claims[1].about, std::vector<std::string>{"cy"});
}

TEST_F(PrevizIntentFile, ReadingIsStrict) {
    const previz_scene::Scene scene = judged_scene();
    const std::vector<std::string> refused = {
        R"({"version":1,"relations":[{"id":"r","type":"near","subject":"ann","target":"cam","extra":1}]})",
        R"({"version":1,"relations":[{"id":"r","type":"beside","subject":"ann","target":"bo"}]})",
        R"({"version":1,"claims":[{"id":"c","kind":"requirement"}]})",
        R"({"relations":[]})",
        R"({"version":1,"mood":"calm"})",
        "not json",
    };
    for (const auto& text : refused) {
        write(text);
        auto read = read_intent(dir_.path());
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.error().code(), "EditRejected") << text;
        EXPECT_TRUE(read.error().to_string().starts_with("Edit rejected: intent.json: ")) << read.error().to_string();
        EXPECT_TRUE(broken_requirement_notes(dir_.path(), scene).empty()) << text;
    }
    write(R"({"version":1,"relations":[{"id":"r","type":"near","subject":"ann","target":"cam","extra":1}]})");
    EXPECT_NE(read_intent(dir_.path()).error().to_string().find("extra"), std::string::npos);
    // A folder where the file should be is a read failure, not absence.
    fs::remove(dir_.path() / "intent.json");
    fs::create_directory(dir_.path() / "intent.json");
    EXPECT_FALSE(read_intent(dir_.path()));
}

}  // namespace
}  // namespace tavik::previz_intent::intent_cases
