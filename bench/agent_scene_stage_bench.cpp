// The agent's scene_stage of a 40-element scene (the call read strictly,
// the scene found, edit_scene's checked replacement and undo step, the
// canvas copy, the plan page built, written and audited by the installed
// host on the real HTML engine, and the notes) against the plain
// hash-conditioned replacement of the same scene.json plus one bare audit of
// its plan page through the same host, in the same run: the ratio is what
// staging adds to the write and the audit it cannot do without. Each staging
// moves the car's second mark back and forth, so every one writes a new
// scene and a new page. Before anything is timed, both sides must give the
// same scene bytes, the same page and the same audit issues.

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "agent/tools/tools_previz.hpp"
#include "agent/tools/tools_previz_notes.hpp"
#include "agent/tools/tools_previz_scene.hpp"
#include "app/html_engine_host.hpp"
#include "html_composition/frames.hpp"
#include "interleaved_ratios.hpp"
#include "media/text_file_replace.hpp"
#include "platform/app_handle.hpp"
#include "previz_scene/document_keeping.hpp"
#include "previz_shot/shot_page.hpp"
#include "runtime/runtime.hpp"
#include "state/app/app_state.hpp"
#include "tavik-html-engine/engine.hpp"
#include "types/project.hpp"
#include "utils/hash.hpp"
#include "utils/json/json.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavik;
namespace tp = tavik::commands::agent_tools::tools_previz;
using Json = nlohmann::json;
using previz_scene::Actor;
using previz_scene::ActorMark;
using previz_scene::Camera;
using previz_scene::CameraMark;
using previz_scene::PieceKind;
using previz_scene::PieceMark;
using previz_scene::Scene;
using previz_scene::SetPiece;

constexpr std::size_t kCar = 1;

class QuietApp : public platform::AppHandle {
public:
    bool emit_to(std::string_view, std::string_view, const Json&) override { return true; }
    void emit_all(std::string_view, const Json&) override {}
    void run_on_main(std::function<void()> work) override { work(); }
};

template <typename F>
auto off_main(F work) {
    return std::async(std::launch::async, std::move(work)).get();
}

SetPiece piece(std::string id, std::string name, PieceKind kind, previz_scene::Vec3 position, previz_scene::Vec3 size) {
    SetPiece p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.kind = kind;
    p.position = position;
    p.size = size;
    return p;
}

// 40 elements: a back wall, a car driven through it (its second mark at
// x = 5 + `shift`), 28 tables and chairs in rows, 6 people walking and 4
// one-second cameras.
Scene forty_elements(double shift) {
    Scene s;
    s.id = "street";
    s.name = "Street";
    s.fps = 24;
    s.set.push_back(piece("wall", "Back wall", PieceKind::Box, {0, 0, -2.5}, {8, 2.6, 0.12}));
    SetPiece car = piece("car", "Car", PieceKind::Car, {-5, 0, -2.5}, {1.8, 1.5, 4.5});
    car.rotation_y = 90;
    car.marks = std::vector<PieceMark>{{.t = 0, .position = {-5, 0, -2.5}, .size = car.size, .rotation_y = 90},
                                       {.t = 3, .position = {5 + shift, 0, -2.5}, .size = car.size, .rotation_y = 90}};
    s.set.push_back(car);
    for (int i = 0; i < 14; ++i) {
        const double x = -6.5 + i;
        const double z = 3 + 2.0 * (i % 2);
        s.set.push_back(piece("table" + std::to_string(i), "Table " + std::to_string(i), PieceKind::Table,
                              {x * 2, 0, z}, {1.2, 0.75, 0.8}));
        s.set.push_back(piece("chair" + std::to_string(i), "Chair " + std::to_string(i), PieceKind::Chair,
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
        to.t = 4;
        to.position.xz = {-5.0 + 2 * i, 2.0};
        to.gait = previz_scene::Gait::Walk;
        a.marks = {from, to};
        s.actors.push_back(a);
    }
    for (int i = 0; i < 4; ++i) {
        Camera c;
        c.id = "c" + std::to_string(i);
        c.code = "1" + std::string(1, static_cast<char>('A' + i));
        c.in = i;
        c.out = i + 1;
        c.marks = {CameraMark{.t = static_cast<double>(i),
                              .position = previz_scene::Vec3{-3.0 + 2 * i, 1.6, 9},
                              .target = previz_scene::Vec3{0, 1, 0},
                              .focal = 35.0}};
        s.cameras.push_back(c);
    }
    return s;
}

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Fixture {
    fs::path root;
    std::shared_ptr<state::app::AppState> window;
    QuietApp app;
    // The scene's file text, plan page and scene_stage call with the car's
    // mark at either place.
    std::string texts[2];
    std::string pages[2];
    std::string calls[2];
    // Where staging writes (the canvas copy, known after the first staging)
    // and the reference's own scene folder.
    fs::path staged_folder;
    fs::path reference_folder;
    // The first collision note of the bare audit, which every timed
    // staging must give.
    std::string collision;
    bool agreed = false;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

std::optional<std::string> build(Fixture& f, fs::path root) {
    f.root = std::move(root);
    fs::create_directories(f.root / ".tavik");
    const fs::path folder = f.root / "Previz" / "Street";
    fs::create_directories(folder);
    // Outside the project, so the scene has one folder of its name.
    f.reference_folder = f.root.parent_path() / "reference" / "Street";
    fs::create_directories(f.reference_folder / ".shots");
    types::ProjectState project;
    project.project_info.name = "Bench";
    project.project_info.file_path = (f.root / ".tavik" / "project.tavik").string();
    f.window = state::app::AppState::create(std::move(project), 10);
    for (int i = 0; i < 2; ++i) {
        const Scene scene = forty_elements(i * 0.5);
        auto text = previz_scene::document_keeping(scene, {});
        if (!text) return "the scene text: " + text.error().to_string();
        f.texts[i] = std::move(*text);
        auto page = previz_shot::plan_html(f.texts[i], tp::scene_plan(scene));
        if (!page) return "the plan page did not build";
        f.pages[i] = std::move(*page);
        auto car = json::to_value(scene.set[kCar], previz_scene::kSceneCompact);
        if (!car) return "the car did not serialise";
        f.calls[i] = Json{{"scene", "Street"}, {"set", Json::array({*car})}}.dump();
    }
    std::ofstream(folder / "scene.json", std::ios::binary) << f.texts[0];
    std::ofstream(f.reference_folder / "scene.json", std::ios::binary) << f.texts[0];
    return std::nullopt;
}

runtime::Task<commands::agent_tools::ToolOutcome> stage_call(Fixture& f, int which) {
    auto running = tp::execute("scene_stage", f.calls[which], &f.app, f.window, false);
    auto outcome = co_await std::move(running);
    co_return outcome;
}

// The reference's audit of the page it has just put in place, split as
// staging splits it; none when the audit failed.
std::optional<tp::SplitIssues> bare_audit(const fs::path& page) {
    auto answer = html_composition_frames::audit(page, 0.0);
    if (!answer) return std::nullopt;
    Json parsed = Json::parse(*answer, nullptr, false);
    if (!parsed.is_array()) return std::nullopt;
    const std::vector<Json> issues(parsed.begin(), parsed.end());
    return tp::split_script_issues(issues);
}

// One staging of each text and one reference round of each, compared: the
// staged scene file is the reference's text, its plan page the reference's
// page, and its cut notes and collision notes those of the bare audit,
// which must have found the car going through the wall.
std::optional<std::string> agree(Fixture& f) {
    for (int which : {1, 0}) {
        auto outcome = runtime::block_on(stage_call(f, which));
        if (outcome.is_error) return "scene_stage failed: " + outcome.result;
        const Json answer = Json::parse(outcome.result, nullptr, false);
        if (!answer.is_object() || !answer.contains("scene_dir")) return "scene_stage answered " + outcome.result;
        f.staged_folder = answer["scene_dir"].get<std::string>();
        if (file_text(f.staged_folder / "scene.json") != f.texts[which]) return "staging wrote another scene text";
        if (file_text(f.staged_folder / ".shots" / "plan.html") != f.pages[which]) {
            return "staging wrote another plan page";
        }

        const fs::path ref_file = f.reference_folder / "scene.json";
        auto replaced =
            commands::media::replace_text_file(ref_file, f.texts[which], utils::sha256_hex(file_text(ref_file)));
        if (!replaced) return "the reference replacement failed: " + replaced.error().to_string();
        std::ofstream(f.reference_folder / ".shots" / "plan.html", std::ios::binary) << f.pages[which];
        auto bare = bare_audit(f.reference_folder / ".shots" / "plan.html");
        if (!bare) return "the bare audit failed";
        if (file_text(ref_file) != f.texts[which]) return "the reference wrote another scene text";

        const Json cut = tp::with_script_notes(Json::object(), bare->cut)["script_notes"];
        if (answer.value("script_notes", Json()) != cut) {
            return "cut notes differ: staged " + answer.value("script_notes", Json()).dump() + ", bare " + cut.dump();
        }
        const std::vector<std::string> collisions = tp::checks::collision_notes(bare->staging);
        if (collisions.empty()) return "the bare audit found no collision: " + Json(bare->staging).dump();
        const Json notes = answer.value("staging_notes", Json::array());
        for (const std::string& note : collisions) {
            if (std::find(notes.begin(), notes.end(), Json(note)) == notes.end()) {
                return "staging lacks the audit's note \"" + note + "\": " + notes.dump();
            }
        }
        f.collision = Json(collisions.front()).dump();
        f.collision = f.collision.substr(1, f.collision.size() - 2);
        if (which == 0) {
            std::printf("staged %zu bytes; collision notes: %s; cut notes: %s\n", f.texts[0].size(),
                        Json(collisions).dump().c_str(), cut.dump().c_str());
        }
    }
    return std::nullopt;
}

void BM_SceneStage(benchmark::State& state) {
    Fixture& f = fixture();
    off_main([&] {
        if (!f.agreed) {
            state.SkipWithError("staging did not agree with the reference");
            return;
        }
        // Each staging moves the car away from where the last one left it.
        int next = file_text(f.staged_folder / "scene.json") == f.texts[0] ? 1 : 0;
        for (auto _ : state) {
            auto outcome = runtime::block_on(stage_call(f, next));
            // An audit that failed leaves the staging without its collision
            // note, which would time a staging that skipped the audit.
            if (outcome.is_error || outcome.result.find(f.collision) == std::string::npos) {
                state.SkipWithError(("scene_stage failed: " + outcome.result).c_str());
                break;
            }
            benchmark::DoNotOptimize(outcome.result.data());
            next = 1 - next;
        }
        if (file_text(f.staged_folder / "scene.json") != f.texts[1 - next]) {
            state.SkipWithError("staging wrote another scene text");
        }
    });
}
BENCHMARK(BM_SceneStage)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_ReplaceAndAudit(benchmark::State& state) {
    Fixture& f = fixture();
    off_main([&] {
        const fs::path file = f.reference_folder / "scene.json";
        const fs::path page = f.reference_folder / ".shots" / "plan.html";
        const std::string digests[2] = {utils::sha256_hex(f.texts[0]), utils::sha256_hex(f.texts[1])};
        int next = file_text(file) == f.texts[0] ? 1 : 0;
        for (auto _ : state) {
            auto replaced = commands::media::replace_text_file(file, f.texts[next], digests[1 - next]);
            if (!replaced) {
                state.SkipWithError(replaced.error().to_string().c_str());
                break;
            }
            // The page staging would have built, put in place untimed: the
            // reference is the replacement and the audit alone.
            state.PauseTiming();
            std::ofstream(page, std::ios::binary) << f.pages[next];
            state.ResumeTiming();
            auto audited = bare_audit(page);
            if (!audited || audited->staging.empty()) {
                state.SkipWithError("the bare audit failed");
                break;
            }
            benchmark::DoNotOptimize(audited->cut.size());
            next = 1 - next;
        }
        if (file_text(file) != f.texts[1 - next]) state.SkipWithError("the replacement wrote another text");
    });
}
BENCHMARK(BM_ReplaceAndAudit)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    std::string pattern = (fs::temp_directory_path() / "tavik-scene-stage-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const fs::path root(pattern);
    // The engine's profile and the prepared pages stay in the run's folder.
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);

    Fixture& f = fixture();
    html_engine_host::install(f.app, {.data_base = [root] { return Result<fs::path>(root / "data"); }});
    if (!html_engine::is_initialized()) {
        std::fprintf(stderr, "the HTML engine did not start\n");
        return 1;
    }
    if (auto why = build(f, root / "project")) {
        std::fprintf(stderr, "%s\n", why->c_str());
        html_engine_host::shutdown(f.app);
        return 1;
    }
    const std::optional<std::string> why = off_main([&] { return agree(f); });
    if (why) std::fprintf(stderr, "%s\n", why->c_str());
    f.agreed = !why;
    const int status = bench::run_with_interleaved_ratios(
        argc, argv,
        {{"BM_SceneStage", "BM_ReplaceAndAudit",
          "scene_stage of a 40-element scene / replace_text_file of its scene.json + one bare plan-page audit", 1.3}});
    html_engine_host::shutdown(f.app);
    f.window.reset();
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return f.agreed ? status : 1;
}
