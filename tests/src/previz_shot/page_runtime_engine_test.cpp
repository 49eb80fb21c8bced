// The previz page runtime in the real headless browser (WebGL2 through
// SwiftShader): readiness and its start failures, seeks that give the same
// pixels in any order, physics keyed until its start, and the audits'
// findings on fixture scenes. Screenshots of a fixture at three times are
// kept in previz-shot-artefacts/ beside the test program's working folder.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "html_composition/images.hpp"
#include "html_engine/host.hpp"
#include "previz_shot/page_runtime.hpp"
#include "previz_shot/shot_page.hpp"
#include "tavik-html-engine/composition.hpp"
#include "tavik-html-engine/engine.hpp"

namespace tavik::previz_shot {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kWait = std::chrono::seconds(60);
// The page size of a 36 × 24 mm sensor.
constexpr std::uint32_t kPageWidth = 1620;
constexpr std::uint32_t kPageHeight = 1080;

class PrevizRuntimeOnTheEngine : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = fs::temp_directory_path() / ("tavik-previz-runtime-" + std::to_string(::getpid()));
        fs::create_directories(root_);
        auto started = html_engine::initialize({.root_cache_path = root_ / "launch"});
        ASSERT_TRUE(started) << started.error().to_string();
    }
    static void TearDownTestSuite() {
        html_engine::shutdown();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    static std::string write_page(const std::string& name, const std::string& html) {
        const fs::path path = root_ / name;
        std::ofstream(path, std::ios::binary) << html;
        return html_engine::file_url(path);
    }
    static fs::path root_;
};
fs::path PrevizRuntimeOnTheEngine::root_;

// A small room: a wall, a table, a person at it and a crate keyed in the
// air that physics drops at 2 s. The camera looks at the table.
json room_scene() {
    return json::parse(R"({"version":1,"id":"room","name":"Room","fps":24,
      "set":[{"id":"wall","name":"Back wall","position":[0,0,-2.5],"size":[8,2.6,0.12],"rotationY":0,"shade":1},
             {"id":"table","name":"Table","kind":"table","position":[0,0,0],"size":[1.2,0.75,0.8],"rotationY":0,"shade":1},
             {"id":"lamp","name":"Lamp","kind":"lamp","position":[0.8,2.2,0],"size":[0.4,0.3,0.4],"rotationY":0,"shade":1},
             {"id":"crate","name":"Crate","position":[0.9,1.4,0.9],"size":[0.4,0.4,0.4],"rotationY":0,"shade":0.6,
              "color":"#c03020",
              "marks":[{"t":0,"position":[0.9,1.4,0.9],"size":[0.4,0.4,0.4],"rotationY":0}],
              "physics":{"start":2,"mass":5}}],
      "actors":[{"id":"ana","name":"Ana","height":1.7,"marks":[{"t":0,"position":[-0.4,0.9],"facing":180}]}],
      "cameras":[{"id":"c1","code":"1A","in":0,"out":4,"sensor":{"width":36,"height":24},
                  "marks":[{"t":0,"position":[0.5,1.5,5],"target":[0.3,0.9,0],"focal":35}]}],
      "camera_cuts":[]})");
}

std::string page_of(const json& scene, const std::string& camera) {
    auto page = shot_html(scene.dump(), camera);
    EXPECT_TRUE(page) << (page ? "" : page.error().to_string());
    return page ? *page : std::string{};
}

// What the page's readiness settles to: "ready" or the rejection's text.
std::string readiness(html_engine::Composition& composition) {
    auto answer = composition.evaluate(
        "window.__tavikReady.then(() => 'ready', (e) => String(e && e.message || e))", kWait);
    if (!answer) return "engine: " + answer.error().to_string();
    return json::parse(*answer).get<std::string>();
}

void keep_artefact(const html_engine::Frame& frame, const std::string& name) {
    const fs::path folder = fs::current_path() / "previz-shot-artefacts";
    std::error_code ec;
    fs::create_directories(folder, ec);
    auto png = html_composition_frames::fitted_png(frame.width, frame.height, frame.pixels, frame.width, frame.height);
    if (png) std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), png->size());
}

TEST_F(PrevizRuntimeOnTheEngine, TheScriptNamesItsSourceAndOpensWithTheNotices) {
    const std::string_view runtime = page_runtime();
    ASSERT_TRUE(runtime.starts_with("/* tavik previz shot runtime, source "));
    const auto end = runtime.find(" */\n");
    ASSERT_EQ(end, std::string_view("/* tavik previz shot runtime, source ").size() + 16);
    EXPECT_NE(runtime.find("three"), std::string_view::npos);
    EXPECT_NE(runtime.find("cannon-es"), std::string_view::npos);
    EXPECT_EQ(runtime.find("</script"), std::string_view::npos);
}

TEST_F(PrevizRuntimeOnTheEngine, ReadinessRejectsAMissingCameraOrWebGl2) {
    std::async(std::launch::async, [] {
        const std::string page = page_of(room_scene(), "c1");
        ASSERT_FALSE(page.empty());
        std::string unknown = page;
        const std::string attribute = " data-camera=\"c1\"";
        const auto at = unknown.find(attribute);
        ASSERT_NE(at, std::string::npos);
        unknown.replace(at, attribute.size(), " data-camera=\"X\"");
        std::string none = page;
        none.erase(at, attribute.size());
        // A browser without WebGL2: the page says so instead of drawing blank frames.
        std::string no_webgl = page;
        const auto body = no_webgl.find("<body>");
        ASSERT_NE(body, std::string::npos);
        no_webgl.insert(body + 6,
                        "<script>const real = HTMLCanvasElement.prototype.getContext;"
                        "HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {"
                        "return kind === 'webgl2' ? null : real.call(this, kind, ...rest); };</script>");
        const struct {
            std::string html;
            std::string expected;
        } cases[] = {
            {no_webgl, "previz shot: this browser gives no WebGL2 context, so the scene cannot be drawn"},
            {unknown, "previz shot: camera X is not in the scene"},
            {none, "previz shot: camera (none) is not in the scene"},
            {page, "ready"},
        };
        int n = 0;
        for (const auto& c : cases) {
            const std::string url = write_page("camera" + std::to_string(n++) + ".html", c.html);
            auto composition = html_engine::Composition::open(url, kPageWidth, kPageHeight);
            ASSERT_TRUE(composition) << composition.error().to_string();
            EXPECT_EQ(readiness(*composition), c.expected);
            if (c.expected == "ready") {
                // The runtime leaves only its three hooks on the window.
                auto left = composition->evaluate(
                    "[typeof window.__THREE__, typeof window.__tavikReady, typeof window.__timelines.main.seek,"
                    " typeof window.__tavikAudit]",
                    kWait);
                ASSERT_TRUE(left);
                EXPECT_EQ(*left, R"(["undefined","object","function","function"])");
            }
        }
    }).get();
}

TEST_F(PrevizRuntimeOnTheEngine, SeeksGiveTheSamePixelsInAnyOrderAndPhysicsStartsOnTime) {
    std::async(std::launch::async, [] {
        const std::string url = write_page("room.html", page_of(room_scene(), "c1"));
        auto composition = html_engine::Composition::open(url, kPageWidth, kPageHeight);
        ASSERT_TRUE(composition) << composition.error().to_string();
        ASSERT_EQ(readiness(*composition), "ready");
        auto first = composition->frame_at(1.0, kWait);
        ASSERT_TRUE(first) << first.error().to_string();
        auto again = composition->frame_at(1.0, kWait);
        ASSERT_TRUE(again);
        EXPECT_TRUE(first->pixels == again->pixels) << "the same time twice";
        auto fallen = composition->frame_at(3.5, kWait);
        ASSERT_TRUE(fallen);
        auto standing = composition->frame_at(1.5, kWait);
        ASSERT_TRUE(standing);
        auto back = composition->frame_at(1.0, kWait);
        ASSERT_TRUE(back);
        EXPECT_TRUE(first->pixels == back->pixels) << "seeking back to 1 s shows the crate keyed again";
        EXPECT_FALSE(first->pixels == fallen->pixels) << "after 2 s the crate falls";
        // The crate stands keyed until 2 s: 1 s and 1.5 s show it at rest, so
        // only the grain (24 changes a second) can tell them apart.
        std::size_t differing = 0;
        for (std::size_t i = 0; i < first->pixels.size(); ++i) {
            differing += std::abs(int(first->pixels[i]) - int(standing->pixels[i])) > 8 ? 1 : 0;
        }
        EXPECT_LT(differing, first->pixels.size() / 200);
        std::size_t moved = 0;
        for (std::size_t i = 0; i < first->pixels.size(); ++i) {
            moved += std::abs(int(first->pixels[i]) - int(fallen->pixels[i])) > 8 ? 1 : 0;
        }
        EXPECT_GT(moved, 1000u) << "the fallen crate shows";
        keep_artefact(*first, "room_1.0s.png");
        keep_artefact(*standing, "room_1.5s.png");
        keep_artefact(*fallen, "room_3.5s.png");
    }).get();
}

// The findings of `kind` in the engine's audit of a page at a time.
json findings_of(html_engine::Composition& composition, double time, const std::string& kind) {
    auto text = composition.audit_at(time, kWait);
    EXPECT_TRUE(text) << (text ? "" : text.error().to_string());
    json out = json::array();
    if (!text) return out;
    const json all = json::parse(*text);
    for (const auto& f : all) {
        if (f.value("kind", "") == kind) out.push_back(f);
    }
    return out;
}

TEST_F(PrevizRuntimeOnTheEngine, TheFrameAuditReportsEachOfItsFindingKinds) {
    std::async(std::launch::async, [] {
        // Lit by one weak point light far from Ana, the camera aiming at her.
        json dark = room_scene();
        dark["lights"] = json::parse(R"([{"id":"l1","name":"Bulb","kind":"point","position":[6,2,6],"target":[0,0,0],
                                           "color":"#ffffff","intensity":2}])");
        dark["cameras"][0]["marks"][0]["aim"] = "ana";
        dark["actors"][0]["appearance"] = json::parse(R"({"top":"#141414","bottom":"#141414","skin":"#141414"})");
        json bright = dark;
        bright["actors"][0].erase("appearance");
        bright["lights"] = json::parse(R"([{"id":"sun","name":"Sun","kind":"directional","position":[3,6,4],
                                             "target":[0,0,0],"color":"#ffffff","intensity":2000}])");
        // Nobody framed: the camera looks away from Ana.
        json away = room_scene();
        away["cameras"][0]["marks"][0]["position"] = json::array({0, 1.6, -1});
        away["cameras"][0]["marks"][0]["target"] = json::array({0, 1.6, -2});
        // A screen stands between the lens and Ana.
        json hidden = room_scene();
        hidden["cameras"][0]["marks"][0]["aim"] = "ana";
        hidden["set"].push_back(json::parse(R"({"id":"screen","name":"Screen","position":[0.05,0,3],
                                                  "size":[1.2,2.4,0.1],"rotationY":0,"shade":1})"));
        json aimed = room_scene();
        aimed["cameras"][0]["marks"][0]["aim"] = "ana";
        json chairs = room_scene();
        for (const char* at : {R"({"id":"ch1","name":"Chair 1","kind":"chair","position":[-0.3,0,-0.7],"size":[0.45,0.9,0.45],"rotationY":0,"shade":1})",
                               R"({"id":"ch2","name":"Chair 2","kind":"chair","position":[0.3,0,-0.7],"size":[0.45,0.9,0.45],"rotationY":0,"shade":1})"}) {
            chairs["set"].push_back(json::parse(at));
        }
        json boxed = room_scene();
        boxed["set"].push_back(json::parse(R"({"id":"bin","name":"Bin","position":[0,0,0],"size":[0.5,0.5,0.5],"rotationY":0,"shade":1})"));
        json walkout = room_scene();
        walkout["actors"][0]["marks"].push_back(json::parse(R"({"t":1.5,"position":[3.5,1.5],"gait":"run"})"));
        walkout["cameras"][0]["marks"][0] =
            json::parse(R"({"t":0,"frame":{"subject":"ana","size":"close-up"},"move":"locked"})");
        json framed = room_scene();
        framed["cameras"][0]["marks"][0] = json::parse(R"({"t":0,"frame":{"subject":"ana","size":"close-up"}})");
        // Facing the back wall 1.3 m away: a medium shot's plain placement
        // would stand behind the wall; the solver keeps the lens in the room.
        json walled = framed;
        walled["actors"][0]["marks"][0] = json::parse(R"({"t":0,"position":[-0.4,-1.2],"facing":180})");
        walled["cameras"][0]["marks"][0] = json::parse(R"({"t":0,"frame":{"subject":"ana","size":"medium"}})");
        const struct {
            const char* what;
            json scene;
            const char* kind;
            std::size_t count;
        } cases[] = {
            {"a screen in front of her", hidden, "subject-hidden", 1},
            {"framed facing the wall, the lens stays in the room", walled, "subject-hidden", 0},
            {"framed facing the wall, her head is in frame", walled, "subject-on-edge", 0},
            {"aimed at her before the bare wall", aimed, "bare-background", 1},
            {"two empty chairs at the table", chairs, "empty-place", 1},
            {"a bin standing inside the table, each reported once", boxed, "overlapping-pieces", 2},
            {"a framed close-up keeps her head in from the edges", framed, "subject-on-edge", 0},
            {"a locked close-up she runs out of", walkout, "subject-on-edge", 1},
            {"dressed dark under a weak bulb far away", dark, "subject-in-dark", 1},
            {"a key light of 2000 lux", bright, "subject-in-dark", 0},
            {"the camera turned away", away, "nobody-in-frame", 1},
            {"the room as set", room_scene(), "nobody-in-frame", 0},
        };
        int n = 0;
        for (const auto& c : cases) {
            const std::string url = write_page("frame" + std::to_string(n++) + ".html", page_of(c.scene, "c1"));
            auto composition = html_engine::Composition::open(url, kPageWidth, kPageHeight);
            ASSERT_TRUE(composition) << composition.error().to_string();
            ASSERT_EQ(readiness(*composition), "ready") << c.what;
            const json found = findings_of(*composition, 2.0, c.kind);
            EXPECT_EQ(found.size(), c.count) << c.what << ": " << found.dump();
            if (std::string(c.kind) == "subject-in-dark" && found.size() == 1) {
                EXPECT_EQ(found[0]["text"], "ana");
                EXPECT_TRUE(found[0]["detail"].get<std::string>().starts_with("they read as a dark shape: their pixels average 0."))
                    << found.dump();
            }
        }
    }).get();
}

TEST_F(PrevizRuntimeOnTheEngine, APlanPageReportsTheSceneAuditAndReusesIt) {
    std::async(std::launch::async, [] {
        json scene = room_scene();
        scene["set"].push_back(json::parse(R"({"id":"car","name":"Car","kind":"car","position":[-5,0,-2.5],
          "size":[1.8,1.5,4.5],"rotationY":90,"shade":1,
          "marks":[{"t":0,"position":[-5,0,-2.5],"size":[1.8,1.5,4.5],"rotationY":90},
                   {"t":3,"position":[5,0,-2.5],"size":[1.8,1.5,4.5],"rotationY":90}]})"));
        const std::vector<previz_cuts::CameraCut> cuts{{"c1", 0, 2}, {"c1", 2, 4}};
        auto page = plan_html(scene.dump(), cuts);
        ASSERT_TRUE(page) << page.error().to_string();
        auto composition = html_engine::Composition::open(write_page("plan.html", *page), kPageWidth, kPageHeight);
        ASSERT_TRUE(composition) << composition.error().to_string();
        ASSERT_EQ(readiness(*composition), "ready");
        const json first = findings_of(*composition, 0.5, "collision");
        ASSERT_EQ(first.size(), 1u) << first.dump();
        EXPECT_EQ(first[0]["text"], "car / wall");
        EXPECT_TRUE(first[0]["detail"].get<std::string>().starts_with("Car passes through Back wall from t "));
        EXPECT_EQ(findings_of(*composition, 1.0, "collision"), first);
    }).get();
}


// Two people facing each other filmed from both sides of the line between
// them, from 20 degrees round, and by a camera that whips across them; two
// people seated 2 m apart far off, and a chair standing inside a table.
json staging_scene() {
    return json::parse(R"({"version":1,"id":"talk","name":"Talk","fps":24,
      "set":[{"id":"far-table","name":"Far table","kind":"table","position":[20,0,6],"size":[1.2,0.75,0.8],"rotationY":0,"shade":1},
             {"id":"far-chair","name":"Far chair","kind":"chair","position":[20,0,6.425],"size":[0.45,0.9,0.45],"rotationY":180,"shade":1}],
      "actors":[{"id":"a","name":"Ana","height":1.7,"marks":[{"t":0,"position":[-0.6,0],"facing":90,"look":"b"}]},
                {"id":"b","name":"Bo","height":1.8,"marks":[{"t":0,"position":[0.6,0],"facing":-90,"look":"a"}]},
                {"id":"c","name":"Cy","height":1.7,"marks":[{"t":0,"position":[30,0],"facing":90,"pose":"sit","look":"d"}]},
                {"id":"d","name":"Di","height":1.7,"marks":[{"t":0,"position":[32,0],"facing":-90,"pose":"sit","look":"c"}]}],
      "cameras":[{"id":"c1","code":"1A","in":0,"out":4,"sensor":{"width":36,"height":24},
                  "marks":[{"t":0,"position":[0,1.6,4],"target":[0,1.5,0],"focal":35}]},
                 {"id":"c2","code":"1B","in":0,"out":4,"sensor":{"width":36,"height":24},
                  "marks":[{"t":0,"position":[0,1.6,-4],"target":[0,1.5,0],"focal":35}]},
                 {"id":"c3","code":"1C","in":0,"out":4,"sensor":{"width":36,"height":24},
                  "marks":[{"t":0,"position":[1.368,1.6,3.759],"target":[0,1.5,0],"focal":35}]},
                 {"id":"c4","code":"1D","in":0,"out":5,"sensor":{"width":36,"height":24},
                  "marks":[{"t":0,"position":[0,1.6,4],"target":[-5,1.5,0],"focal":35},
                           {"t":0.5,"position":[0,1.6,4],"target":[5,1.5,0],"focal":35}]}],
      "camera_cuts":[]})");
}

TEST_F(PrevizRuntimeOnTheEngine, APlanPageFindsLineCrossingsJumpsWhipsAndSeating) {
    std::async(std::launch::async, [] {
        const std::vector<previz_cuts::CameraCut> cuts{{"c1", 0, 1}, {"c2", 1, 2}, {"c1", 2, 3}, {"c3", 3, 4},
                                                   {"c4", 4, 5}};
        auto page = plan_html(staging_scene().dump(), cuts);
        ASSERT_TRUE(page) << page.error().to_string();
        auto composition = html_engine::Composition::open(write_page("talk.html", *page), kPageWidth, kPageHeight);
        ASSERT_TRUE(composition) << composition.error().to_string();
        ASSERT_EQ(readiness(*composition), "ready");
        const json crossings = findings_of(*composition, 0.5, "axis-crossing");
        ASSERT_EQ(crossings.size(), 2u) << crossings.dump();
        EXPECT_EQ(crossings[0]["text"], "1A -> 1B");
        EXPECT_EQ(crossings[0]["detail"],
                  "the cut crosses the 180-degree line between Ana and Bo: they swap sides of the frame");
        EXPECT_EQ(crossings[1]["text"], "1B -> 1A");
        const json jumps = findings_of(*composition, 0.5, "jump-cut");
        ASSERT_EQ(jumps.size(), 1u) << jumps.dump();
        EXPECT_EQ(jumps[0]["text"], "1A -> 1C");
        const json whips = findings_of(*composition, 0.5, "whip-pan");
        ASSERT_EQ(whips.size(), 1u) << whips.dump();
        EXPECT_EQ(whips[0]["text"], "1D");
        const json apart = findings_of(*composition, 0.5, "far-apart");
        ASSERT_EQ(apart.size(), 1u) << apart.dump();
        EXPECT_EQ(apart[0]["text"], "c / d");
        const json inside = findings_of(*composition, 0.5, "set-inside");
        ASSERT_EQ(inside.size(), 1u) << inside.dump();
        EXPECT_EQ(inside[0]["detail"], "Far chair (far-chair) stands 0.20 m inside Far table (far-table) the whole scene");
    }).get();
}


TEST_F(PrevizRuntimeOnTheEngine, ACutReversingAWalkersScreenDirectionIsReported) {
    std::async(std::launch::async, [] {
        const json scene = json::parse(R"({"version":1,"id":"walk","name":"Walk","fps":24,"set":[],
          "actors":[{"id":"cy","name":"Cy","height":1.7,
                     "marks":[{"t":0,"position":[-3,0],"facing":90},{"t":4,"position":[3,0],"facing":90,"gait":"walk"}]}],
          "cameras":[{"id":"c1","code":"2A","in":0,"out":4,"sensor":{"width":36,"height":24},
                      "marks":[{"t":0,"position":[0,1.6,6],"target":[0,1,0],"focal":24}]},
                     {"id":"c2","code":"2B","in":0,"out":4,"sensor":{"width":36,"height":24},
                      "marks":[{"t":0,"position":[0,1.6,-6],"target":[0,1,0],"focal":24}]}],
          "camera_cuts":[]})");
        const std::vector<previz_cuts::CameraCut> cuts{{"c1", 0, 2}, {"c2", 2, 4}};
        auto page = plan_html(scene.dump(), cuts);
        ASSERT_TRUE(page) << page.error().to_string();
        auto composition = html_engine::Composition::open(write_page("walk.html", *page), kPageWidth, kPageHeight);
        ASSERT_TRUE(composition) << composition.error().to_string();
        ASSERT_EQ(readiness(*composition), "ready");
        const json reversed = findings_of(*composition, 0.5, "screen-direction");
        ASSERT_EQ(reversed.size(), 1u) << reversed.dump();
        EXPECT_EQ(reversed[0]["detail"],
                  "Cy travels toward the frame's right in 2A and toward its left in 2B: the cut reverses the screen direction");
    }).get();
}

TEST_F(PrevizRuntimeOnTheEngine, SomeoneEnteringThroughADoorIsHiddenUntilTheirMark) {
    std::async(std::launch::async, [] {
        json empty = room_scene();
        empty["set"].push_back(json::parse(R"({"id":"door","name":"Door","kind":"door","position":[-2,0,-2.5],
                                                 "size":[0.9,2.1,0.1],"rotationY":0,"shade":1})"));
        empty["actors"] = json::array();
        json entering = empty;
        entering["actors"].push_back(json::parse(R"({"id":"bo","name":"Bo","height":1.8,
          "marks":[{"t":2,"position":[-2,-1],"facing":0,"enter":"door"}]})"));
        auto frames_of = [](const std::string& name, const json& scene) {
            auto composition =
                html_engine::Composition::open(write_page(name, page_of(scene, "c1")), kPageWidth, kPageHeight);
            EXPECT_TRUE(composition) << composition.error().to_string();
            std::vector<std::vector<std::uint8_t>> out;
            if (!composition || readiness(*composition) != "ready") return out;
            for (double t : {1.0, 3.5}) {
                auto frame = composition->frame_at(t, kWait);
                EXPECT_TRUE(frame) << frame.error().to_string();
                if (frame) out.push_back(std::move(frame->pixels));
            }
            return out;
        };
        const auto without = frames_of("door_empty.html", empty);
        const auto with = frames_of("door_bo.html", entering);
        ASSERT_EQ(without.size(), 2u);
        ASSERT_EQ(with.size(), 2u);
        EXPECT_TRUE(without[0] == with[0]) << "before his mark he is beyond the door, out of sight";
        EXPECT_FALSE(without[1] == with[1]) << "after it he has walked in";
    }).get();
}


TEST_F(PrevizRuntimeOnTheEngine, AFarCarReadsSlowAndAnEmptyShotHoldsStill) {
    std::async(std::launch::async, [] {
        const json scene = json::parse(R"({"version":1,"id":"road","name":"Road","fps":24,
          "set":[{"id":"car","name":"Car","kind":"car","position":[-40,0,-30],"size":[1.8,1.5,4.5],"rotationY":90,"shade":1,
                  "marks":[{"t":0,"position":[-40,0,-30],"size":[1.8,1.5,4.5],"rotationY":90,"curve":[0,0,1,1]},
                           {"t":4,"position":[40,0,-30],"size":[1.8,1.5,4.5],"rotationY":90}]}],
          "actors":[],
          "cameras":[{"id":"c1","code":"3A","in":0,"out":4,"sensor":{"width":36,"height":24},
                      "marks":[{"t":0,"position":[0,1.6,0],"target":[0,1.2,-30],"focal":24}]},
                     {"id":"c2","code":"3B","in":0,"out":2,"sensor":{"width":36,"height":24},
                      "marks":[{"t":0,"position":[0,1.6,0],"target":[0,0.5,10],"focal":24}]}],
          "camera_cuts":[]})");
        const std::vector<previz_cuts::CameraCut> cuts{{"c1", 0, 4}, {"c2", 4, 6}};
        auto page = plan_html(scene.dump(), cuts);
        ASSERT_TRUE(page) << page.error().to_string();
        auto composition = html_engine::Composition::open(write_page("road.html", *page), kPageWidth, kPageHeight);
        ASSERT_TRUE(composition) << composition.error().to_string();
        ASSERT_EQ(readiness(*composition), "ready");
        const json slow = findings_of(*composition, 0.5, "reads-slow");
        ASSERT_EQ(slow.size(), 1u) << slow.dump();
        EXPECT_EQ(slow[0]["text"], "3A");
        EXPECT_TRUE(slow[0]["detail"].get<std::string>().starts_with("3A plays action at 72 km/h but its picture moves 0."))
            << slow.dump();
        const json still = findings_of(*composition, 0.5, "held-still");
        ASSERT_EQ(still.size(), 1u) << still.dump();
        EXPECT_EQ(still[0]["text"], "3B");
        EXPECT_TRUE(still[0]["detail"].get<std::string>().starts_with("3B holds still for 2.0 s: its picture moves 0.00"))
            << still.dump();
    }).get();
}


// How many bytes of two frames differ by more than the grain.
std::size_t differing_bytes(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) n += std::abs(int(a[i]) - int(b[i])) > 8 ? 1 : 0;
    return n;
}

TEST_F(PrevizRuntimeOnTheEngine, ASeatedPersonStandsBackFromTheTableAndWalksOff) {
    std::async(std::launch::async, [] {
        // Bo sits at a chair tucked at the table, stands up back from it
        // (the chair drawn back) and walks off; Ana walks past.
        json scene = room_scene();
        scene["set"].push_back(json::parse(R"({"id":"seat","name":"Seat","kind":"chair","position":[0,0,0.55],
          "size":[0.45,0.9,0.45],"rotationY":180,"shade":1})"));
        scene["actors"].push_back(json::parse(R"({"id":"bo","name":"Bo","height":1.8,
          "marks":[{"t":0,"position":[0,0.6],"facing":180,"pose":"sit"},{"t":5,"position":[2,2.5],"facing":90}]})"));
        scene["actors"][0]["marks"] = json::parse(R"([{"t":0,"position":[-2.5,1.8],"facing":90},
          {"t":4,"position":[2.5,1.8],"facing":90,"gait":"walk"}])");
        const std::string url = write_page("people.html", page_of(scene, "c1"));
        auto composition = html_engine::Composition::open(url, kPageWidth, kPageHeight);
        ASSERT_TRUE(composition) << composition.error().to_string();
        ASSERT_EQ(readiness(*composition), "ready");
        std::vector<std::vector<std::uint8_t>> frames;
        for (double t : {0.5, 1.0, 2.4, 3.2, 4.5}) {
            auto frame = composition->frame_at(t, kWait);
            ASSERT_TRUE(frame) << frame.error().to_string();
            keep_artefact(*frame, "people_" + std::to_string(int(t * 10)) + ".png");
            frames.push_back(std::move(frame->pixels));
        }
        // Seated and breathing between 0.5 s and 1 s, Ana's walk aside:
        // far less changes than when Bo has stood up and walked off.
        EXPECT_GT(differing_bytes(frames[1], frames[4]), 4 * differing_bytes(frames[0], frames[1]));
        EXPECT_GT(differing_bytes(frames[2], frames[3]), 1000u) << "standing up moves him and his chair";
        EXPECT_TRUE(findings_of(*composition, 1.0, "subject-hidden").empty());
    }).get();
}

TEST_F(PrevizRuntimeOnTheEngine, AMountedPersonGetsInRidesAndWalksOffLate) {
    std::async(std::launch::async, [] {
        // Ana gets into a parked car at 1 s and out by 8 s; her next mark
        // is 13 m off at 9 s, so she and it play late. The car then drives
        // over a ramp and flies off its end.
        const json scene = json::parse(R"({"version":1,"id":"lot","name":"Lot","fps":24,
          "set":[{"id":"car","name":"Car","kind":"car","position":[0,0,0],"size":[1.8,1.5,4.5],"rotationY":0,"shade":1,
                  "marks":[{"t":0,"position":[0,0,0],"size":[1.8,1.5,4.5],"rotationY":0},
                           {"t":9,"position":[0,0,0],"size":[1.8,1.5,4.5],"rotationY":0},
                           {"t":12,"position":[0,0,30],"size":[1.8,1.5,4.5],"rotationY":0}]},
                 {"id":"ramp","name":"Ramp","kind":"ramp","position":[0,0,9],"size":[3,0.8,4],"rotationY":0,"shade":1}],
          "actors":[{"id":"ana","name":"Ana","height":1.7,"mount":{"piece":"car","on":1,"off":8},
                     "marks":[{"t":0,"position":[3,-3],"facing":0},{"t":9,"position":[3,10]}]}],
          "cameras":[{"id":"c1","code":"1A","in":0,"out":12,"sensor":{"width":36,"height":24},
                      "marks":[{"t":0,"position":[7,2.2,-5],"target":[0,0.9,1],"focal":24}]}],
          "camera_cuts":[]})");
        const std::vector<previz_cuts::CameraCut> cuts{{"c1", 0, 12}};
        auto page = plan_html(scene.dump(), cuts);
        ASSERT_TRUE(page) << page.error().to_string();
        auto composition = html_engine::Composition::open(write_page("lot.html", *page), kPageWidth, kPageHeight);
        ASSERT_TRUE(composition) << composition.error().to_string();
        ASSERT_EQ(readiness(*composition), "ready");
        const json late = findings_of(*composition, 0.5, "boarding");
        ASSERT_EQ(late.size(), 1u) << late.dump();
        EXPECT_EQ(late[0]["text"], "ana / car");
        EXPECT_TRUE(late[0]["detail"].get<std::string>().starts_with(
            "Ana is out of Car at t 8.00 s and walking off reaches the mark at t 9.00 s only at t "))
            << late.dump();
        // The door swings open for her and shuts once she is in.
        std::vector<std::vector<std::uint8_t>> frames;
        for (double t : {0.9, 1.5, 2.8, 6.0, 10.6}) {
            auto frame = composition->frame_at(t, kWait);
            ASSERT_TRUE(frame) << frame.error().to_string();
            keep_artefact(*frame, "boarding_" + std::to_string(int(t * 10)) + ".png");
            frames.push_back(std::move(frame->pixels));
        }
        EXPECT_GT(differing_bytes(frames[0], frames[1]), 1000u) << "the door opens";
        EXPECT_GT(differing_bytes(frames[2], frames[3]), 1000u) << "she sits in and the door shuts";
    }).get();
}

TEST_F(PrevizRuntimeOnTheEngine, AKeyedCarKnocksACrateButATuckedChairStaysPut) {
    std::async(std::launch::async, [] {
        // A car passes at 20 m/s through a crate; beside its path a chair
        // stands tucked into a table, overlapping it, and is left alone.
        const json scene = json::parse(R"({"version":1,"id":"yard","name":"Yard","fps":24,
          "set":[{"id":"car","name":"Car","kind":"car","position":[-30,0,3],"size":[1.8,1.5,4.5],"rotationY":90,"shade":1,
                  "marks":[{"t":1,"position":[-30,0,3],"size":[1.8,1.5,4.5],"rotationY":90,"curve":[0,0,1,1]},
                           {"t":4,"position":[30,0,3],"size":[1.8,1.5,4.5],"rotationY":90}]},
                 {"id":"crate","name":"Crate","position":[0,0,3],"size":[0.5,0.5,0.5],"rotationY":0,"shade":0.6,"color":"#c03020"},
                 {"id":"table","name":"Table","kind":"table","position":[6,0,1.1],"size":[1.2,0.75,0.8],"rotationY":0,"shade":1},
                 {"id":"tucked","name":"Tucked","kind":"chair","position":[6.3,0,1.5],"size":[0.45,0.9,0.45],"rotationY":180,"shade":1}],
          "actors":[],
          "cameras":[{"id":"c1","code":"1A","in":0,"out":5,"sensor":{"width":36,"height":24},
                      "marks":[{"t":0,"position":[0,2.5,-3],"target":[0,0.3,3],"focal":35}]},
                     {"id":"c2","code":"1B","in":0,"out":5,"sensor":{"width":36,"height":24},
                      "marks":[{"t":0,"position":[6.3,1.6,-2.5],"target":[6.3,0.5,1.5],"focal":50}]}],
          "camera_cuts":[]})");
        auto frames_of = [&](const std::string& camera) {
            auto composition =
                html_engine::Composition::open(write_page("yard_" + camera + ".html", page_of(scene, camera)), kPageWidth, kPageHeight);
            EXPECT_TRUE(composition) << composition.error().to_string();
            std::vector<std::vector<std::uint8_t>> out;
            if (!composition || readiness(*composition) != "ready") return out;
            for (double t : {0.5, 4.8}) {
                auto frame = composition->frame_at(t, kWait);
                EXPECT_TRUE(frame) << frame.error().to_string();
                if (!frame) continue;
                keep_artefact(*frame, "knock_" + camera + "_" + std::to_string(int(t * 10)) + ".png");
                out.push_back(std::move(frame->pixels));
            }
            return out;
        };
        const auto crate = frames_of("c1");
        const auto chair = frames_of("c2");
        ASSERT_EQ(crate.size(), 2u);
        ASSERT_EQ(chair.size(), 2u);
        EXPECT_GT(differing_bytes(crate[0], crate[1]), 20000u) << "the crate is knocked away";
        EXPECT_LT(differing_bytes(chair[0], chair[1]), chair[0].size() / 200) << "the tucked chair is not thrown out";
    }).get();
}

}  // namespace
}  // namespace tavik::previz_shot
