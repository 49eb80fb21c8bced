// Canvas looks: the plain-file-stem rule, where result files and clips are
// looked for, composite outcomes (a PNG outside the cache or reached
// through a link refused), overlay lines, reference pictures, and which
// canvas item a look_at_image call names.

#include "agent/tools/look_canvas.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"

namespace tavik::commands::agent_tools::look_canvas {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class LookCanvas : public ::testing::Test {
protected:
    fs::path media() const { return root() / ".tavik" / "ai-studio" / "media"; }
    fs::path root() const { return dir_.path(); }
    fs::path touch(const fs::path& file) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "x";
        return file;
    }
    void space_graph(const json& document) {
        fs::create_directories(root() / ".tavik" / "ai-studio");
        std::ofstream(root() / ".tavik" / "ai-studio" / "space-graph.json") << document.dump();
    }
    static json composite_doc(const json& render) {
        return {{"pages",
                 json::array({{{"graph",
                                {{"nodes", json::array({{{"id", "comp-1"}, {"kind", "overlay-composite"}, {"data", {{"render", render}}}}})},
                                 {"edges", json::array()}}}}})}};
    }
    test::ScratchDir dir_{"look-canvas"};
};

TEST(PlainFileStem, Rules) {
    for (const char* good : {"abc", "result-1.v2", "layer-composite", "a b"}) EXPECT_TRUE(is_plain_file_stem(good)) << good;
    for (const char* bad : {"", ".hidden", "a/b", "a\\b", "c:d", "..", "."}) EXPECT_FALSE(is_plain_file_stem(bad)) << bad;
    EXPECT_FALSE(is_plain_file_stem(std::string_view("a\0b", 3)));
}

TEST_F(LookCanvas, FindsResultsFramesSourcesAndClipsInOrder) {
    EXPECT_FALSE(canvas_result_file(root(), "r1"));
    touch(media() / "frames" / "r1.png");
    EXPECT_EQ(canvas_result_file(root(), "r1"), media() / "frames" / "r1.png");
    touch(media() / "results" / "r1.webm");
    EXPECT_EQ(canvas_result_file(root(), "r1"), media() / "results" / "r1.webm");
    touch(media() / "results" / "r1.jpg");
    EXPECT_EQ(canvas_result_file(root(), "r1"), media() / "results" / "r1.jpg");
    touch(media() / "sources" / "layer-composite-7.png");
    touch(media() / "sources" / "layer-composite.png");
    EXPECT_TRUE(canvas_result_file(root(), "layer-composite-7"));
    EXPECT_FALSE(canvas_result_file(root(), "layer-composite"));
    EXPECT_FALSE(canvas_result_file(root(), "../media/results/r1"));

    EXPECT_EQ(ai_studio_result_file(root(), "r1", {"wav", "jpg"}), media() / "results" / "r1.jpg");
    EXPECT_FALSE(ai_studio_result_file(root(), "r1", {"mp3"}));

    // clip-abc.mp4: results first, then clips; abc: abc.mp4 then clip-abc.mp4.
    touch(media() / "clips" / "clip-abc.mp4");
    auto clip = canvas_video_file(root(), "clip-abc.mp4");
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->first, media() / "clips" / "clip-abc.mp4");
    EXPECT_EQ(origin_label(clip->second), "user_imported");
    EXPECT_EQ(canvas_video_file(root(), "abc")->first, media() / "clips" / "clip-abc.mp4");
    touch(media() / "results" / "clip-abc.mp4");
    EXPECT_EQ(origin_label(canvas_video_file(root(), "clip-abc.mp4")->second), "tavik_generated");
    touch(media() / "clips" / "clip-.mp4");
    EXPECT_EQ(canvas_video_file(root(), "clip-.mp4")->first, media() / "clips" / "clip-.mp4");
    touch(media() / "results" / "X.MP4.mp4");
    EXPECT_EQ(canvas_video_file(root(), "X.MP4")->first, media() / "results" / "X.MP4.mp4");
    touch(media() / "results" / "t:1.mp4");
    EXPECT_TRUE(canvas_video_file(root(), "t:1"));
    EXPECT_FALSE(canvas_video_file(root(), "../x"));
    EXPECT_FALSE(canvas_video_file(root(), ".mp4"));
}

TEST_F(LookCanvas, CompositeOutcomesKeepTheFileInsideTheCache) {
    const fs::path cache = media() / "composites";
    const fs::path inside = touch(cache / "comp-1.png");
    const fs::path jpeg = touch(cache / "comp-1.jpg");
    const fs::path upper = touch(cache / "comp-2.PNG");
    const fs::path outside = touch(root() / "elsewhere" / "comp-1.png");
    const fs::path link = cache / "linked.png";
    fs::create_symlink(outside, link);
    const fs::path inner_link = cache / "inner-link.png";
    fs::create_symlink(inside, inner_link);

    auto outcome = [&](const json& render) {
        return canvas_composite_result_in_document(root(), composite_doc(render), "comp-1");
    };
    auto failure = [&](const json& render) -> std::string {
        auto got = outcome(render);
        if (!got || !std::holds_alternative<CompositeFailure>(*got)) return "<none>";
        return std::get<CompositeFailure>(*got).message;
    };
    const auto ready = [](const fs::path& p) { return json{{"status", "ready"}, {"path", p.string()}}; };
    auto good = outcome(ready(inside));
    ASSERT_TRUE(good && std::holds_alternative<fs::path>(*good));
    EXPECT_EQ(std::get<fs::path>(*good), fs::canonical(inside));
    const std::string refused = "Composite result must be a PNG or MP4 in this project's composite cache";
    EXPECT_EQ(failure(ready(jpeg)), refused);
    EXPECT_EQ(failure(ready(upper)), refused);
    EXPECT_EQ(failure(ready(outside)), refused);
    EXPECT_EQ(failure(ready(link)), refused);
    EXPECT_EQ(failure(ready(inner_link)), refused);
    EXPECT_EQ(failure(ready(cache / ".." / ".." / ".." / ".." / "elsewhere" / "comp-1.png")), refused);
    EXPECT_EQ(failure(ready(cache / "gone.png")), "Composite result is missing; render it again before looking");
    EXPECT_EQ(failure({{"status", "failed"}}), "합성 실패: 원인을 확인할 수 없습니다");
    EXPECT_EQ(failure({{"status", "failed"}, {"error", "font"}}), "합성 실패: font");
    EXPECT_EQ(failure({{"status", "queued"}}), "Composite is rendering; look again after the composite is ready");
    EXPECT_EQ(failure({{"status", "ready"}}), "Composite is rendering; look again after the composite is ready");
    EXPECT_FALSE(canvas_composite_result_in_document(root(), composite_doc(ready(inside)), "comp-2"));

    // Read from the space graph, through `tabs` when `pages` is no array.
    json tabs = composite_doc(ready(inside));
    tabs["tabs"] = tabs["pages"];
    tabs["pages"] = "no";
    space_graph(tabs);
    EXPECT_TRUE(canvas_composite_result(root(), "comp-1"));
    std::ofstream(root() / ".tavik" / "ai-studio" / "space-graph.json") << "{broken";
    EXPECT_FALSE(canvas_composite_result(root(), "comp-1"));
    fs::remove_all(cache);
    EXPECT_EQ(failure(ready(outside)), "Composite result cache is missing");
}

TEST_F(LookCanvas, OverlayLinesAndReferencePictures) {
    json items = json::array();
    for (int i = 0; i < 20; ++i) items.push_back({{"text", i == 1 ? "   " : (i == 2 ? std::string(300, 'y') : "  line " + std::to_string(i))}});
    const json doc = {{"pages",
                       json::array({{{"graph",
                                      {{"nodes", json::array({{{"id", "comp-1"}, {"kind", "overlay-composite"}},
                                                              {{"id", "img"}, {"kind", "image-generator"}},
                                                              {{"id", "txt"}, {"kind", "text-overlay"}, {"data", {{"spec", {{"items", items}}}}}}})},
                                       {"edges", json::array({{{"fromNodeId", "img"}, {"toNodeId", "comp-1"}, {"kind", "reference"}},
                                                              {{"fromNodeId", "txt"}, {"toNodeId", "comp-1"}, {"kind", "reference"}}})}}}}})}};
    const auto lines = canvas_composite_lines_in_document(root(), doc, "comp-1");
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[0], "line 0");
    EXPECT_EQ(lines[1], std::string(200, 'y'));
    EXPECT_EQ(lines[11], "line 12");

    const fs::path result = touch(media() / "results" / "r1.png");
    const fs::path picture = touch(media() / "uploads" / "ref.png");
    const fs::path outside = touch(root() / "private.png");
    std::ofstream(media() / "results" / "r1.json")
        << json{{"recipe",
                 {{"inputs", json::array({{{"kind", "image"}, {"filePath", picture.string()}, {"fileName", "ref.png"}},
                                          {{"kind", "image"}, {"filePath", outside.string()}},
                                          {{"kind", "image"}, {"filePath", (media() / "missing.png").string()}},
                                          {{"kind", "text"}, {"filePath", picture.string()}}})}}}}
               .dump();
    const auto references = canvas_result_references(root(), result);
    ASSERT_EQ(references.size(), 1u);
    EXPECT_EQ(references[0].first, fs::canonical(picture));
    EXPECT_EQ(references[0].second, "ref.png");
}

TEST_F(LookCanvas, LookAtImageNamesCompositesAndResults) {
    using image::image_selector;
    EXPECT_EQ(image_selector(json{{"media_id", "  r1 "}, {"other", nullptr}}), "r1");
    EXPECT_EQ(image_selector(json{{"task_id", "t-9"}}), "t-9");
    EXPECT_FALSE(image_selector(json{{"media_id", "r1"}, {"task_id", "t"}}));
    EXPECT_FALSE(image_selector(json{{"media_id", 4}}));
    EXPECT_FALSE(image_selector(json{{"path", "r1"}}));
    EXPECT_FALSE(image_selector(json{{"media_id", "../r1"}}));

    // A generator whose chosen output came from task t-1 feeds composite c1
    // (with a text overlay on port "overlay") and composite c2 (without).
    const json generator = {{"id", "gen"},
                            {"kind", "image-generator"},
                            {"data", {{"activeAttemptId", "missing"},
                                      {"attempts", json::array({{{"id", "a1"},
                                                                 {"outputs", json::array({{{"id", "o1"}, {"status", "failed"}, {"taskId", "t-1"}},
                                                                                          {{"id", "o2"}, {"status", "failed"}, {"taskId", "t-2"}}})}}})}}}};
    EXPECT_TRUE(image::background_task_matches(generator, "t-1"));
    EXPECT_FALSE(image::background_task_matches(generator, "t-2"));
    EXPECT_FALSE(image::background_task_matches(
        json{{"kind", "media-source"}, {"data", {{"placeholder", true}, {"generation", {{"taskId", "t-1"}}}}}}, "t-1"));
    EXPECT_TRUE(image::background_task_matches(
        json{{"kind", "media-source"}, {"data", {{"generation", {{"taskId", "t-1"}}}}}}, "t-1"));

    auto page = [&](bool second_has_text) {
        json nodes = json::array({generator,
                                  {{"id", "c1"}, {"kind", "overlay-composite"}},
                                  {{"id", "c2"}, {"kind", "overlay-composite"}},
                                  {{"id", "txt"}, {"kind", "text-overlay"}}});
        json edges = json::array({{{"fromNodeId", "gen"}, {"toNodeId", "c1"}, {"kind", "primary"}, {"toPortId", "primary"}},
                                  {{"fromNodeId", "txt"}, {"toNodeId", "c1"}, {"kind", "reference"}, {"toPortId", "overlay"}},
                                  {{"fromNodeId", "gen"}, {"toNodeId", "c2"}, {"kind", "primary"}, {"toPortId", "primary"}}});
        if (second_has_text) {
            edges.push_back({{"fromNodeId", "txt"}, {"toNodeId", "c2"}, {"kind", "reference"}, {"toPortId", "overlay"}});
        }
        return json{{"pages", json::array({{{"graph", {{"nodes", nodes}, {"edges", edges}}}}})}};
    };
    using image::LookArgs;
    EXPECT_EQ(image::composite_image_args(page(false), "t-1"), (std::optional<LookArgs>(json{{"query", "c1"}})));
    EXPECT_EQ(image::composite_image_args(page(true), "t-1"),
              (std::optional<LookArgs>(std::string("Background belongs to more than one composite; use the target composite id"))));
    EXPECT_EQ(image::composite_image_args(page(false), "c2"), (std::optional<LookArgs>(json{{"query", "c2"}})));
    EXPECT_FALSE(image::composite_image_args(page(false), "t-3"));

    space_graph(page(false));
    EXPECT_EQ(image::canvas_image_look_args(root(), json{{"task_id", "t-1"}}), (std::optional<LookArgs>(json{{"query", "c1"}})));
    EXPECT_FALSE(image::canvas_image_look_args(root(), json{{"media_id", "r7"}}));
    touch(media() / "results" / "r7.png");
    EXPECT_EQ(image::canvas_image_look_args(root(), json{{"media_id", "r7"}}), (std::optional<LookArgs>(json{{"query", "r7"}})));
}

}  // namespace
}  // namespace tavik::commands::agent_tools::look_canvas
