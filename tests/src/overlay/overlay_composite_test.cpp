// Overlay composite requests: their JSON form, the checks and derivations of
// a job, the motion test of HTML documents, and both composite commands
// through the dispatcher on a project window with a stand-in HTML engine
// (blank backgrounds; media backgrounds are in the real-runtime test).

#include "overlay/overlay_composite.hpp"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "overlay/overlay_composite_cache.hpp"
#include "src/commands/project/project_window_fixture.hpp"
#include "src/overlay/overlay_composite_engine.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"

namespace tavik::overlay_composite {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using commands::project::window_testing::read_file;
using commands::project::window_testing::write_file;

constexpr std::string_view kBatchRefused = "choose 1\u201348 playback frames without a still on the source";
constexpr std::string_view kMaskRefused =
    "an editor mask requires an element, HTML document, still frame, and positive isolate dimensions";

std::string reason(const TavikError& error) {
    const auto* rejected = error.as<error_kind::EditRejected>();
    return rejected ? rejected->reason : error.to_string();
}

overlay_layer::OverlayTextSpec spec_with(std::size_t items) {
    overlay_layer::OverlayTextSpec spec;
    spec.fps = 30;
    for (std::size_t i = 0; i < items; ++i) {
        overlay_layer::OverlayItem item;
        item.id = "m" + std::to_string(i);
        item.text = "line " + std::to_string(i);
        spec.items.push_back(item);
    }
    return spec;
}

std::string composition(std::uint32_t w, std::uint32_t h, std::string_view body = "<p data-el=\"tavik-el-1\">hi</p>",
                        double duration = 4) {
    return "<html><body><div data-composition-id=\"c\" data-width=\"" + std::to_string(w) + "\" data-height=\"" +
           std::to_string(h) + "\" data-duration=\"" + std::to_string(duration) + "\" data-fps=\"30\">" +
           std::string(body) + "</div></body></html>";
}

// ---- records ----------------------------------------------------------------

TEST(OverlayCompositeRecords, RequestsReadObjectsArraysAndNulls) {
    auto full = json::from_text<OverlayCompositeRequest>(
        R"({"backgroundPath":"/m/a.mov","documentPath":"Graphics/a.html","still":{"tc":"00:00:01:00","fps":30},)"
        R"("size":{"width":640,"height":360},"renderAsVideo":true,"unknown":1,)"
        R"("editorMask":{"element":"e1","mode":"isolate","scales":[{"element":"e2","scaleX":1.5,"scaleY":2,"offsetX":-1,"offsetY":3}],)"
        R"("viewportWidth":10,"viewportHeight":20,"offsetX":-4}})");
    ASSERT_TRUE(full) << full.error().to_string();
    EXPECT_EQ(full->background_path, "/m/a.mov");
    EXPECT_EQ(full->still, (OverlayStill{"00:00:01:00", 30}));
    EXPECT_EQ(full->size, (OverlaySize{640, 360}));
    EXPECT_EQ(full->render_as_video, true);
    ASSERT_TRUE(full->editor_mask);
    EXPECT_EQ(full->editor_mask->mode, OverlayEditorMaskMode::Isolate);
    EXPECT_EQ(full->editor_mask->offset_x, -4);
    EXPECT_EQ(full->editor_mask->scales->at(0), (OverlayEditorScale{"e2", 1.5, 2, -1, 3}));
    // The mask is written with its keys in order, optional ones only when set.
    EXPECT_EQ(*json::to_text(*full->editor_mask),
              R"({"element":"e1","mode":"isolate","scales":[{"element":"e2","scaleX":1.5,"scaleY":2.0,"offsetX":-1.0,)"
              R"("offsetY":3.0}],"viewportWidth":10,"viewportHeight":20,"offsetX":-4})");

    // Nulls are absent; the array form may stop before trailing options.
    auto nulls = json::from_text<OverlayCompositeRequest>(R"({"backgroundPath":null,"spec":null,"still":null})");
    ASSERT_TRUE(nulls) << nulls.error().to_string();
    EXPECT_EQ(*nulls, OverlayCompositeRequest{});
    auto array = json::from_text<OverlayCompositeRequest>(R"([null,null,"Graphics/a.html",["00:00:00:05",25]])");
    ASSERT_TRUE(array) << array.error().to_string();
    EXPECT_EQ(array->document_path, "Graphics/a.html");
    EXPECT_EQ(array->still, (OverlayStill{"00:00:00:05", 25}));

    struct Bad {
        const char* text;
        const char* error;
    };
    const Bad bad[] = {
        {R"({"still":{"tc":"00:00:00:01"}})", "missing field `fps`"},
        {R"({"still":{"tc":"a","fps":-1}})", "invalid"},
        {R"({"documentPath":"a","documentPath":"b"})", "duplicate field `documentPath`"},
        {R"({"editorMask":{"element":"e","mode":"show"}})", "unknown variant"},
        {R"({"editorMask":{"element":"e","mode":"hide","offsetX":3000000000}})", "invalid"},
    };
    for (const Bad& b : bad) {
        auto read = json::from_text<OverlayCompositeRequest>(b.text);
        ASSERT_FALSE(read) << b.text;
        EXPECT_NE(read.error().to_string().find(b.error), std::string::npos) << b.text << ": " << read.error().to_string();
    }
}

TEST(OverlayCompositeRecords, KeyInputsAndResultsAreWrittenCompactInOrder) {
    KeyInputs inputs{"src", OverlayStill{"00:00:00:01", 30}, std::nullopt, std::nullopt};
    EXPECT_EQ(*json::to_text(inputs), R"({"source":"src","still":{"tc":"00:00:00:01","fps":30},"size":null})");
    inputs.still.reset();
    inputs.size = OverlaySize{2, 3};
    inputs.editor_mask = OverlayEditorMask{"e", std::nullopt, OverlayEditorMaskMode::Hide};
    EXPECT_EQ(*json::to_text(inputs),
              R"({"source":"src","still":null,"size":{"width":2,"height":3},"editor_mask":{"element":"e","mode":"hide"}})");
    EXPECT_EQ(*json::to_text(OverlayCompositeResult{"/p/k.png", 4, 5, 0, std::nullopt}),
              R"({"path":"/p/k.png","width":4,"height":5,"durationSecs":0.0})");
    EXPECT_EQ(*mask_render_state(OverlayEditorMask{"e", std::nullopt, OverlayEditorMaskMode::Isolate}),
              R"({"editorMask":{"element":"e","mode":"isolate"}})");
}

// ---- motion -----------------------------------------------------------------

TEST(OverlayDocumentMotion, WhatCountsAsMoving) {
    const std::string still = composition(100, 50);
    struct Case {
        const char* name;
        std::string text;
        bool moves;
    };
    const Case cases[] = {
        {"a plain document", still, false},
        {"animations that do nothing", composition(100, 50, "<style>a{animation: none} b{animation:0s linear}</style>"),
         false},
        {"a named animation after two spaces", composition(100, 50, "<style>a{animation:  slide 1s}</style>"), true},
        {"a capital A is another property", composition(100, 50, "<style>a{Animation: slide 1s}</style>"), false},
        {"an animation name", composition(100, 50, "<style>a{animation-name:pop}</style>"), true},
        {"a later declaration moves", composition(100, 50, "<style>a{animation: none} b{animation: pop 1s}</style>"),
         true},
        {"zero seconds without the space", composition(100, 50, "<style>a{animation:0s}</style>"), true},
        {"a gsap timeline", composition(100, 50, "<script>gsap.timeline({})</script>"), true},
        {"registered timelines", composition(100, 50, "<script>window.__timelines = {}</script>"), true},
        {"a motion preset",
         composition(100, 50, R"(<i id="e" data-tavik-motion='{"tracks":{},"preset":["fade","none",1,2,3,"step"]}'></i>)"),
         true},
        {"a preset of none",
         composition(100, 50, R"(<i id="e" data-tavik-motion='{"tracks":{},"preset":["none","none",1,2,3,"step"]}'></i>)"),
         false},
        {"a track of two keyframes",
         composition(100, 50,
                     R"(<i id="e" data-tavik-motion='{"tracks":{"opacity":[[0,"0","linear"],[9,"1","linear"]]}}'></i>)"),
         true},
        {"a track of one keyframe",
         composition(100, 50, R"(<i id="e" data-tavik-motion='{"tracks":{"opacity":[[0,"0","linear"]]}}'></i>)"), false},
        {"a late beat", composition(100, 50, R"(<p data-start="0.5">x</p>)"), true},
        {"a beat to the end, within a millisecond", composition(100, 50, R"(<p data-start="0" data-duration="3.9995">x</p>)"),
         false},
        {"a beat that ends early", composition(100, 50, R"(<p data-start="0" data-duration="3.998">x</p>)"), true},
    };
    for (const Case& c : cases) EXPECT_EQ(document_has_motion(c.text), c.moves) << c.name;
}

// ---- jobs -------------------------------------------------------------------

class OverlayCompositeJobs : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(document_, composition(1080, 1920));
        write_file(moving_, composition(200, 100, "<style>a{animation: pop 1s}</style>"));
        write_file(image_, "png bytes");
        write_file(video_, "mov bytes");
        write_file(other_, "bytes");
    }
    OverlayCompositeRequest spec_request(std::size_t items = 1) {
        OverlayCompositeRequest request;
        request.spec = spec_with(items);
        return request;
    }
    OverlayCompositeRequest document_request(const fs::path& path) {
        OverlayCompositeRequest request;
        request.document_path = path.string();
        return request;
    }

    test::ScratchDir dir_{"overlay-composite-jobs"};
    fs::path document_ = dir_.path() / "layer.html";
    fs::path moving_ = dir_.path() / "moving.html";
    fs::path image_ = dir_.path() / "bg.PNG";
    fs::path video_ = dir_.path() / "bg.mov";
    fs::path other_ = dir_.path() / "bg.xyz";
};

TEST_F(OverlayCompositeJobs, SizesAndTheOneSourceRule) {
    auto portrait = job(spec_request());
    ASSERT_TRUE(portrait) << portrait.error().to_string();
    EXPECT_EQ(portrait->width, 1080u);
    EXPECT_EQ(portrait->height, 1920u);
    EXPECT_EQ(portrait->extension, "png");
    EXPECT_EQ(portrait->key.size(), 32u);
    EXPECT_EQ(portrait->still_secs, std::nullopt);

    auto sized = spec_request();
    sized.size = OverlaySize{0, 720};
    EXPECT_EQ(reason(job(sized).error()), "the frame size must be positive");

    auto doc = job(document_request(document_));
    ASSERT_TRUE(doc) << doc.error().to_string();
    EXPECT_EQ(std::pair(doc->width, doc->height), std::pair(1080u, 1920u));

    auto both = document_request(document_);
    both.spec = spec_with(1);
    EXPECT_EQ(reason(job(both).error()), "choose one overlay spec or HTML document");
    EXPECT_EQ(reason(job(OverlayCompositeRequest{}).error()), "choose one overlay spec or HTML document");

    write_file(dir_.path() / "plain.html", "<p>no root</p>");
    EXPECT_EQ(reason(job(document_request(dir_.path() / "plain.html")).error()),
              "HTML layer document has no composition contract");
    EXPECT_EQ(job(document_request(dir_.path() / "missing.html")).error().code(), "Io");

    auto late = spec_request();
    late.still = OverlayStill{"00:00:01:15", 30};
    EXPECT_DOUBLE_EQ(*job(late)->still_secs, 1.5);
    late.still = OverlayStill{"1.5s", 30};
    EXPECT_EQ(reason(job(late).error()), "the still \"1.5s\" is not HH:MM:SS:FF at 30 fps");

    auto missing = spec_request();
    missing.background_path = (dir_.path() / "gone.mov").string();
    EXPECT_EQ(reason(job(missing).error()),
              "the background " + (dir_.path() / "gone.mov").string() + " cannot be read: No such file or directory (os error 2)");
}

TEST_F(OverlayCompositeJobs, EditorMaskChecks) {
    const auto masked = [&](std::function<void(OverlayEditorMask&)> change, bool with_still = true) {
        OverlayCompositeRequest request = document_request(document_);
        if (with_still) request.still = OverlayStill{"00:00:00:10", 30};
        OverlayEditorMask mask{"tavik-el-1", std::nullopt, OverlayEditorMaskMode::Isolate};
        change(mask);
        request.editor_mask = mask;
        return job(request);
    };
    const auto viewport = [](std::uint32_t w, std::uint32_t h) {
        return [w, h](OverlayEditorMask& m) {
            m.viewport_width = w;
            m.viewport_height = h;
        };
    };
    auto biggest = masked(viewport(8192, 8192));
    ASSERT_TRUE(biggest) << biggest.error().to_string();
    EXPECT_EQ(std::pair(biggest->width, biggest->height), std::pair(8192u, 8192u));
    EXPECT_TRUE(masked([](OverlayEditorMask& m) { m.mode = OverlayEditorMaskMode::Hide; }));
    EXPECT_TRUE(masked([](OverlayEditorMask& m) { m.width_px = 5; }));

    struct Case {
        const char* name;
        std::function<void(OverlayEditorMask&)> change;
        bool with_still = true;
    };
    const Case refused[] = {
        {"viewport past 8192", viewport(8193, 10)},
        {"viewport of 0", viewport(0, 10)},
        {"only a viewport width", [](OverlayEditorMask& m) { m.viewport_width = 10; }},
        {"a viewport while hiding",
         [&](OverlayEditorMask& m) {
             viewport(10, 10)(m);
             m.mode = OverlayEditorMaskMode::Hide;
         }},
        {"a width while hiding without scales",
         [](OverlayEditorMask& m) {
             m.mode = OverlayEditorMaskMode::Hide;
             m.width_px = 5;
         }},
        {"a zero width", [](OverlayEditorMask& m) { m.height_px = 0; }},
        {"no element", [](OverlayEditorMask& m) { m.element.clear(); }},
        {"a flat scale", [](OverlayEditorScale s = {"e", 0, 1, 0, 0}) {
             return [s](OverlayEditorMask& m) { m.scales = std::vector{s}; };
         }()},
        {"an endless offset", [](OverlayEditorMask& m) {
             m.scales = std::vector{OverlayEditorScale{"e", 1, 1, std::numeric_limits<double>::infinity(), 0}};
         }},
        {"an unnamed scale", [](OverlayEditorMask& m) { m.scales = std::vector{OverlayEditorScale{"", 1, 1, 0, 0}}; }},
        {"scales while hiding",
         [](OverlayEditorMask& m) {
             m.mode = OverlayEditorMaskMode::Hide;
             m.scales = std::vector{OverlayEditorScale{"e", 1, 1, 0, 0}};
         }},
        {"no still", [](OverlayEditorMask&) {}, false},
    };
    for (const Case& c : refused) {
        auto derived = masked(c.change, c.with_still);
        ASSERT_FALSE(derived) << c.name;
        EXPECT_EQ(reason(derived.error()), kMaskRefused) << c.name;
    }

    // A mask over a description has no document: the mask check refuses it first.
    OverlayCompositeRequest on_spec = spec_request();
    on_spec.still = OverlayStill{"00:00:00:10", 30};
    on_spec.editor_mask = OverlayEditorMask{"e", std::nullopt, OverlayEditorMaskMode::Hide};
    EXPECT_EQ(reason(job(on_spec).error()), kMaskRefused);
    // With the document as well, the one-source rule does.
    on_spec.document_path = document_.string();
    EXPECT_EQ(reason(job(on_spec).error()), "choose one overlay spec or HTML document");
}

TEST_F(OverlayCompositeJobs, OutputExtensions) {
    struct Case {
        const char* name;
        std::function<OverlayCompositeRequest()> make;
        const char* extension;
    };
    const auto over = [&](OverlayCompositeRequest request, const fs::path& background, bool as_video, bool still) {
        request.background_path = background.string();
        if (as_video) request.render_as_video = true;
        if (still) request.still = OverlayStill{"00:00:00:01", 30};
        return request;
    };
    const Case cases[] = {
        {"an image without a still", [&] { return over(spec_request(), image_, false, false); }, "png"},
        {"an image as video, a spec that moves", [&] { return over(spec_request(), image_, true, false); }, "mp4"},
        {"an image as video, a document that moves", [&] { return over(document_request(moving_), image_, true, false); },
         "mp4"},
        {"an image as video, a still document", [&] { return over(document_request(document_), image_, true, false); },
         "png"},
        {"a video without a still", [&] { return over(spec_request(), video_, false, false); }, "mp4"},
        {"an unknown file counts as no image", [&] { return over(spec_request(), other_, false, false); }, "mp4"},
        {"a video with a still", [&] { return over(spec_request(), video_, true, true); }, "png"},
        {"no background", [&] { return spec_request(); }, "png"},
    };
    for (const Case& c : cases) {
        auto derived = job(c.make());
        ASSERT_TRUE(derived) << c.name << ": " << derived.error().to_string();
        EXPECT_EQ(derived->extension, c.extension) << c.name;
    }
}

TEST_F(OverlayCompositeJobs, KeysFollowWhatDeterminesThePixels) {
    const auto key_of = [](const OverlayCompositeRequest& request) {
        auto derived = job(request);
        EXPECT_TRUE(derived) << derived.error().to_string();
        return derived ? derived->key : std::string();
    };
    OverlayCompositeRequest small = spec_request(), large = spec_request();
    small.size = OverlaySize{640, 360};
    large.size = OverlaySize{1280, 720};
    EXPECT_EQ(key_of(small), key_of(small));
    EXPECT_NE(key_of(small), key_of(large));
    // Over a background the frame is the background's: the size is no input.
    small.background_path = large.background_path = video_.string();
    EXPECT_EQ(key_of(small), key_of(large));
    const std::string before = key_of(small);
    write_file(video_, "mov bytes, longer");
    EXPECT_NE(key_of(small), before);

    // A document's key follows its text, not only its path.
    const std::string doc_before = key_of(document_request(document_));
    write_file(document_, composition(1080, 1920, "<p>changed</p>"));
    EXPECT_NE(key_of(document_request(document_)), doc_before);

    // The key is the one the cache derives from these inputs.
    auto text = overlay_layer::write_spec(spec_with(1));
    ASSERT_TRUE(text);
    const KeyInputs inputs{*text, std::nullopt, OverlaySize{1080, 1920}, std::nullopt};
    EXPECT_EQ(key_of(spec_request()), *overlay_composite_cache::key(std::nullopt, inputs));
}

// ---- the commands -----------------------------------------------------------

class OverlayCompositeCommands : public commands::project::window_testing::ProjectWindowTest {
protected:
    void SetUp() override {
        open_window({&register_overlay_composite_commands});
        composites_ = root_ / ".tavik" / "ai-studio" / "media" / "composites";
        write_file(root_ / "Graphics" / "layer.html", composition(64, 36, "<p data-el=\"tavik-el-1\">hi</p>"));
    }
    static Json spec_request(std::uint32_t w = 64, std::uint32_t h = 36) {
        return Json{{"spec", Json::parse(*overlay_layer::write_spec(spec_with(2)))},
                    {"size", {{"width", w}, {"height", h}}}};
    }
    static Json still(int frame) {
        char tc[16];
        std::snprintf(tc, sizeof tc, "00:00:00:%02d", frame);
        return Json{{"tc", tc}, {"fps", 30}};
    }
    std::set<std::string> files() {
        std::set<std::string> out;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(composites_, ec)) out.insert(entry.path().filename().string());
        return out;
    }
    std::set<std::string> leftovers() {
        std::set<std::string> out;
        for (const std::string& name : files()) {
            if (name.find(".partial.") != std::string::npos || name.ends_with(".overlay.html")) out.insert(name);
        }
        return out;
    }

    testing::CompositeEngine engine_;
    fs::path composites_;
};

TEST_F(OverlayCompositeCommands, ASpecStillIsFiledWithItsRecordAndServedFromTheCache) {
    const Json first = ok("render_overlay_composite", {{"request", spec_request()}});
    const fs::path out = first["path"].get<std::string>();
    EXPECT_EQ(out.parent_path(), composites_);
    EXPECT_EQ(out.extension(), ".png");
    EXPECT_EQ(out.stem().string().size(), 32u);
    EXPECT_EQ(first, (Json{{"path", out.string()}, {"width", 64}, {"height", 36}, {"durationSecs", 0.0}}));
    EXPECT_EQ(read_file(out.string() + ".json"), R"({"width":64,"height":36,"duration_secs":0.0})");
    EXPECT_TRUE(test::shell_output("pngcheck -q " + test::shell_quote(out.string())));
    EXPECT_EQ(engine_.paints(), 1u);
    EXPECT_EQ(leftovers(), std::set<std::string>{});

    // Asked again: the finished file answers, nothing is painted.
    EXPECT_EQ(ok("render_overlay_composite", {{"request", spec_request()}}), first);
    EXPECT_EQ(engine_.paints(), 1u);

    // A record that lost a key is no finished composite: rendered again.
    write_file(out.string() + ".json", R"({"width":64,"height":36})");
    EXPECT_EQ(ok("render_overlay_composite", {{"request", spec_request()}}), first);
    EXPECT_EQ(engine_.paints(), 2u);
    EXPECT_EQ(read_file(out.string() + ".json"), R"({"width":64,"height":36,"duration_secs":0.0})");

    // Another size is another composite.
    EXPECT_NE(ok("render_overlay_composite", {{"request", spec_request(32, 18)}})["path"], first["path"]);
    EXPECT_EQ(engine_.paints(), 3u);
}

TEST_F(OverlayCompositeCommands, TwoIdenticalRequestsAtOnceRenderOnce) {
    engine_.slow(std::chrono::milliseconds(300));
    ipc::testing::Recorder a, b;
    const Json body{{"request", spec_request()}};
    ASSERT_TRUE(dispatcher_.invoke(ipc::testing::make_call("render_overlay_composite", body, "main", &app_, a)));
    ASSERT_TRUE(dispatcher_.invoke(ipc::testing::make_call("render_overlay_composite", body, "main", &app_, b)));
    const std::string first = ipc::testing::show(a.wait());
    const std::string second = ipc::testing::show(b.wait());
    ASSERT_TRUE(first.starts_with("json:")) << first;
    EXPECT_EQ(first, second);
    EXPECT_EQ(engine_.paints(), 1u);
}

TEST_F(OverlayCompositeCommands, DocumentsAreResolvedInsideGraphics) {
    Json request{{"documentPath", "Graphics/layer.html"}};
    const Json result = ok("render_overlay_composite", {{"request", request}});
    EXPECT_EQ(result["width"], 64);
    EXPECT_FALSE(result.contains("fitNotice")) << "a blank frame has the document's own size";
    ASSERT_EQ(engine_.painted().size(), 1u);
    EXPECT_EQ(engine_.painted()[0].page, root_ / "Graphics" / "layer.html");
    // Its default moment is its last frame.
    EXPECT_NEAR(engine_.painted()[0].seconds, 4.0 - 1.0 / 30.0, 1e-9);

    EXPECT_EQ(refused("render_overlay_composite", {{"request", {{"documentPath", "../layer.html"}}}}),
              "EditRejected: \"HTML layer path must be Graphics/<name>.html\"");
    EXPECT_EQ(refused("render_overlay_composite", {{"request", {{"documentPath", "Graphics/none.html"}}}}).rfind("Io", 0),
              0u);
}

TEST_F(OverlayCompositeCommands, TheEditorSpriteIsPaintedAtItsViewportWithTheMaskState) {
    Json mask{{"element", "tavik-el-1"}, {"mode", "isolate"}, {"viewportWidth", 40}, {"viewportHeight", 30}};
    const Json result = ok("render_overlay_composite", {{"request", {{"documentPath", "Graphics/layer.html"},
                                                                      {"still", still(15)},
                                                                      {"editorMask", mask}}}});
    EXPECT_EQ(std::pair(result["width"].get<int>(), result["height"].get<int>()), std::pair(40, 30));
    ASSERT_EQ(engine_.painted().size(), 1u);
    const auto paint = engine_.painted()[0];
    EXPECT_EQ(paint.state, R"({"editorMask":{"element":"tavik-el-1","mode":"isolate","viewportWidth":40,"viewportHeight":30}})");
    EXPECT_DOUBLE_EQ(paint.seconds, 0.5);
    EXPECT_EQ(std::pair(paint.width, paint.height), std::pair(40u, 30u));

    // A hiding mask goes through the ordinary still, its state with it.
    Json hide{{"element", "tavik-el-1"}, {"mode", "hide"}};
    ok("render_overlay_composite",
       {{"request", {{"documentPath", "Graphics/layer.html"}, {"still", still(3)}, {"editorMask", hide}}}});
    ASSERT_EQ(engine_.painted().size(), 2u);
    EXPECT_EQ(engine_.painted()[1].state, R"({"editorMask":{"element":"tavik-el-1","mode":"hide"}})");
}

TEST_F(OverlayCompositeCommands, Refusals) {
    write_file(root_ / "bg.png", "png");
    struct Case {
        const char* name;
        Json request;
        std::string error;
    };
    const Case cases[] = {
        {"neither source", Json::object(), "EditRejected: \"choose one overlay spec or HTML document\""},
        {"a background without a media runtime", [&] {
             Json r = spec_request();
             r["backgroundPath"] = (root_ / "bg.png").string();
             return r;
         }(), "EditRejected: \"the media runtime is unavailable\""},
    };
    for (const Case& c : cases) EXPECT_EQ(refused("render_overlay_composite", {{"request", c.request}}), c.error) << c.name;

    engine_.fail_from(1, "paint refused");
    EXPECT_EQ(refused("render_overlay_composite", {{"request", spec_request()}}),
              "EditRejected: \"the overlay could not be drawn: paint refused\"");
    EXPECT_EQ(leftovers(), std::set<std::string>{});

    edit([](types::ProjectState& p) { p.project_info.file_path.reset(); });
    EXPECT_EQ(refused("render_overlay_composite", {{"request", spec_request()}}),
              "EditRejected: \"no project is open\"");
    EXPECT_EQ(refused("render_overlay_composite_batch", {{"request", spec_request()}, {"stills", {still(1)}}}),
              "EditRejected: \"no project is open\"");
}

TEST_F(OverlayCompositeCommands, BatchesTakeOneToFortyEightStillsAndNoStillOfTheirOwn) {
    const std::string refusal = "EditRejected: " + Json(std::string(kBatchRefused)).dump();
    Json many = Json::array();
    for (int i = 0; i < 49; ++i) many.push_back(still(i % 30));
    EXPECT_EQ(refused("render_overlay_composite_batch", {{"request", spec_request()}, {"stills", many}}), refusal);
    EXPECT_EQ(refused("render_overlay_composite_batch", {{"request", spec_request()}, {"stills", Json::array()}}),
              refusal);
    Json with_still = spec_request();
    with_still["still"] = still(1);
    EXPECT_EQ(refused("render_overlay_composite_batch", {{"request", with_still}, {"stills", {still(2)}}}), refusal);
    Json with_mask = spec_request();
    with_mask["editorMask"] = {{"element", "e"}, {"mode", "hide"}};
    EXPECT_EQ(refused("render_overlay_composite_batch", {{"request", with_mask}, {"stills", {still(2)}}}), refusal);
    EXPECT_EQ(engine_.paints(), 0u);

    many.erase(many.begin());
    const Json results = ok("render_overlay_composite_batch", {{"request", spec_request()}, {"stills", many}});
    ASSERT_EQ(results.size(), 48u);
    // 48 stills of 30 distinct moments: the repeated ones share their file.
    std::set<std::string> paths;
    for (const Json& r : results) paths.insert(r["path"].get<std::string>());
    EXPECT_EQ(paths.size(), 30u);
    EXPECT_EQ(results[0]["path"], results[30]["path"]);
    // Each moment is drawn once.
    EXPECT_EQ(engine_.paints(), 30u);
    EXPECT_EQ(leftovers(), std::set<std::string>{});
}

TEST_F(OverlayCompositeCommands, BatchesRenderOnlyTheMissingFramesAndAnswerInOrder) {
    const Json first = ok("render_overlay_composite_batch", {{"request", spec_request()}, {"stills", {still(4), still(2)}}});
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(engine_.paints(), 2u);
    for (const Json& r : first) {
        const fs::path path = r["path"].get<std::string>();
        EXPECT_TRUE(path.filename().string().starts_with("batch-")) << path;
        EXPECT_EQ(read_file(path.string() + ".json"), R"({"width":64,"height":36,"duration_secs":0.0})");
    }

    const Json second =
        ok("render_overlay_composite_batch", {{"request", spec_request()}, {"stills", {still(1), still(2), still(3), still(4)}}});
    ASSERT_EQ(second.size(), 4u);
    EXPECT_EQ(second[1], first[1]);
    EXPECT_EQ(second[3], first[0]);
    EXPECT_EQ(engine_.paints(), 4u) << "only the two new moments are painted";
    const auto paints = engine_.painted();
    EXPECT_DOUBLE_EQ(paints[2].seconds, 1.0 / 30.0);
    EXPECT_DOUBLE_EQ(paints[3].seconds, 3.0 / 30.0);
    // Both new frames were painted on one page.
    EXPECT_EQ(paints[2].page, paints[3].page);

    // Every frame finished: nothing is painted at all.
    ok("render_overlay_composite_batch", {{"request", spec_request()}, {"stills", {still(3), still(1)}}});
    EXPECT_EQ(engine_.paints(), 4u);

    // The same moment as a single composite is a file of its own.
    Json single = spec_request();
    single["still"] = still(2);
    const fs::path alone = ok("render_overlay_composite", {{"request", single}})["path"].get<std::string>();
    const fs::path batched = first[1]["path"].get<std::string>();
    EXPECT_EQ("batch-" + alone.filename().string(), batched.filename().string());
    EXPECT_EQ(leftovers(), std::set<std::string>{});
}

TEST_F(OverlayCompositeCommands, AFailedBatchLeavesNoPartialFiles) {
    engine_.fail_from(2, "paint refused");
    EXPECT_EQ(refused("render_overlay_composite_batch",
                      {{"request", spec_request()}, {"stills", {still(1), still(2), still(3)}}}),
              "EditRejected: \"the overlay could not be drawn: paint refused\"");
    EXPECT_EQ(leftovers(), std::set<std::string>{});
    EXPECT_EQ(files(), std::set<std::string>{});
}

TEST_F(OverlayCompositeCommands, ADocumentChangedWhileABatchRendersIsNotFiled) {
    const fs::path layer = root_ / "Graphics" / "layer.html";
    engine_.on_paint([&](std::uint32_t n, const testing::CompositeEngine::Paint&) {
        if (n == 1) write_file(layer, composition(64, 36, "<p data-el=\"tavik-el-1\">changed</p>"));
    });
    EXPECT_EQ(refused("render_overlay_composite_batch",
                      {{"request", {{"documentPath", "Graphics/layer.html"}}}, {"stills", {still(1), still(2)}}}),
              "EditRejected: \"playback source changed while rendering\"");
    EXPECT_EQ(files(), std::set<std::string>{});
    // With the document left alone the same batch files both frames.
    engine_.on_paint(nullptr);
    const Json results = ok("render_overlay_composite_batch",
                            {{"request", {{"documentPath", "Graphics/layer.html"}}}, {"stills", {still(1), still(2)}}});
    EXPECT_EQ(results.size(), 2u);
}

}  // namespace
}  // namespace tavik::overlay_composite
