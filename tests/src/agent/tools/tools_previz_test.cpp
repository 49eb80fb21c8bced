// The previz tools' shared inputs and notes: the strict argument records,
// the stage shorthand with its placeholder kinds and pitch refusal, the shot
// plan, the camera lookup and summary, and the notes put on results.

#include "agent/tools/tools_previz.hpp"

#include <gtest/gtest.h>

#include "server/kept_previews.hpp"

namespace tavik::commands::agent_tools::tools_previz {
namespace {

using nlohmann::json;

std::string rejection(const TavikError& error) {
    const auto* rejected = std::get_if<error_kind::AgentToolRejected>(&error.kind());
    return rejected != nullptr ? rejected->reason : "(not a rejection) " + error.to_string();
}

template <class T>
std::string refusal_of(const std::string& tool, const std::string& text) {
    auto read = args<T>(tool, text);
    return read ? std::string("(read)") : rejection(read.error());
}

TEST(PrevizArgs, RecordsReadStrictlyAsObjectsOrArrays) {
    const auto snap = args<SnapshotArgs>("scene_snapshot", R"({"scene":"s","camera":"c","times":[1,2]})");
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->times, (std::vector<double>{1, 2}));
    const auto as_array = args<SnapshotArgs>("scene_snapshot", R"(["s","c"])");
    ASSERT_TRUE(as_array) << as_array.error().to_string();
    EXPECT_EQ(as_array->camera, "c");
    EXPECT_FALSE(as_array->times);

    const auto place = args<PlaceArgs>("scene_place_shots", R"({"scene":"s"})");
    ASSERT_TRUE(place);
    EXPECT_FALSE(place->cameras);
    const auto cuts = args<SetCameraArgs>("scene_set_camera", R"({"scene":"s","camera_cuts":[]})");
    ASSERT_TRUE(cuts);
    ASSERT_TRUE(cuts->camera_cuts) << "an empty list is not an absent one";
    EXPECT_FALSE(args<SetCameraArgs>("scene_set_camera", R"({"scene":"s"})")->camera_cuts);
    EXPECT_TRUE(args<SceneGetArgs>("scene_get", "{}"));

    struct Refused {
        std::string tool;
        std::string text;
        std::string says;
    };
    for (const Refused& row : std::vector<Refused>{
             {"scene_snapshot", R"({"scene":"s","camera":"c","zoom":2})", "zoom"},
             {"scene_snapshot", R"({"scene":"s"})", "camera"},
             {"scene_snapshot", R"({"scene":"s","camera":"c","times":[NaN]})", "line 1"},
             {"scene_snapshot", R"({"scene":"s","camera":"c","camera":"d"})", "camera"},
             {"scene_place_shots", R"({"scene":"s","refresh":"yes"})", "bool"},
             {"scene_extract", R"({"scene":"s","camera":"c"})", "selection"},
             {"scene_get", R"(7)", "struct SceneGetArgs"},
             {"scene_build_props", R"({"scene":"s"})", "props"},
         }) {
        SCOPED_TRACE(row.text);
        std::string says = "(read)";
        if (row.tool == "scene_snapshot") says = refusal_of<SnapshotArgs>(row.tool, row.text);
        if (row.tool == "scene_place_shots") says = refusal_of<PlaceArgs>(row.tool, row.text);
        if (row.tool == "scene_extract") says = refusal_of<ExtractArgs>(row.tool, row.text);
        if (row.tool == "scene_get") says = refusal_of<SceneGetArgs>(row.tool, row.text);
        if (row.tool == "scene_build_props") says = refusal_of<BuildPropsArgs>(row.tool, row.text);
        EXPECT_TRUE(says.starts_with("invalid args for " + row.tool + ": ")) << says;
        EXPECT_NE(says.find(row.says), std::string::npos) << says;
    }
}

TEST(PrevizShorthand, PiecesTakeTheirFirstMarkAndVehiclesTheirUnderWay) {
    json call = json::parse(R"({"scene":"s","set":[
        {"id":"a","marks":[{"t":0,"position":[1,0,2],"size":[2,2,2]},{"t":1,"position":[3,0,2]}]},
        {"id":"b","position":[9,9,9],"marks":[{"t":0,"position":[1,0,2]}]},
        {"id":"c","underWay":true},
        {"id":"d","underWay":false},
        {"id":"e","underWay":{"start":true}},
        7],
        "actors":[{"appearance":"Mira"},{"appearance":{"character":"tavik"}}]})");
    agent_shorthand(call);
    EXPECT_EQ(call["set"][0]["position"], json::parse("[1,0,2]"));
    EXPECT_EQ(call["set"][0]["size"], json::parse("[2,2,2]"));
    EXPECT_EQ(call["set"][1]["position"], json::parse("[9,9,9]")) << "its own position stays";
    EXPECT_FALSE(call["set"][1].contains("size"));
    EXPECT_EQ(call["set"][2]["underWay"], json::parse(R"({"start":true,"end":true})"));
    EXPECT_FALSE(call["set"][3].contains("underWay"));
    EXPECT_EQ(call["set"][4]["underWay"], json::parse(R"({"start":true})"));
    EXPECT_EQ(call["set"][5], 7);
    EXPECT_EQ(call["actors"][0]["appearance"], json::parse(R"({"character":"Mira"})"));
    EXPECT_EQ(call["actors"][1]["appearance"]["character"], "taviko");
}

TEST(PrevizShorthand, StillAndRiddenMarksStand) {
    json call = json::parse(R"({"actors":[
        {"marks":[{"t":0,"position":[0,0,0]},{"t":1,"position":[0,0,0]},{"t":2,"position":[5,0,0]},
                  {"t":3,"position":[5,0,0],"gait":"run"},{"t":4}]},
        {"mount":{"piece":"bike","on":2,"off":6},
         "marks":[{"t":0,"position":[0,0,0]},{"t":3,"position":[4,0,0]},{"t":5,"position":[9,0,0]},
                  {"t":7,"position":[12,0,0]}]}]})");
    agent_shorthand(call);
    const json& walker = call["actors"][0]["marks"];
    EXPECT_EQ(walker[0]["gait"], "stand");
    EXPECT_EQ(walker[1]["gait"], "stand");
    EXPECT_FALSE(walker[2].contains("gait")) << "it moved";
    EXPECT_EQ(walker[3]["gait"], "run") << "its own gait stays";
    EXPECT_FALSE(walker[4].contains("gait")) << "a position against none is a move";
    const json& rider = call["actors"][1]["marks"];
    EXPECT_EQ(rider[0]["gait"], "stand");
    EXPECT_FALSE(rider[1].contains("gait")) << "the previous t 0 is before the mount's on";
    EXPECT_EQ(rider[2]["gait"], "stand") << "riding from 3 to 5";
    EXPECT_FALSE(rider[3].contains("gait")) << "off at 6 is before 7";
}

TEST(PrevizShorthand, UnknownKindsBecomeBoxesAndKeyedVehiclePitchIsRefused) {
    json call = json::parse(R"({"set":[{"name":"Rocket","kind":"spaceship"},{"kind":"spaceship"},
                                      {"kind":"Box"},{"kind":"table"},{"kind":3}]})");
    EXPECT_EQ(placeholder_kinds(call), (std::vector<std::string>{"Rocket (spaceship)", "piece (spaceship)", "piece (Box)"}));
    EXPECT_EQ(call["set"][0]["kind"], "box");
    EXPECT_EQ(call["set"][3]["kind"], "table");
    EXPECT_EQ(call["set"][4]["kind"], 3);
    json no_set = json::parse(R"({"set":{}})");
    EXPECT_TRUE(placeholder_kinds(no_set).empty());

    EXPECT_TRUE(refuse_keyed_pitch(json::parse(R"({"set":[{"kind":"box","pitch":4}]})")));
    const auto car = refuse_keyed_pitch(json::parse(R"({"set":[{"id":"c1","kind":"car","marks":[{"t":0},{"t":1,"pitch":9}]}]})"));
    ASSERT_FALSE(car);
    EXPECT_TRUE(rejection(car.error()).starts_with("c1: a vehicle takes no pitch. For a motorcycle's")) << rejection(car.error());
    EXPECT_TRUE(rejection(car.error()).ends_with("roll turns one over onto its side"));
    const auto bike = refuse_keyed_pitch(json::parse(R"({"set":[{"kind":"motorcycle","pitch":1}]})"));
    ASSERT_FALSE(bike);
    EXPECT_TRUE(rejection(bike.error()).starts_with("piece: "));
}

TEST(PrevizShorthand, AStageCallIsRewrittenBeforeItIsRead) {
    const auto staged = read_stage_call(
        R"({"scene":"s","set":[{"id":"p1","name":"Rocket","kind":"spaceship",
            "marks":[{"t":0,"position":[1,0,2],"size":[1,1,1],"rotationY":0}]}]})");
    ASSERT_TRUE(staged) << staged.error().to_string();
    ASSERT_EQ(staged->args.set.size(), 1u);
    EXPECT_EQ(staged->placeholders, (std::vector<std::string>{"Rocket (spaceship)"}));
    EXPECT_EQ(staged->args.set[0].kind, previz_scene::PieceKind::Box);
    EXPECT_EQ(staged->args.set[0].position, (previz_scene::Vec3{1, 0, 2})) << "staged at its first mark";

    const auto pitched = read_stage_call(R"({"scene":"s","set":[{"id":"v","kind":"car","pitch":3}]})");
    ASSERT_FALSE(pitched);
    EXPECT_TRUE(rejection(pitched.error()).starts_with("v: a vehicle takes no pitch"));
    const auto broken = read_stage_call("{not json");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(rejection(broken.error()).starts_with("invalid args for scene_stage: ")) << rejection(broken.error());
    const auto unknown = read_stage_call(R"({"scene":"s","props":[]})");
    ASSERT_FALSE(unknown);
    EXPECT_NE(rejection(unknown.error()).find("props"), std::string::npos);

    int called = 0;
    const auto cameras = read_set_camera_call(R"({"scene":"s"})", [&](json&) {
        ++called;
        return std::vector<std::string>{"dropped x"};
    });
    ASSERT_TRUE(cameras);
    EXPECT_EQ(called, 1);
    EXPECT_EQ(cameras->notes, (std::vector<std::string>{"dropped x"}));
}

Camera camera_of(std::string id, double in, double out) {
    Camera c;
    c.id = std::move(id);
    c.in = in;
    c.out = out;
    return c;
}

TEST(PrevizPlan, CamerasArePlannedByTheirInAndSequenceSelectionsGetThePlan) {
    Scene scene;
    scene.cameras = {camera_of("a", 5, 8), camera_of("b", 0, 5), camera_of("c", 5, 9)};
    const auto plan = scene_plan(scene);
    ASSERT_EQ(plan.size(), 3u);
    EXPECT_EQ(plan[0].camera_id, "b");
    EXPECT_EQ(plan[1].camera_id, "a");
    EXPECT_EQ(plan[2], (CameraCut{"c", 5, 9}));
    scene.camera_cuts = {CameraCut{"c", 0, 2}};
    EXPECT_EQ(scene_plan(scene), scene.camera_cuts);
    EXPECT_TRUE(scene_plan(Scene{}).empty());

    json sequence{{"kind", "sequence"}};
    sequence_cuts_or_plan(sequence, plan);
    EXPECT_EQ(sequence["cuts"][0], json::parse(R"({"camera_id":"b","start_sec":0.0,"end_sec":5.0})"));
    json kept = json::parse(R"({"kind":"sequence","cuts":[]})");
    sequence_cuts_or_plan(kept, plan);
    EXPECT_EQ(kept["cuts"], json::array());
    json frame = json::parse(R"({"kind":"frame"})");
    sequence_cuts_or_plan(frame, plan);
    EXPECT_EQ(frame, json::parse(R"({"kind":"frame"})"));
}

TEST(PrevizCamera, LookupRefusesWithWhatThereIsAndSummariesGiveAnEvenFrame) {
    Scene empty;
    const auto none = scene_camera(empty, "Chase", "cam1", "scene_snapshot");
    ASSERT_FALSE(none);
    EXPECT_EQ(rejection(none.error()),
              "scene \"Chase\" has no cameras yet; create the intended camera with scene_set_camera, wait for it to "
              "succeed, then retry scene_snapshot with its exact id");
    Scene many;
    for (int i = 0; i < 14; ++i) many.cameras.push_back(camera_of("c" + std::to_string(i), i, i + 1));
    EXPECT_EQ(scene_camera(many, "Chase", "c13", "scene_extract")->in, 13);
    const auto missing = scene_camera(many, "Chase", "A1", "scene_extract");
    ASSERT_FALSE(missing);
    EXPECT_EQ(rejection(missing.error()),
              "scene \"Chase\" has no camera \"A1\"; available camera IDs (12 of 14): [\"c0\", \"c1\", \"c2\", \"c3\", "
              "\"c4\", \"c5\", \"c6\", \"c7\", \"c8\", \"c9\", \"c10\", \"c11\"]. Use scene_get for the current cameras "
              "and retry scene_extract with an exact id, not a shot code. If the intended camera is missing, create it "
              "with scene_set_camera and wait for success before retrying");

    struct Row {
        double w, h;
        std::string frame;
    };
    for (const Row& row : std::vector<Row>{{16, 9, "1920x1080"}, {2.39, 1, "1920x804"}, {9, 16, "1080x1920"},
                                           {1, 1, "1080x1080"}, {36, 24, "1620x1080"}, {36, 0, "1920x1080"},
                                           {-1, 1, "1920x1080"}, {NAN, 1, "1920x1080"}}) {
        Camera c = camera_of("k", 1, 2);
        c.code = "1A";
        c.sensor = {row.w, row.h};
        const json summary = camera_summary(c);
        EXPECT_EQ(summary["frame"], row.frame) << row.w << " x " << row.h;
        EXPECT_EQ(summary["code"], "1A");
        EXPECT_EQ(summary["out"], 2.0);
    }
}

TEST(PrevizNotes, IssuesSplitIntoGroupsAndNotesReadAsSentences) {
    const std::vector<json> issues{
        {{"kind", "jump-cut"}, {"text", "a jump cut at 2 s"}}, {{"kind", "collision"}, {"text", "x"}},
        {{"kind", "held-still"}}, {{"kind", "other"}}, {{"kind", "jump-cut"}, {"text", "a jump cut at 5 s"}},
        {{"kind", "axis-crossing"}, {"text", 4}}};
    const SplitIssues split = split_script_issues(issues);
    ASSERT_EQ(split.cut.size(), 3u);
    EXPECT_EQ(split.staging.size(), 1u);
    EXPECT_EQ(split.pace.size(), 1u);

    EXPECT_EQ(with_script_notes(json::object(), {}), json::parse(R"({"script_notes":[]})"));
    const json noted = with_script_notes(json{{"next", "old"}}, split.cut);
    EXPECT_EQ(noted["next"],
              "The cut check flagged a jump cut at 2 s, a jump cut at 5 s. Fix each before you hand over. For a "
              "crossed line, put the later camera back on the earlier one's side (frame.side, or its position), or "
              "cut to a shot down the line between them first. For a jump cut, move the later camera at least 30 "
              "degrees round the person or change the shot size (frame.size), or cut away to something else between "
              "the two. Then tell the user in plain words, no film jargon, what the cut check found and what you "
              "changed.");
    EXPECT_EQ(noted["script_notes"].size(), 3u);

    const std::vector<std::string> notes{"A", "B"};
    EXPECT_EQ(with_staging_notes(json{{"next", "N"}}, notes), json::parse(R"({"next":"N A. B.","staging_notes":["A","B"]})"));
    EXPECT_EQ(with_staging_notes(json::object(), notes)["next"], "A. B.");
    EXPECT_EQ(with_staging_notes(json{{"k", 1}}, {}), json::parse(R"({"k":1})"));
}

TEST(PrevizMappings, SnapshotsPropsAndPlacedShots) {
    const Camera span = camera_of("c", 2, 8);
    EXPECT_EQ(snapshot_times(span, std::nullopt), (std::vector<double>{5}));
    EXPECT_EQ(snapshot_times(span, std::vector<double>{}), (std::vector<double>{5}));
    EXPECT_EQ(snapshot_times(span, std::vector<double>{-1, 100}), (std::vector<double>{2, 8 - 0.001}));
    EXPECT_EQ(snapshot_times(span, std::vector<double>{3, 4, 5, 6}).size(), 3u);
    EXPECT_EQ(snapshot_times(camera_of("z", 4, 4), std::vector<double>{9}), (std::vector<double>{4}));

    std::vector<Snapshot> shots;
    shots.push_back({1.5, {1, 2, 3}, std::nullopt});
    shots.push_back({2.5, {4}, json::array({json{{"kind", "collision"}}})});
    const json pictures = snapshot_pictures(std::move(shots));
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_EQ(pictures[0]["time_sec"], 1.5);
    EXPECT_FALSE(pictures[0].contains("issues"));
    EXPECT_EQ(pictures[1]["issues"].size(), 1u);
    EXPECT_EQ(server::kept_previews::take_preview_png(pictures[0]["local_image_id"].get<std::string>()),
              (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_TRUE(server::kept_previews::take_preview_png(pictures[1]["local_image_id"].get<std::string>()));

    const std::vector<std::pair<std::string, std::string>> built{{"cup", "/p/cup.html"}, {"lamp", "/p/lamp.html"}};
    const auto [looks, errors] = prop_looks(built, [](const std::string& name, const std::string&)
                                                       -> std::expected<json, std::string> {
        if (name == "lamp") return std::unexpected(std::string("no engine"));
        return json{{"prop", name}, {"local_image_id", "x"}};
    });
    ASSERT_EQ(looks.size(), 1u);
    EXPECT_EQ(looks[0]["prop"], "cup");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], json::parse(R"({"error":"no engine","prop":"lamp","time_sec":0.5})"));

    const std::map<std::string, std::optional<std::string>> placed{{"a", std::nullopt}, {"b", "m1"}};
    const std::vector<std::string> asked{"b", "x", "a"};
    EXPECT_EQ(cameras_lacking_media(asked, placed), (std::vector<std::string>{"a"}));
}

}  // namespace
}  // namespace tavik::commands::agent_tools::tools_previz
