// Shot pages: the document byte for byte, page sizes from sensors, the
// embedded scene that no text can break out of, the 4 MiB limit, the four
// page kinds and files left alone when their page has not changed.

#include "previz_shot/shot_page.hpp"

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "previz_shot/page_runtime.hpp"
#include "previz_shot/scene_header.hpp"
#include "previz_shot/write_shots.hpp"
#include "support/build_paths.hpp"
#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"

namespace tavik::previz_shot {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using previz_cuts::CameraCut;

const fs::path kData = fs::path(TAVIK_TEST_DATA_DIR) / "previz_shot";

// Two 16:9 cameras and a 4:3 one; a scene id and a piece name that need
// escaping; a piece without "size", which the page gets filled in.
json shot_scene() {
    return json::parse(R"({"version":1,"id":"k\"&1","name":"Kitchen","fps":24,
      "set":[{"id":"t1","name":"</script><script>alert(1)</script>","position":[0,0,0]}],
      "actors":[],
      "cameras":[{"id":"c1","code":"1A","in":0.5,"out":4,"sensor":{"width":36,"height":24},"marks":[]},
                 {"id":"c2","code":"1B","in":0,"out":4,"marks":[]},
                 {"id":"c3","code":"2A","in":0,"out":4,"sensor":{"width":16,"height":9},"marks":[]},
                 {"id":"c4","code":"3A","in":0,"out":4,"sensor":{"width":4,"height":3},"marks":[]}],
      "camera_cuts":[{"camera_id":"c1","start_sec":0,"end_sec":1}]})");
}

std::string runtime_out(std::string page) {
    const std::string_view runtime = page_runtime();
    const auto at = page.find(runtime);
    if (at != std::string::npos) page.replace(at, runtime.size(), "@RUNTIME@");
    return page;
}

std::string error_text(const PrevizShotError& e) { return e.to_string(); }

TEST(ShotPage, MatchesTheGoldenPageApartFromTheRuntime) {
    auto page = shot_html(shot_scene().dump(), "c1");
    ASSERT_TRUE(page) << error_text(page.error());
    EXPECT_EQ(runtime_out(*page), test::read_text(kData / "kitchen_1A.html"));
    EXPECT_NE(page->find(page_runtime()), std::string::npos);
}

TEST(ShotPage, SizesFollowTheSensor) {
    struct Size {
        double width, height;
        std::uint32_t page_width, page_height;
    };
    for (const Size& s : std::vector<Size>{{16, 9, 1920, 1080},
                                           {4, 3, 1440, 1080},
                                           {2.39, 1, 1920, 804},
                                           {9, 16, 1080, 1920},
                                           {10, 10, 1080, 1080},
                                           {36, 24, 1620, 1080},
                                           {24.89, 14.0, 1920, 1080},
                                           {36, 0, 1920, 1080},
                                           {0, 24, 1920, 1080},
                                           {-36, 24, 1920, 1080}}) {
        EXPECT_EQ(page_size(s.width, s.height), (PageSize{s.page_width, s.page_height})) << s.width << "x" << s.height;
    }
    EXPECT_EQ(page_size(CameraHeader{}), (PageSize{1920, 1080}));  // no sensor
}

TEST(ShotPage, TheSceneCannotCloseItsScript) {
    auto page = shot_html(shot_scene().dump(), "c1");
    ASSERT_TRUE(page);
    EXPECT_NE(page->find(R"(\u003c/script>\u003cscript>alert(1)\u003c/script>)"), std::string::npos);
    test::ScratchDir dir("previz-shot-scripts");
    test::write_text(dir.path() / "page.html", *page);
    const std::string count = test::shell_output(
        "python3 -c 'import sys, html.parser\n"
        "class P(html.parser.HTMLParser):\n"
        "    n = 0\n"
        "    def handle_starttag(self, tag, attrs):\n"
        "        P.n += tag == \"script\"\n"
        "p = P(); p.feed(open(sys.argv[1]).read()); print(P.n)' " +
        test::shell_quote((dir.path() / "page.html").string())).value_or("<no python>");
    EXPECT_EQ(count, "2\n");
}

TEST(ShotPage, FourMebibytesAndNotOneByteMore) {
    json scene = shot_scene();
    scene["set"][0]["name"] = "x";
    auto small = shot_html(scene.dump(), "c2");
    ASSERT_TRUE(small);
    const std::size_t room = kMaxPageBytes - small->size();
    scene["set"][0]["name"] = std::string(1 + room, 'x');
    auto full = shot_html(scene.dump(), "c2");
    ASSERT_TRUE(full) << error_text(full.error());
    EXPECT_EQ(full->size(), kMaxPageBytes);
    scene["set"][0]["name"] = std::string(2 + room, 'x');
    auto over = shot_html(scene.dump(), "c2");
    ASSERT_FALSE(over);
    EXPECT_EQ(error_text(over.error()), "shot 1B is 4194305 bytes, over the 4 MB a graphic may be");
    EXPECT_NE(over.error().to_tavik_error().as<error_kind::Internal>(), nullptr);
}

TEST(ShotPage, HeaderRulesAndTheirMessages) {
    struct Bad {
        const char* what;
        std::function<void(json&)> change;
        const char* message;
    };
    const std::vector<Bad> cases = {
        {"fps 0", [](json& s) { s["fps"] = 0; }, "previz scene is invalid: fps 0 is not positive"},
        {"no fps", [](json& s) { s.erase("fps"); }, "previz scene is invalid: missing field `fps`"},
        {"65 letters", [](json& s) { s["cameras"][0]["code"] = std::string(65, 'a'); },
         "previz scene is invalid: shot code \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\" must be "
         "1-64 letters, digits, - or _"},
        {"empty code", [](json& s) { s["cameras"][0]["code"] = ""; },
         "previz scene is invalid: shot code \"\" must be 1-64 letters, digits, - or _"},
        {"in equal to out", [](json& s) { s["cameras"][1]["out"] = 0; },
         "previz scene is invalid: shot 1B ends at 0 before it starts at 0"},
        {"codes differing in case", [](json& s) { s["cameras"][2]["code"] = "1b"; },
         "previz scene is invalid: two cameras share the shot code 1b"},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.what);
        json scene = shot_scene();
        c.change(scene);
        auto checked = check_scene_document(scene.dump());
        ASSERT_FALSE(checked);
        EXPECT_TRUE(error_text(checked.error()).starts_with(c.message)) << error_text(checked.error());
    }
    auto unknown = shot_html(shot_scene().dump(), "c9");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(error_text(unknown.error()), "camera c9 is not in the previz scene");
    EXPECT_EQ(unknown.error().to_tavik_error().to_string(), TavikError::internal("camera c9 is not in the previz scene").to_string());
}

TEST(ShotPage, RangesLieWithinTheShot) {
    const std::string text = shot_scene().dump();
    auto whole = shot_html_range(text, "c1", 0.5, 4);
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, *shot_html(text, "c1"));
    auto empty = shot_html_range(text, "c1", 2, 2);
    ASSERT_FALSE(empty);
    EXPECT_EQ(error_text(empty.error()), "previz scene is invalid: range 2..2 must lie within shot 1A (0.5..4)");
    auto part = shot_html_range(text, "c1", 1, 2.25);
    ASSERT_TRUE(part);
    EXPECT_NE(part->find(R"( data-duration="1.25" data-fps="24")"), std::string::npos);
    EXPECT_NE(part->find(R"( data-scene-start="1" )"), std::string::npos);
}

json embedded_scene(const std::string& page) {
    const std::string open = R"(<script type="application/json" id="previz-scene">)";
    const auto from = page.find(open) + open.size();
    return json::parse(page.substr(from, page.find("</script>", from) - from));
}

TEST(ShotPage, SequencesShareOneAspectAndCarryTheirCuts) {
    const std::string text = shot_scene().dump();
    const std::vector<CameraCut> mixed = {{"c2", 0, 1}, {"c4", 1, 2}};
    auto refused = sequence_html(text, mixed);
    ASSERT_FALSE(refused);
    EXPECT_EQ(error_text(refused.error()),
              "previz scene is invalid: every cut of a sequence must share one aspect: 1B is 1920×1080, 3A is 1440×1080");
    // Snapped to the 24 fps grid, then checked as the scene's own cuts.
    const std::vector<CameraCut> cuts = {{"c2", 0.01, 1.02}, {"c3", 1.02, 2}};
    auto page = sequence_html(text, cuts);
    ASSERT_TRUE(page) << error_text(page.error());
    const json scene = embedded_scene(*page);
    EXPECT_EQ(scene["camera_cuts"], json::parse(R"([{"camera_id":"c2","end_sec":1.0,"start_sec":0.0},
                                                   {"camera_id":"c3","end_sec":2.0,"start_sec":1.0}])"));
    ASSERT_EQ(scene["cameras"].size(), 2u);
    EXPECT_EQ(scene["cameras"][0]["id"], "c2");
    EXPECT_EQ(scene["cameras"][1]["id"], "c3");
    EXPECT_NE(page->find(R"( data-camera="c2" data-sequence="true" data-scene-start="0" )"), std::string::npos);
    auto none = sequence_html(text, {});
    ASSERT_FALSE(none);
    EXPECT_EQ(error_text(none.error()), "previz scene is invalid: select at least one camera cut");
    const std::vector<CameraCut> gap = {{"c2", 0, 1}, {"c3", 2, 3}};
    EXPECT_EQ(error_text(sequence_html(text, gap).error()),
              "previz scene is invalid: Edit rejected: camera cuts must be contiguous, without gaps or overlaps");
}

TEST(ShotPage, APlanSpansItsFirstCutAndCarriesEveryCut) {
    const std::vector<CameraCut> cuts = {{"c2", 0, 1}, {"c3", 1, 2.5}, {"c2", 2.5, 4}};
    auto page = plan_html(shot_scene().dump(), cuts);
    ASSERT_TRUE(page) << error_text(page.error());
    EXPECT_NE(page->find(R"( data-duration="1" )"), std::string::npos);
    EXPECT_NE(page->find(" data-plan=\"[{&quot;camera_id&quot;:&quot;c2&quot;,&quot;start_sec&quot;:0.0,"),
              std::string::npos);
    const json scene = embedded_scene(*page);
    EXPECT_FALSE(scene.contains("camera_cuts"));
    EXPECT_EQ(scene["cameras"].size(), 2u);
    EXPECT_EQ(error_text(plan_html(shot_scene().dump(), {}).error()), "previz scene is invalid: a cut plan needs a cut");
}

TEST(ShotPage, AttributesEscapeQuotesAmpersandsAndAngles) {
    EXPECT_EQ(attribute(R"(a&b"c<d>e)"), "a&amp;b&quot;c&lt;d&gt;e");
    EXPECT_EQ(attribute("&amp;"), "&amp;amp;");
}

TEST(WriteSceneShots, UnchangedPagesAreLeftAlone) {
    test::ScratchDir dir("previz-write-shots");
    const fs::path folder = dir.path() / "Kitchen";
    test::write_text(folder / "scene.json", shot_scene().dump(2));
    auto first = write_scene_shots(folder, folder, std::nullopt);
    ASSERT_TRUE(first) << error_text(first.error());
    ASSERT_EQ(first->size(), 4u);
    EXPECT_EQ((*first)[0], (ShotFile{"c1", folder / "1A.html", true}));
    EXPECT_EQ(test::read_text(folder / "1A.html"), *shot_html(shot_scene().dump(), "c1"));

    struct stat before {};
    ASSERT_EQ(::stat((folder / "1B.html").c_str(), &before), 0);
    auto second = write_scene_shots(folder, folder, std::nullopt);
    ASSERT_TRUE(second);
    for (const ShotFile& file : *second) EXPECT_FALSE(file.written) << file.path;
    struct stat after {};
    ASSERT_EQ(::stat((folder / "1B.html").c_str(), &after), 0);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(before.st_ino, after.st_ino);

    // A changed page is replaced; only the named cameras are handled.
    test::write_text(folder / "1B.html", "stale");
    auto some = write_scene_shots(folder, folder, std::vector<std::string>{"c2"});
    ASSERT_TRUE(some);
    EXPECT_EQ(*some, (std::vector<ShotFile>{{"c2", folder / "1B.html", true}}));
    auto none = write_scene_shots(folder, dir.path() / "out" / "deep", std::vector<std::string>{});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_TRUE(fs::is_directory(dir.path() / "out" / "deep"));

    auto missing = write_scene_shots(dir.path() / "nowhere", folder, std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(error_text(missing.error()).starts_with("previz scene file: ")) << error_text(missing.error());
    EXPECT_EQ(missing.error().to_tavik_error().code(), TavikError::io("x").code());
}

}  // namespace
}  // namespace tavik::previz_shot
