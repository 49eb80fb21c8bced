// The previz notes on hand-made scenes: the staging rules (a vehicle nobody
// rides, no cameras, a run that stands, a whip, an empty chase, a floating
// chair), the collision and pace notes of the cut check, thin coverage, and
// which placed shots were drawn from an older scene.

#include "agent/tools/tools_previz_notes.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "html_composition/frames.hpp"
#include "previz_shot/shot_page.hpp"
#include "runtime/runtime.hpp"
#include "support/scratch_dir.hpp"
#include "utils/json/json.hpp"
#include "utils/read_file.hpp"

namespace tavik::commands::agent_tools::tools_previz::checks {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using previz_scene::Actor;
using previz_scene::ActorMark;
using previz_scene::ActorMount;
using previz_scene::CameraMark;
using previz_scene::Gait;
using previz_scene::PieceKind;
using previz_scene::PieceMark;
using previz_scene::SetPiece;
using previz_scene::Vec3;

SetPiece notes_piece(std::string id, PieceKind kind, Vec3 position, Vec3 size) {
    SetPiece p;
    p.id = id;
    p.name = std::move(id);
    p.kind = kind;
    p.position = position;
    p.size = size;
    return p;
}

// A car keyed from `from` to `to` (x, z) between t 0 and `seconds`.
SetPiece notes_car(std::string id, std::array<double, 2> from, std::array<double, 2> to, double seconds) {
    SetPiece car = notes_piece(std::move(id), PieceKind::Car, {from[0], 0, from[1]}, {1.8, 1.5, 4.5});
    car.marks = std::vector<PieceMark>{{.t = 0, .position = {from[0], 0, from[1]}, .size = car.size},
                                       {.t = seconds, .position = {to[0], 0, to[1]}, .size = car.size}};
    return car;
}

ActorMark notes_mark(double t, double x, double z, Gait gait = Gait::Stand, std::optional<std::string> look = {}) {
    ActorMark m;
    m.t = t;
    m.position.xz = {x, z};
    m.gait = gait;
    m.look = std::move(look);
    return m;
}

Actor notes_actor(std::string id, std::vector<ActorMark> marks) {
    Actor a;
    a.id = id;
    a.name = std::move(id);
    a.height = 1.7;
    a.marks = std::move(marks);
    return a;
}

Camera notes_camera(std::string id, std::vector<CameraMark> marks = {}) {
    Camera c;
    c.code = "1" + id;
    c.id = std::move(id);
    c.out = 4;
    c.marks = std::move(marks);
    return c;
}

// A camera at the origin whose aim is `degrees` round from +z at each time.
Camera notes_panning(std::vector<std::pair<double, double>> aims) {
    std::vector<CameraMark> marks;
    for (const auto& [t, degrees] : aims) {
        const double a = degrees * 3.141592653589793 / 180;
        marks.push_back({.t = t, .position = Vec3{0, 1.6, 0}, .target = Vec3{std::sin(a), 1.6, std::cos(a)}});
    }
    return notes_camera("A", std::move(marks));
}

Scene notes_with_camera() {
    Scene s;
    s.cameras.push_back(notes_camera("A"));
    return s;
}

const std::string kNoCameras =
    "This scene has no cameras yet; add one with scene_set_camera, then use its returned cameras[].id in "
    "scene_snapshot. There is no implicit master camera";

TEST(PrevizStagingNotes, VehiclesNobodyRidesAndTheNoCameraNote) {
    EXPECT_EQ(staging_notes(Scene{}), std::vector<std::string>{kNoCameras});

    Scene s = notes_with_camera();
    SetPiece one_mark = notes_car("parked", {0, 0}, {0, 0}, 1);
    one_mark.marks->pop_back();
    s.set.push_back(one_mark);
    s.set.push_back(notes_car("cab", {0, 40}, {0, 41}, 10));  // slow: no chase either
    EXPECT_EQ(staging_notes(s),
              std::vector<std::string>{"cab is keyed to drive with no one on it: seat a rider or driver on it (an "
                                       "actor with mount {piece: \"cab\"}; with on and off times they walk up, get in "
                                       "and out on camera) and frame or aim the cameras on them"});

    Actor driver = notes_actor("dan", {notes_mark(0, 0, 40)});
    driver.mount = ActorMount{.piece = "cab"};
    s.actors.push_back(driver);
    EXPECT_TRUE(staging_notes(s).empty());
}

TEST(PrevizStagingNotes, RunsThatStandStill) {
    const std::string note =
        "ana runs 7.0 m from t 0.00 to 4.00 and stands 2.0 s of it: a run covers 3.5 m a second, so put the next mark "
        "about 14 m on, or at t 2.00";
    struct Row {
        const char* name;
        double end_t;
        Gait gait;
        std::optional<ActorMount> mount;
        bool noted;
    };
    const Row rows[] = {
        {"stands 2 s", 4, Gait::Run, std::nullopt, true},
        {"stands 0.4 s", 2.4, Gait::Run, std::nullopt, false},
        {"walks", 4, Gait::Walk, std::nullopt, false},
        {"rides throughout", 4, Gait::Run, ActorMount{.piece = "bike"}, false},
        {"gets on at some time", 4, Gait::Run, ActorMount{.piece = "bike", .on = 9.0}, true},
    };
    for (const Row& row : rows) {
        Scene s = notes_with_camera();
        Actor ana = notes_actor("ana", {notes_mark(0, 0, 0), notes_mark(row.end_t, 7, 0, row.gait)});
        ana.mount = row.mount;
        s.actors.push_back(ana);
        const auto notes = staging_notes(s);
        EXPECT_EQ(notes, row.noted ? std::vector<std::string>{note} : std::vector<std::string>{}) << row.name;
    }
}

TEST(PrevizStagingNotes, CamerasThatWhipRound) {
    const std::string whip =
        "1A turns at up to 90 degrees a second for 1.0 s, which whips round: an arc that plays turns 20-45 degrees a "
        "second (give an orbit degrees 90-180, or a longer shot), and only a whip-pan turns faster";
    Scene s;
    s.cameras = {notes_panning({{0, 0}, {1, 90}})};
    EXPECT_EQ(spun_cameras(s), std::vector<std::string>{whip});
    s.cameras = {notes_panning({{0, 0}, {2, 90}})};
    EXPECT_TRUE(spun_cameras(s).empty()) << "45 degrees a second is an arc";
    // 170 to -170 is 20 degrees through the back, not 340 the long way: at
    // 0.5 s that is 40 degrees a second.
    s.cameras = {notes_panning({{0, 170}, {0.5, -170}, {1.0, 170}})};
    EXPECT_TRUE(spun_cameras(s).empty());
    // A whip of 0.5 s is a whip-pan, not a camera that spins.
    s.cameras = {notes_panning({{0, 0}, {0.5, 90}})};
    EXPECT_TRUE(spun_cameras(s).empty());
    // Marks without a target do not count as turns.
    s.cameras = {notes_panning({{0, 0}, {1, 90}})};
    s.cameras[0].marks[1].target.reset();
    EXPECT_TRUE(spun_cameras(s).empty());
    // In the staging notes it follows the rules before it.
    s.cameras = {notes_panning({{0, 0}, {1, 90}})};
    EXPECT_EQ(staging_notes(s), std::vector<std::string>{whip});
}

std::string empty_run(const std::string& id) {
    return id +
           " runs 24 m from t 0.0 to 4.8 with nothing within 3 m of its way: a tracking camera passes nothing, so the "
           "pace reads slow and the street empty. Line its way a metre or two off with what a camera goes by (stalls, "
           "a crowd at the edge, parked bikes, posts, signs, string lights overhead), or run it down a narrower street";
}

TEST(PrevizStagingNotes, ChasesThroughEmptySpace) {
    Scene s = notes_with_camera();
    s.set.push_back(notes_car("red", {0, 0}, {0, 25}, 5));
    EXPECT_TRUE(open_runs(s).empty()) << "one fast car alone is no chase";

    s.set.push_back(notes_car("blue", {2, 0}, {2, 25}, 5));
    EXPECT_EQ(open_runs(s), (std::vector<std::string>{empty_run("red"), empty_run("blue")}));

    // Pieces the street has no use for do not line it: a hill, water.
    s.set.push_back(notes_piece("hill", PieceKind::Hill, {1, 0, 12.5}, {2, 1, 2}));
    s.set.push_back(notes_piece("pond", PieceKind::Water, {1, 0, 12.5}, {2, 0.1, 2}));
    EXPECT_EQ(open_runs(s).size(), 2u);

    // A stall between the lanes at the middle splits each run into two short ones.
    s.set.push_back(notes_piece("stall", PieceKind::Stall, {1, 0, 12.5}, {1, 2, 1}));
    EXPECT_TRUE(open_runs(s).empty());

    // A runner on foot chasing the car counts; a rider without on or off
    // does not.
    Scene chase = notes_with_camera();
    chase.set.push_back(notes_car("red", {0, 0}, {0, 25}, 5));
    Actor runner = notes_actor("ana", {notes_mark(0, 2, 0), notes_mark(5, 2, 25, Gait::Run)});
    chase.actors.push_back(runner);
    const auto notes = open_runs(chase);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0], empty_run("red"));
    EXPECT_EQ(notes[1], empty_run("ana"));
    chase.actors[0].mount = ActorMount{.piece = "red"};
    EXPECT_TRUE(open_runs(chase).empty());
}

TEST(PrevizStagingNotes, FloatingPiecesGoThroughGroundingWithTheSlopes) {
    Scene s = notes_with_camera();
    s.set.push_back(notes_piece("chair", PieceKind::Chair, {0, 0.5, 0}, {0.45, 0.9, 0.45}));
    EXPECT_EQ(staging_notes(s), std::vector<std::string>{"chair floats 0.50 m above the floor (its top at 0.00 m): set "
                                                         "its position y to 0.00, or put what holds it under it"});
    s.set.push_back(notes_piece("ramp", PieceKind::Ramp, {0, 0, 0}, {3, 0.5, 3}));
    EXPECT_TRUE(staging_notes(s).empty()) << "a chair on a ramp is not judged";
}

TEST(PrevizStagingNotes, RulesComeInOrder) {
    Scene s;
    s.set.push_back(notes_car("cab", {0, 40}, {0, 41}, 10));
    s.set.push_back(notes_piece("chair", PieceKind::Chair, {9, 0.5, 9}, {0.45, 0.9, 0.45}));
    s.actors.push_back(notes_actor("ana", {notes_mark(0, 20, 0), notes_mark(4, 27, 0, Gait::Run)}));
    const auto notes = staging_notes(s);
    ASSERT_EQ(notes.size(), 4u);
    EXPECT_TRUE(notes[0].starts_with("cab is keyed"));
    EXPECT_EQ(notes[1], kNoCameras);
    EXPECT_TRUE(notes[2].starts_with("ana runs 7.0 m"));
    EXPECT_TRUE(notes[3].starts_with("chair floats"));
}

std::vector<json> notes_issues(const std::vector<std::string>& kinds) {
    std::vector<json> out;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        out.push_back(
            {{"kind", kinds[i]}, {"text", "S" + std::to_string(i + 1)}, {"detail", "d" + std::to_string(i + 1)}});
    }
    return out;
}

TEST(PrevizCutNotes, CollisionNotesByKindAndTheCountOfTheRest) {
    const std::string moved =
        ": move a mark, a route or the piece so they clear each other (a car's path round what is parked, a walk round "
        "a car or a person, people side by side apart)";
    auto issues = notes_issues(
        {"far-apart", "collision", "set-inside", "hemmed-in", "collision", "collision", "collision", "collision"});
    issues[4].erase("kind");  // counts as a collision
    const auto notes = collision_notes(issues);
    EXPECT_EQ(notes, (std::vector<std::string>{"d1", "d2" + moved,
                                               "d3: move one clear of the other (a chair at its table may tuck under "
                                               "it), unless the user asked for them so",
                                               "d4", "d5" + moved, "d6" + moved,
                                               "and 2 more pass through each other or sit apart"}));

    // Issues without a detail give no note but are counted.
    auto sparse =
        notes_issues({"collision", "collision", "collision", "collision", "collision", "collision", "collision"});
    sparse[0].erase("detail");
    const auto some = collision_notes(sparse);
    ASSERT_EQ(some.size(), 7u);
    EXPECT_EQ(some[0], "d2" + moved);
    EXPECT_EQ(some[6], "and 1 more pass through each other or sit apart");
    EXPECT_EQ(collision_notes(notes_issues({"collision", "collision"})).size(), 2u);
}

TEST(PrevizCutNotes, PaceNotesListTheCodesPastTheSixth) {
    const auto nine = notes_issues({"reads-slow", "whip-pan", "held-still", "reads-slow", "reads-slow", "reads-slow",
                                    "whip-pan", "held-still", "reads-slow"});
    const auto notes = pace_notes(nine);
    EXPECT_EQ(notes, (std::vector<std::string>{"d1", "d2", "d3", "d4", "d5", "d6",
                                               "and 3 more cuts read slow, whip or hold still: S7, S8, S9"}));
    EXPECT_EQ(pace_notes(std::span(nine).first(6)), (std::vector<std::string>{"d1", "d2", "d3", "d4", "d5", "d6"}));

    // Without a detail an issue is dropped before counting; without a text
    // it is left out of the list of codes.
    auto mixed = nine;
    mixed[0].erase("detail");
    mixed[8].erase("text");
    EXPECT_EQ(pace_notes(mixed).back(), "and 1 more cuts read slow, whip or hold still: S8");
}

Camera notes_framing(std::string id, std::string subject) {
    CameraMark mark;
    mark.frame = previz_scene::Framing{.subject = std::move(subject)};
    return notes_camera(std::move(id), {mark});
}

TEST(PrevizCoverage, ThinCoverageTable) {
    const auto note = [](std::size_t cameras, const std::string& who, std::size_t shots, const std::string& how) {
        return std::to_string(cameras) + " camera(s) cover " + who + " who play to each other; cutting them takes at " +
               "least " + std::to_string(shots) + ": " + how +
               ". Add them unless the user set the shots, or say why fewer";
    };
    const auto looking = [](std::string id, std::optional<std::string> at) {
        return notes_actor(std::move(id), {notes_mark(0, 0, 0, Gait::Stand, std::move(at))});
    };

    Scene one = notes_with_camera();
    one.actors = {looking("a", std::nullopt)};
    EXPECT_EQ(thin_coverage(one), note(1, "one person", 2, "a wider shot and a closer one"));
    one.cameras.push_back(notes_camera("B"));
    EXPECT_EQ(thin_coverage(one), std::nullopt);

    Scene pair = notes_with_camera();
    pair.actors = {looking("a", "b"), looking("b", "a")};
    EXPECT_EQ(thin_coverage(pair), note(1, "2 people", 3, "a master that holds both and one angle on each"));

    const std::string many = "a master, a shot per group that plays together and a close one on each";
    Scene three = notes_with_camera();
    three.actors = {looking("a", "b"), looking("b", std::nullopt), looking("c", "b")};
    EXPECT_EQ(thin_coverage(three), note(1, "3 people", 5, many));

    Scene pairs = notes_with_camera();
    pairs.actors = {looking("a", "b"), looking("b", std::nullopt), looking("c", "d"), looking("d", std::nullopt)};
    EXPECT_EQ(thin_coverage(pairs), note(1, "4 people", 7, many));

    // Cameras that frame only one pair leave the other pair uncounted.
    pairs.cameras = {notes_framing("A", "a")};
    EXPECT_EQ(thin_coverage(pairs), note(1, "2 people", 3, "a master that holds both and one angle on each"));

    Scene strangers = notes_with_camera();
    strangers.actors = {looking("a", std::nullopt), looking("b", "b")};
    EXPECT_EQ(thin_coverage(strangers), std::nullopt) << "looking at oneself links nobody";
    EXPECT_EQ(thin_coverage(Scene{}), std::nullopt);
}

// A scene folder holding scene.json and the placed pages of its cameras.
struct PlacedScene {
    test::ScratchDir dir{"previz-notes-placed"};
    Scene scene;
    fs::path folder() const { return dir.path() / "Scene"; }
    fs::path shots() const { return dir.path() / "Shots"; }
    std::string text;

    PlacedScene() {
        scene.id = "s";
        scene.name = "Scene";
        scene.fps = 24;
        scene.set.push_back(notes_piece("table", PieceKind::Table, {0, 0, 0}, {1.2, 0.75, 0.8}));
        for (const char* id : {"A", "B", "C"}) {
            scene.cameras.push_back(notes_camera(id, {{.t = 0, .position = Vec3{0, 1.6, 5}, .target = Vec3{0, 1, 0}}}));
        }
        fs::create_directories(folder());
        fs::create_directories(shots());
        text = *tavik::json::to_text(scene);
        std::ofstream(folder() / "scene.json", std::ios::binary) << text;
    }
    std::string page(const std::string& id) const { return *previz_shot::shot_html(text, id); }
    void place(const std::string& code, const std::string& page) const {
        std::ofstream(shots() / (code + ".html"), std::ios::binary) << page;
    }
};

TEST(PrevizPlacement, PlacedShotsDrawnFromAnOlderScene) {
    PlacedScene placed;
    const std::string a = placed.page("A");
    const auto script = a.find("\n<script>");
    ASSERT_NE(script, std::string::npos);
    placed.place("1A", a.substr(0, script) + "\n<script>/* another runtime build */");  // same drawing
    placed.place("1B", "<!doctype html><p>an older scene</p>");
    placed.place("1C", "<!doctype html><p>an older scene</p>");
    const std::vector<std::string> ids{"C", "B", "A", "nobody"};

    EXPECT_EQ(placed_out_of_date(placed.folder(), placed.shots(), placed.scene, ids),
              (std::vector<std::string>{"1B", "1C"}))
        << "in scene order; a change after the first script line is no change";
    EXPECT_EQ(placed_out_of_date(placed.folder(), placed.shots(), placed.scene, std::vector<std::string>{"A", "B"}),
              std::vector<std::string>{"1B"})
        << "a camera not in the placed list is never named";
    EXPECT_TRUE(placed_out_of_date(placed.folder(), placed.shots(), placed.scene, {}).empty());

    fs::remove(placed.shots() / "1B.html");
    EXPECT_EQ(placed_out_of_date(placed.folder(), placed.shots(), placed.scene, ids), std::vector<std::string>{"1C"})
        << "an unreadable placed page names nobody";
    fs::remove(placed.folder() / "scene.json");
    EXPECT_TRUE(placed_out_of_date(placed.folder(), placed.shots(), placed.scene, ids).empty());
}

// An auditor that answers `answer` and counts its calls, in place of the
// engine's for one test.
struct FakeAuditor {
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    explicit FakeAuditor(std::optional<std::string> answer) {
        html_composition_frames::set_auditor(std::make_shared<const html_composition_frames::AuditorHook>(
            [calls = calls, answer](const fs::path&, double seconds) -> std::optional<std::string> {
                if (seconds != 0.0) return std::nullopt;
                ++*calls;
                return answer;
            }));
    }
    ~FakeAuditor() { html_composition_frames::set_auditor(nullptr); }
};

TEST(PrevizScriptNotes, WritesThePlanPageOnceAndSortsTheAnswer) {
    PlacedScene placed;
    const fs::path page = placed.folder() / ".shots" / "plan.html";
    const std::vector<CameraCut> plan{{"A", 0, 2}, {"B", 2, 4}};
    const json answer = json::array({{{"kind", "jump-cut"}, {"text", "1A / 1B"}, {"detail", "cut"}},
                                     {{"kind", "collision"}, {"text", "x / y"}, {"detail", "hit"}},
                                     {{"kind", "reads-slow"}, {"text", "1B"}, {"detail", "slow"}},
                                     {{"kind", "something-else"}}});
    FakeAuditor auditor(answer.dump());

    EXPECT_TRUE(runtime::block_on(script_notes({}, placed.folder())).cut.empty());
    EXPECT_FALSE(fs::exists(page)) << "an empty plan writes no page";
    EXPECT_EQ(*auditor.calls, 0);

    const SplitIssues first = runtime::block_on(script_notes(plan, placed.folder()));
    ASSERT_TRUE(fs::exists(page));
    EXPECT_EQ(first.cut, std::vector<json>{answer[0]});
    EXPECT_EQ(first.staging, std::vector<json>{answer[1]});
    EXPECT_EQ(first.pace, std::vector<json>{answer[2]});
    EXPECT_EQ(*auditor.calls, 1);

    // Staged again with the same scene: the page is left as it is.
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(page, old_time);
    const SplitIssues again = runtime::block_on(script_notes(plan, placed.folder()));
    EXPECT_EQ(fs::last_write_time(page), old_time) << "unchanged text is not written again";
    EXPECT_EQ(again.staging, first.staging);

    // A changed page is written again.
    std::ofstream(page, std::ios::binary) << "stale";
    runtime::block_on(script_notes(plan, placed.folder()));
    EXPECT_EQ(*utils::read_text_file(page, previz_shot::kMaxPageBytes), *previz_shot::plan_html(placed.text, plan));
}

TEST(PrevizScriptNotes, AnythingButAnArrayGivesNoIssues) {
    PlacedScene placed;
    const std::vector<CameraCut> plan{{"A", 0, 2}};
    const auto empty = [](const SplitIssues& s) { return s.cut.empty() && s.staging.empty() && s.pace.empty(); };
    for (const std::optional<std::string>& answer :
         {std::optional<std::string>(R"({"kind":"collision","detail":"hit"})"), std::optional<std::string>("not json"),
          std::optional<std::string>()}) {
        FakeAuditor auditor(answer);
        EXPECT_TRUE(empty(runtime::block_on(script_notes(plan, placed.folder())))) << answer.value_or("none");
    }
    html_composition_frames::set_auditor(nullptr);
    EXPECT_TRUE(empty(runtime::block_on(script_notes(plan, placed.folder())))) << "no engine";

    FakeAuditor auditor(R"([{"kind":"collision","detail":"hit"}])");
    EXPECT_TRUE(empty(runtime::block_on(script_notes({{"nobody", 0, 2}}, placed.folder()))))
        << "a plan whose page cannot be built";
    fs::remove(placed.folder() / "scene.json");
    EXPECT_TRUE(empty(runtime::block_on(script_notes(plan, placed.folder())))) << "no scene file";
    EXPECT_EQ(*auditor.calls, 0);
}

}  // namespace
}  // namespace tavik::commands::agent_tools::tools_previz::checks
