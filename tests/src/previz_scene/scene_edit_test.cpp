// Scene edits: the "edit" argument as the command reads it (object or array
// form, the one list that keeps absent apart from empty, refusals worded by
// the IPC layer), and applying an edit whole or not at all.

#include "previz_scene/scene_edit.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ipc/args.hpp"
#include "previz_scene/scene_read.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "support/build_paths.hpp"
#include "support/file_text.hpp"

namespace tavik::previz_scene {
namespace {
// Named, so that its `json` stays here when test files are compiled together.
namespace scene_edit_cases {

using nlohmann::json;

Scene edited_scene() {
    auto read = parse_keeping(
        test::read_text(std::filesystem::path(TAVIK_TEST_DATA_DIR) / "previz_scene" / "valid_scene.json"));
    EXPECT_TRUE(read) << read.error().to_string();
    return read->scene;
}

// The edit as the command reads its "edit" argument, or the failure text.
ipc::ArgResult<SceneEdit> read_edit(json payload) {
    ipc::testing::Recorder recorder;
    const ipc::IpcCall call =
        ipc::testing::make_call("edit_previz_scene", std::move(payload), "main", nullptr, recorder);
    return ipc::json_arg<SceneEdit>(call, "edit");
}

SceneEdit edit_of(const char* text) {
    auto edit = read_edit(json{{"edit", json::parse(text)}});
    EXPECT_TRUE(edit) << text << ": " << edit.error().message;
    return edit ? *edit : SceneEdit{};
}

TEST(SceneEditArgument, ReadsBothFormsAndRefusesTheRest) {
    EXPECT_EQ(edit_of("{}"), SceneEdit{});
    EXPECT_EQ(edit_of("[]"), SceneEdit{});
    EXPECT_EQ(edit_of(R"({"camera_cuts": null})"), SceneEdit{});
    EXPECT_EQ(edit_of(R"({"camera_cuts": []})").camera_cuts, std::vector<CameraCut>{});
    SceneEdit removes_p1;
    removes_p1.remove = {"p1"};
    EXPECT_EQ(edit_of(R"([[], [], [], null, [], [], [], [], ["p1"]])"), removes_p1);

    const std::string prefix = "invalid args `edit` for command `edit_previz_scene`: ";
    const std::vector<std::pair<json, std::string>> refused = {
        {json::object(), "command edit_previz_scene missing required key edit"},
        {json{{"edit", "p1"}}, "invalid type: string \"p1\", expected struct SceneEdit"},
        {json{{"edit", json::parse(R"({"set": null})")}}, "invalid type: null, expected a sequence"},
        {json{{"edit", json::parse(R"({"remove": "p1"})")}}, "invalid type: string \"p1\", expected a sequence"},
        {json{{"edit", json::parse(R"({"sets": []})")}}, "unknown field `sets`, expected one of `set`, `actors`, "
                                                          "`cameras`, `camera_cuts`, `effects`, `lights`, "
                                                          "`camera_presets`, `made`, `remove`"},
        {json{{"edit", json::parse("[[], [], [], null, [], [], [], [], [], []]")}},
         "invalid length 10"},
        {json{{"edit", json::parse(R"({"set": [{"id":"p","name":"P","position":[0,0,0],"size":[1,1,1],"scale":2}]})")}},
         "unknown field `scale`"},
    };
    for (const auto& [payload, reason] : refused) {
        auto edit = read_edit(payload);
        ASSERT_FALSE(edit) << payload.dump();
        EXPECT_TRUE(edit.error().message.starts_with(prefix + reason)) << edit.error().message;
    }
}

struct ApplyCase {
    const char* name;
    const char* edit;
    const char* error = nullptr;  // nullptr: applies
    std::function<void(const Scene&)> check = nullptr;
};

std::vector<std::string> cut_cameras(const Scene& s) {
    std::vector<std::string> out;
    for (const CameraCut& c : s.camera_cuts) out.push_back(c.camera_id);
    return out;
}

TEST(SceneEditApply, StepsAndRefusals) {
    const Scene before = edited_scene();
    const std::vector<ApplyCase> cases = {
        {"empty edit", "{}", nullptr, [&](const Scene& s) { EXPECT_EQ(s, before); }},
        {"cuts cleared", R"({"camera_cuts": []})", nullptr, [](const Scene& s) { EXPECT_TRUE(s.camera_cuts.empty()); }},
        {"cuts kept", R"({"camera_cuts": null})", nullptr, [&](const Scene& s) { EXPECT_EQ(s.camera_cuts, before.camera_cuts); }},
        {"unknown id", R"({"remove": ["nobody"]})", R"(nothing in the scene has the id "nobody")"},
        {"removed twice", R"({"remove": ["t1", "t1"]})", R"(nothing in the scene has the id "t1")"},
        {"only cut camera", R"({"remove": ["c2"], "camera_cuts": [{"camera_id":"c1","start_sec":0,"end_sec":4}]})",
         nullptr, [](const Scene& s) { EXPECT_EQ(cut_cameras(s), std::vector<std::string>{"c1"}); }},
        {"cuts of a removed camera go to the first", R"({"remove": ["c2"]})", nullptr,
         [](const Scene& s) { EXPECT_EQ(cut_cameras(s), (std::vector<std::string>{"c1", "c1"})); }},
        {"no camera left: cuts dropped", R"({"remove": ["c1", "c2"]})", nullptr,
         [](const Scene& s) { EXPECT_TRUE(s.camera_cuts.empty()); }},
        {"actor replaced in place", R"({"actors": [{"id":"a1","name":"Ann B","height":1.6,
             "marks":[{"t":0,"position":[0,0],"facing":0,"gait":"stand"}]}]})",
         nullptr, [](const Scene& s) {
             ASSERT_EQ(s.actors.size(), 2u);
             EXPECT_EQ(s.actors[0].name, "Ann B");
         }},
        {"actor appended", R"({"actors": [{"id":"a3","name":"Cy","height":1.6,
             "marks":[{"t":0,"position":[0,0],"facing":0,"gait":"stand"}]}]})",
         nullptr, [](const Scene& s) {
             ASSERT_EQ(s.actors.size(), 3u);
             EXPECT_EQ(s.actors[2].id, "a3");
         }},
        {"floor check", R"({"set": [{"id":"ch","name":"Chair","kind":"chair","position":[0,0.4,0],"size":[0.5,1,0.5]}]})",
         "ch: a chair stands on the floor, so position y is 0 (y is the bottom of a piece; a cup on a table has y = the "
         "table's height)"},
        {"cut on the frame grid", R"({"camera_cuts": [{"camera_id":"c1","start_sec":0,"end_sec":1.01}]})", nullptr,
         [](const Scene& s) { EXPECT_EQ(s.camera_cuts.at(0).end_sec, 1.0); }},
        {"effect added", R"({"effects": [{"id":"e1","name":"Smoke","start":0,"end":2,"position":[0,0.5,0],"source":"cart1"}]})", nullptr,
         [](const Scene& s) { EXPECT_EQ(s.effects.size(), 1u); }},
        {"preset on no camera", R"({"camera_presets": [{"camera":"zz","kind":"pan","position":[0,1,0],
             "target":[0,1,1],"focal":35}]})",
         R"(no camera "zz" for this preset)"},
        {"preset on a camera", R"({"camera_presets": [{"camera":"c1","kind":"pan","position":[0,1,0],
             "target":[0,1,1],"focal":35}]})",
         nullptr, [](const Scene& s) {
             // 0 to 4 s at 24 fps: frames 0 to 95, one key on each.
             ASSERT_EQ(s.cameras.at(0).marks.size(), 96u);
             EXPECT_EQ(s.cameras.at(0).marks.back().t, 95.0 / 24.0);
         }},
        {"preset refused", R"({"camera_presets": [{"camera":"c1","kind":"pan","position":[0,1,0],
             "target":[0,1,1],"focal":35,"degrees":0}]})",
         "A turn is -720 to 720 degrees and not 0"},
        {"preset on a camera added with it", R"({"cameras": [{"id":"c3","code":"S3","in":0,"out":1,"marks":[]}],
             "camera_presets": [{"camera":"c3","kind":"crane","position":[0,1,0],"target":[0,1,1],"focal":35}]})",
         nullptr, [](const Scene& s) { EXPECT_EQ(s.cameras.at(2).marks.size(), 24u); }},
        {"preset on a removed camera", R"({"remove": ["c2"], "camera_presets": [{"camera":"c2","kind":"crane",
             "position":[0,1,0],"target":[0,1,1],"focal":35}]})",
         R"(no camera "c2" for this preset)"},
        {"chair with physics", R"({"set": [{"id":"ch","name":"Chair","kind":"chair","position":[0,0.45,0],
             "size":[0.5,1,0.5],"physics":{"start":0,"mass":5}}]})",
         nullptr, [](const Scene& s) { EXPECT_EQ(s.set.back().id, "ch"); }},
        {"removed and put back goes last", R"({"remove": ["cart1"], "set": [{"id":"cart1","name":"Car","kind":"car",
             "position":[5,0,5],"size":[2,1.5,4]}]})",
         nullptr, [](const Scene& s) { EXPECT_EQ(s.set.back().id, "cart1"); }},
        {"rider of a removed vehicle", R"({"remove": ["cart1"], "actors": [{"id":"a1","name":"Ann","height":1.6,
             "mount":{"piece":"cart1"},"marks":[{"t":0,"position":[0,0],"facing":0,"gait":"stand"}]}]})",
         "a1: mount must be the id of a motorcycle or car in the set"},
        {"piece replaced in place", R"({"set": [{"id":"t1","name":"Table B","kind":"table","position":[0,0,0],
             "size":[1,0.75,1]}]})",
         nullptr, [](const Scene& s) { EXPECT_EQ(s.set.at(0).name, "Table B"); }},
        {"half a frame rounds up", R"({"camera_cuts": [{"camera_id":"c1","start_sec":0,"end_sec":1.0208333333333333}]})",
         nullptr, [](const Scene& s) { EXPECT_EQ(s.camera_cuts.at(0).end_sec, 25.0 / 24.0); }},
        {"validated", R"({"actors": [{"id":"a1","name":"Ann","height":9,
             "marks":[{"t":0,"position":[0,0],"facing":0,"gait":"stand"}]}]})",
         "a1: height must be 0.3-3 m (got 9). Actor heights are in metres. For a prop, use set with size [width, "
         "height, depth] in metres instead of actors; keep its intended dimensions."},
    };
    for (const ApplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto applied = edit::apply(before, edit_of(c.edit));
        if (c.error != nullptr) {
            ASSERT_FALSE(applied);
            EXPECT_EQ(applied.error().to_string(), std::string("Edit rejected: ") + c.error);
        } else {
            ASSERT_TRUE(applied) << applied.error().to_string();
            if (c.check) c.check(*applied);
        }
    }
    // Removing the only camera the cuts name drops every cut.
    SceneEdit only_c2 = edit_of(R"({"camera_cuts": [{"camera_id":"c2","start_sec":0,"end_sec":4}]})");
    auto on_c2 = edit::apply(before, only_c2);
    ASSERT_TRUE(on_c2);
    auto without_c2 = edit::apply(*on_c2, edit_of(R"({"remove": ["c2"]})"));
    ASSERT_TRUE(without_c2);
    EXPECT_TRUE(without_c2->camera_cuts.empty());

    // Removing a source takes its effects with it.
    SceneEdit with_effect = edit_of(R"({"effects": [{"id":"e1","name":"Smoke","start":0,"end":2,"position":[0,0.5,0],"source":"cart1"}]})");
    auto scene = edit::apply(before, with_effect);
    ASSERT_TRUE(scene);
    SceneEdit drop_cart = edit_of(R"({"remove": ["cart1"]})");
    auto dropped = edit::apply(*scene, drop_cart);
    ASSERT_TRUE(dropped) << dropped.error().to_string();
    EXPECT_TRUE(dropped->effects.empty());
}

}  // namespace scene_edit_cases
}  // namespace
}  // namespace tavik::previz_scene
