// The cut check of a staged scene on the real HTML engine (headless
// Chromium), through the path staging takes: the plan page written into the
// scene's .shots folder and audited by the installed host's auditor, with
// its own time limit. A 40-element scene with a car driven through a wall
// must come back with that collision well inside the limit, and staging the
// same scene again must leave the page as it is.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/tools/tools_previz.hpp"
#include "agent/tools/tools_previz_notes.hpp"
#include "app/html_engine_host.hpp"
#include "runtime/runtime.hpp"
#include "support/fake_shell.hpp"
#include "support/scratch_dir.hpp"
#include "tavik-html-engine/engine.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::agent_tools::tools_previz {
namespace {

namespace fs = std::filesystem;
using previz_scene::Actor;
using previz_scene::ActorMark;
using previz_scene::CameraMark;
using previz_scene::PieceKind;
using previz_scene::PieceMark;
using previz_scene::SetPiece;

SetPiece engine_piece(std::string id, std::string name, PieceKind kind, previz_scene::Vec3 position,
                      previz_scene::Vec3 size) {
    SetPiece p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.kind = kind;
    p.position = position;
    p.size = size;
    return p;
}

// 40 elements: a back wall, a car driven through it, 28 tables and chairs
// in rows, 6 people walking and 4 cameras of `shot` seconds each.
Scene forty_elements(double shot) {
    Scene s;
    s.id = "street";
    s.name = "Street";
    s.fps = 24;
    s.set.push_back(engine_piece("wall", "Back wall", PieceKind::Box, {0, 0, -2.5}, {8, 2.6, 0.12}));
    SetPiece car = engine_piece("car", "Car", PieceKind::Car, {-5, 0, -2.5}, {1.8, 1.5, 4.5});
    car.rotation_y = 90;
    car.marks = std::vector<PieceMark>{{.t = 0, .position = {-5, 0, -2.5}, .size = car.size, .rotation_y = 90},
                                       {.t = 3, .position = {5, 0, -2.5}, .size = car.size, .rotation_y = 90}};
    s.set.push_back(car);
    for (int i = 0; i < 14; ++i) {
        const double x = -6.5 + i;
        const double z = 3 + 2.0 * (i % 2);
        s.set.push_back(engine_piece("table" + std::to_string(i), "Table " + std::to_string(i), PieceKind::Table,
                                     {x * 2, 0, z}, {1.2, 0.75, 0.8}));
        s.set.push_back(engine_piece("chair" + std::to_string(i), "Chair " + std::to_string(i), PieceKind::Chair,
                                     {x * 2, 0, z + 0.9}, {0.45, 0.9, 0.45}));
    }
    for (int i = 0; i < 6; ++i) {
        Actor a;
        a.id = "p" + std::to_string(i);
        a.name = "Person " + std::to_string(i);
        a.height = 1.7;
        ActorMark from;
        from.position.xz = {-5.0 + 2 * i, 1.0};
        ActorMark to = from;
        to.t = 4 * shot;
        to.position.xz = {-5.0 + 2 * i, 2.0};
        to.gait = previz_scene::Gait::Walk;
        a.marks = {from, to};
        s.actors.push_back(a);
    }
    for (int i = 0; i < 4; ++i) {
        Camera c;
        c.id = "c" + std::to_string(i);
        c.code = "1" + std::string(1, static_cast<char>('A' + i));
        c.in = i * shot;
        c.out = (i + 1) * shot;
        c.marks = {CameraMark{.t = i * shot,
                              .position = previz_scene::Vec3{-3.0 + 2 * i, 1.6, 9},
                              .target = previz_scene::Vec3{0, 1, 0},
                              .focal = 35.0}};
        s.cameras.push_back(c);
    }
    return s;
}

class PrevizScriptNotesOnTheEngine : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test::ScratchDir("previz-script-notes-engine");
        shell_ = &test::FakeShell::make();
        html_engine_host::install(*shell_, {.data_base = [] { return Result<fs::path>(dir_->path()); }});
    }
    // A running engine at exit aborts: it stops however the suite ends.
    static void TearDownTestSuite() {
        html_engine_host::shutdown(*shell_);
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(html_engine::is_initialized()); }

    static inline test::ScratchDir* dir_ = nullptr;
    static inline test::FakeShell* shell_ = nullptr;
};

TEST_F(PrevizScriptNotesOnTheEngine, AFortyElementPlanIsAuditedThroughTheHostOnceWritten) {
    const Scene scene = forty_elements(1);
    ASSERT_EQ(scene.set.size() + scene.actors.size() + scene.cameras.size(), 40u);
    const fs::path folder = dir_->path() / "Previz" / "Street";
    fs::create_directories(folder);
    std::ofstream(folder / "scene.json", std::ios::binary) << *json::to_text(scene);
    const std::vector<CameraCut> plan = scene_plan(scene);
    ASSERT_EQ(plan.size(), 4u);

    const auto started = std::chrono::steady_clock::now();
    const SplitIssues first = runtime::block_on(script_notes(plan, folder));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("script_notes of a 40-element plan through the host's auditor: %.2f s (limit 20 s)\n", seconds);
    RecordProperty("script_notes_seconds", std::to_string(seconds));

    const fs::path page = folder / ".shots" / "plan.html";
    ASSERT_TRUE(fs::exists(page));
    bool hit = false;
    for (const nlohmann::json& issue : first.staging) {
        hit = hit || (issue.value("kind", "") == "collision" && issue.value("text", "") == "car / wall");
    }
    EXPECT_TRUE(hit) << nlohmann::json(first.staging).dump();
    const auto notes = checks::collision_notes(first.staging);
    ASSERT_FALSE(notes.empty());
    EXPECT_TRUE(notes[0].starts_with("Car passes through Back wall")) << notes[0];

    // The second staging of the same scene finds the page unchanged.
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(page, old_time);
    const SplitIssues again = runtime::block_on(script_notes(plan, folder));
    EXPECT_EQ(fs::last_write_time(page), old_time);
    EXPECT_EQ(nlohmann::json(again.staging), nlohmann::json(first.staging));
}

// The audit plays the whole plan: a 40 s plan of the same scene still
// answers within the host's limit (the audit would come back empty past it).
TEST_F(PrevizScriptNotesOnTheEngine, AFortySecondPlanAnswersWithinTheLimit) {
    const Scene scene = forty_elements(10);
    const fs::path folder = dir_->path() / "Previz" / "Long street";
    fs::create_directories(folder);
    std::ofstream(folder / "scene.json", std::ios::binary) << *json::to_text(scene);
    const auto started = std::chrono::steady_clock::now();
    const SplitIssues issues = runtime::block_on(script_notes(scene_plan(scene), folder));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("script_notes of a 40-element, 40 s plan through the host's auditor: %.2f s (limit 20 s)\n", seconds);
    RecordProperty("script_notes_seconds", std::to_string(seconds));
    EXPECT_FALSE(issues.staging.empty()) << "the car still drives through the wall";
}

}  // namespace
}  // namespace tavik::commands::agent_tools::tools_previz
