// look_at_media through the dispatcher, without the render engine:
// pictures (a PNG with alpha shown over the checkerboard, a JPEG), targets
// that are no picture or video, unreadable arguments, a file gone from disk,
// HTML compositions drawn by a stand-in renderer, and the moment keys.
// Videos on the real engine are in look_at_media_real_runtime_test.cpp.

#include "agent/tools/look_at_media.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/dispatch.hpp"
#include "app/html_engine_host.hpp"
#include "generation/v2v_mlt.hpp"
#include "html_composition/frames.hpp"
#include "runtime/runtime.hpp"
#include "server/kept_previews.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "state/app/app_state.hpp"
#include "support/fake_shell.hpp"
#include "support/probed_media.hpp"
#include "support/scratch_dir.hpp"
#include "tavik-html-engine/engine.hpp"
#include "types/project.hpp"
#include "utils/png_decode.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::agent_tools::look_at_media {
namespace {

namespace fs = std::filesystem;
namespace frames = html_composition_frames;
using Json = nlohmann::json;

types::MediaItem item_at(const fs::path& file, std::string clip_name = "", std::string codec = "",
                         double duration = 0) {
    types::MediaItem item;
    item.id = utils::Uuid::v4();
    item.file_path = file.string();
    item.file_name = file.filename().string();
    item.clip_name = std::move(clip_name);
    item.media_info.codec_video = std::move(codec);
    item.media_info.duration = duration;
    item.media_info.fps = 25;
    item.media_info.width = 320;
    item.media_info.height = 180;
    return item;
}

utils::PngPicture taken(const Json& frame) {
    auto bytes = server::kept_previews::take_preview_png(frame.at("local_image_id").get<std::string>());
    EXPECT_TRUE(bytes);
    if (!bytes) return {};
    auto picture = utils::decode_png_rgba(*bytes, std::uint64_t{1} << 24);
    EXPECT_TRUE(picture) << picture.error();
    return picture.value_or(utils::PngPicture{});
}

// The stills named by a bare UUID, as composition stills are.
std::set<fs::path> uuid_named(const fs::path& folder) {
    std::set<fs::path> found;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        if (entry.path().extension() == ".png" && utils::Uuid::parse(entry.path().stem().string())) {
            found.insert(entry.path());
        }
    }
    return found;
}

class LookAtMedia : public ::testing::Test {
protected:
    void SetUp() override {
        // Half-transparent red, 64 × 48: its preview shows the checkerboard.
        ASSERT_TRUE(test::make_media_with_ffmpeg(
            png_, "-f lavfi -i color=c=red@0.5:s=64x48,format=rgba -frames:v 1"));
        ASSERT_TRUE(test::make_media_with_ffmpeg(jpeg_, "-f lavfi -i testsrc2=size=96x64 -frames:v 1"));
        composition_ = scratch_.path() / "title.html";
        std::ofstream(composition_) << "<!doctype html><html><body></body></html>";
        types::ProjectState project;
        project.media_items = {item_at(png_, "Logo"), item_at(jpeg_), item_at(scratch_.path() / "voice.wav"),
                               item_at(scratch_.path() / "gone.png"),
                               item_at(composition_, "", "html-composition", 8)};
        state_ = state::app::AppState::create(project, 10);
    }
    void TearDown() override { frames::set_renderer(nullptr); }

    ToolOutcome call(const std::string& args) {
        return runtime::block_on(dispatch_tool(ToolCall{"look_at_media", args, &app_, state_, {}}));
    }
    Json body(const std::string& args) {
        const ToolOutcome outcome = call(args);
        EXPECT_FALSE(outcome.is_error) << outcome.result;
        return Json::parse(outcome.result);
    }

    test::ScratchDir scratch_{"look-at-media"};
    fs::path png_ = scratch_.path() / "logo.PNG";
    fs::path jpeg_ = scratch_.path() / "photo.jpg";
    fs::path composition_;
    ipc::testing::FakeApp app_;
    std::shared_ptr<state::app::AppState> state_;
};

TEST_F(LookAtMedia, APngIsShownOverTheCheckerboardWithItsNote) {
    const Json result = body(R"({"query": "  logo  ", "unknown": 1})");
    ASSERT_EQ(result.at("frames").size(), 1u) << result;
    const Json& frame = result.at("frames")[0];
    EXPECT_EQ(frame.at("label"), "Logo");
    EXPECT_EQ(frame.at("provenance"), "user_imported");
    EXPECT_FALSE(frame.contains("timecode"));
    EXPECT_EQ(result.at("file_name"), "logo.PNG");
    EXPECT_EQ(result.at("visual_note"), kVisualNote);
    for (const char* key : {"moments", "timecodes", "note", "frames_in_order", "stands_still"}) {
        EXPECT_FALSE(result.contains(key)) << key;
    }
    const auto picture = taken(frame);
    ASSERT_EQ(picture.width, 64u);
    ASSERT_EQ(picture.height, 48u);
    // Red at half alpha over the white square, then over the grey one.
    EXPECT_EQ(picture.rgba[3], 255);
    EXPECT_NEAR(picture.rgba[0], 255, 2);
    EXPECT_NEAR(picture.rgba[1], 128, 2);
    const std::size_t grey = 16 * 4;  // (16, 0) lies in the second square
    EXPECT_NEAR(picture.rgba[grey + 1], 102, 2);
}

TEST_F(LookAtMedia, AJpegHasNoTransparencyNote) {
    const Json result = body(R"({"query": "photo.jpg"})");
    EXPECT_FALSE(result.contains("visual_note"));
    ASSERT_EQ(result.at("frames").size(), 1u);
    EXPECT_EQ(result.at("frames")[0].at("label"), "photo.jpg");
    EXPECT_EQ(taken(result.at("frames")[0]).width, 96u);
}

TEST_F(LookAtMedia, RefusalsAreNormalResultsAndFailuresAreErrors) {
    struct Row {
        const char* args;
        bool is_error;
        std::string text;  // the whole answer, or the start of its error
    };
    const Row rows[] = {
        {R"({"query": "voice"})", false, R"({"error":"voice.wav is not an image or video"})"},
        {R"({"query": "nothing-like-it"})", false, R"({"error":"no media matching 'nothing-like-it' in the media bin"})"},
        {R"({"seconds": 2})", true, R"({"error":"invalid args for look_at_media: missing field `query`)"},
        {R"({"query": "logo", "times": ["a"]})", true, R"({"error":"invalid args for look_at_media: )"},
        {R"({"query": "gone.png"})", true, R"({"error":"Internal error: look image: )"},
    };
    for (const Row& row : rows) {
        const ToolOutcome outcome = call(row.args);
        EXPECT_EQ(outcome.is_error, row.is_error) << row.args;
        EXPECT_TRUE(outcome.result.starts_with(row.text)) << row.args << "\n" << outcome.result;
    }
}

TEST_F(LookAtMedia, ACompositionIsDrawnAtItsMiddleAndItsStillIsRemoved) {
    std::vector<double> drawn;
    std::vector<fs::path> documents;
    frames::set_renderer(std::make_shared<const frames::RendererHook>(
        [&](const fs::path& document, const std::optional<std::string>&, double t) -> frames::FrameResult {
            drawn.push_back(t);
            documents.push_back(document);
            frames::HtmlFrame frame{std::vector<std::uint8_t>(std::size_t(320) * 180 * 4, 255), 320, 180};
            return frame;
        }));
    const auto stills = v2v_mlt::still_temp_dir();
    ASSERT_TRUE(stills);
    const auto before = uuid_named(*stills);
    const Json middle = body(R"({"query": "title"})");
    const Json asked = body(R"({"query": "title", "seconds": 99})");
    ASSERT_EQ(drawn, (std::vector<double>{4.0, 8.0}));
    EXPECT_EQ(documents.front(), composition_);
    ASSERT_EQ(middle.at("frames").size(), 1u) << middle;
    EXPECT_EQ(middle.at("frames")[0].at("timecode"), "00:00:04:00");
    EXPECT_TRUE(middle.contains("timecodes"));
    EXPECT_FALSE(middle.contains("visual_note"));
    EXPECT_EQ(taken(middle.at("frames")[0]).width, 320u);
    EXPECT_EQ(asked.at("frames")[0].at("timecode"), "00:00:08:00");
    // The stills folder keeps neither look's still.
    EXPECT_EQ(uuid_named(*stills), before);

    frames::set_renderer(nullptr);
    const ToolOutcome off = call(R"({"query": "title"})");
    EXPECT_FALSE(off.is_error);
    EXPECT_EQ(off.result, R"({"error":"title.html could not be drawn: the graphics engine is not running"})");
}

// Generated media of the AI studio: a still shown with the two pictures it
// was made from, and an overlay composite with its note.
TEST(LookAtMediaGenerated, AStillWithItsReferencesAndACompositeWithItsNote) {
    test::ScratchDir dir("look-at-media-generated");
    const fs::path root = dir.path() / "workspace";
    const fs::path media = root / ".tavik" / "ai-studio" / "media";
    fs::create_directories(media / "results");
    fs::create_directories(media / "sources");
    fs::create_directories(media / "composites");
    std::ofstream(root / ".tavik" / "project.tavik") << "{}";
    for (const fs::path& picture : {media / "results" / "r1.png", media / "sources" / "in-1.png",
                                    media / "sources" / "in-2.jpg", media / "composites" / "comp-1.png"}) {
        ASSERT_TRUE(test::make_media_with_ffmpeg(picture, "-f lavfi -i testsrc2=size=64x36 -frames:v 1"));
    }
    std::ofstream(media / "results" / "r1.json")
        << Json{{"recipe",
                 {{"inputs", Json::array({{{"kind", "image"}, {"filePath", (media / "sources" / "in-1.png").string()},
                                           {"fileName", "pose"}},
                                          {{"kind", "image"}, {"filePath", (media / "sources" / "in-2.jpg").string()},
                                           {"fileName", "light"}}})}}}}
               .dump();
    const Json render = {{"status", "ready"}, {"path", (media / "composites" / "comp-1.png").string()}};
    std::ofstream(root / ".tavik" / "ai-studio" / "space-graph.json")
        << Json{{"pages", Json::array({{{"graph",
                                         {{"nodes", Json::array({{{"id", "comp-1"},
                                                                  {"kind", "overlay-composite"},
                                                                  {"data", {{"render", render}}}}})},
                                          {"edges", Json::array()}}}}})}}
               .dump();
    types::ProjectState project;
    project.project_info.file_path = (root / ".tavik" / "project.tavik").string();
    auto state = state::app::AppState::create(project, 10);
    ipc::testing::FakeApp app;
    const auto look = [&](const char* args) {
        const ToolOutcome outcome = runtime::block_on(dispatch_tool(ToolCall{"look_at_media", args, &app, state, {}}));
        EXPECT_FALSE(outcome.is_error) << outcome.result;
        return Json::parse(outcome.result);
    };

    const Json still = look(R"({"query":"r1"})");
    EXPECT_EQ(still.at("frames_in_order"), (Json{"the still r1", "reference 1 it was made from: pose",
                                                 "reference 2 it was made from: light"}));
    ASSERT_EQ(still.at("frames").size(), 3u) << still;
    EXPECT_EQ(still.at("frames")[0].at("provenance"), "tavik_generated");
    EXPECT_EQ(still.at("frames")[1].at("label"), "pose");
    EXPECT_EQ(still.at("frames")[2].at("label"), "light");
    for (const Json& frame : still.at("frames")) EXPECT_EQ(taken(frame).width, 64u);
    EXPECT_EQ(still.at("frames")[2].at("provenance"), "user_imported");
    EXPECT_EQ(still.at("visual_note"), kVisualNote);

    const Json composite = look(R"({"query":"comp-1"})");
    EXPECT_EQ(composite.at("frames")[0].at("label"), "Final composite comp-1");
    EXPECT_EQ(composite.at("note"),
              "This picture is the final background plus HTML text overlay composite. Overlay text: . Use "
              "look_at_media(query=<background_task_id>) to inspect the text-free source.");
    EXPECT_FALSE(composite.contains("frames_in_order"));
}

// The real engine (headless Chromium) draws the composition's middle: its
// red card fills the still.
TEST(LookAtMediaEngine, TheHtmlEngineDrawsACompositionStill) {
    test::ScratchDir dir("look-at-media-engine");
    test::FakeShell& shell = test::FakeShell::make();
    html_engine_host::install(shell, {.data_base = [&] { return Result<fs::path>(dir.path()); }});
    ASSERT_TRUE(html_engine::is_initialized());
    const fs::path page = dir.path() / "card.html";
    std::ofstream(page) << R"(<!doctype html><html><head><style>body{margin:0}#c{width:256px;height:144px;)"
                           R"(background:#f00}</style></head><body>)"
                           R"(<div id="c" data-composition-id="card" data-width="256" data-height="144" )"
                           R"(data-duration="3" data-fps="30"></div></body></html>)";
    types::MediaItem item = item_at(page, "Card", "html-composition", 3);
    item.media_info.width = 256;
    item.media_info.height = 144;
    types::ProjectState project;
    project.media_items = {item};
    auto state = state::app::AppState::create(project, 10);
    const ToolOutcome outcome =
        runtime::block_on(dispatch_tool(ToolCall{"look_at_media", R"({"query":"card"})", &shell, state, {}}));
    html_engine_host::shutdown(shell);
    ASSERT_FALSE(outcome.is_error) << outcome.result;
    const Json result = Json::parse(outcome.result);
    ASSERT_EQ(result.at("frames").size(), 1u) << result;
    EXPECT_EQ(result.at("frames")[0].at("label"), "Card");
    EXPECT_EQ(result.at("frames")[0].at("timecode"), "00:00:01:12");  // 1.5 s at 25 fps
    const auto picture = taken(result.at("frames")[0]);
    ASSERT_EQ(picture.width, 256u);
    ASSERT_EQ(picture.height, 144u);
    const std::size_t middle = (std::size_t(72) * 256 + 128) * 4;
    EXPECT_EQ(picture.rgba[middle + 0], 255);
    EXPECT_EQ(picture.rgba[middle + 1], 0);
    EXPECT_EQ(picture.rgba[middle + 2], 0);
    EXPECT_EQ(picture.rgba[middle + 3], 255);
}

// The sources of a look are encoded in order; a look of several moments
// deletes each once used, and a failure takes the sources it never reached
// with it. A single-moment look leaves its frame to the frame cache.
TEST(LookSources, UsedAndUnreachedSourcesAreDeletedOnlyWhenDropped) {
    test::ScratchDir dir("look-sources");
    const fs::path master = dir.path() / "master.png";
    ASSERT_TRUE(test::make_media_with_ffmpeg(master, "-f lavfi -i color=c=blue:s=40x30 -frames:v 1"));
    const fs::path first = dir.path() / "sheet-1.png";
    const fs::path gone = dir.path() / "sheet-2.png";
    const fs::path after = dir.path() / "sheet-3.png";
    const auto lay_out = [&] {
        for (const fs::path& file : {first, after}) fs::copy_file(master, file, fs::copy_options::overwrite_existing);
    };
    const std::vector<video_look::LookSource> sources = {
        {first.string(), {0, 1}}, {gone.string(), {2, 3}}, {after.string(), {4, 5}}};

    lay_out();
    auto dropped = runtime::block_on(encode_sources({}, sources, true));
    ASSERT_FALSE(dropped);
    EXPECT_TRUE(dropped.error().to_string().starts_with("Internal error: look image: ")) << dropped.error().to_string();
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(after));

    lay_out();
    auto kept = runtime::block_on(encode_sources({}, sources, false));
    ASSERT_FALSE(kept);
    EXPECT_TRUE(fs::exists(first));
    EXPECT_TRUE(fs::exists(after));

    auto both = runtime::block_on(encode_sources({}, {sources[0], sources[2]}, true));
    ASSERT_TRUE(both) << both.error().to_string();
    ASSERT_EQ(both->size(), 2u);
    for (const auto& png : *both) {
        auto picture = utils::decode_png_rgba(png, std::uint64_t{1} << 24);
        ASSERT_TRUE(picture) << picture.error();
        EXPECT_EQ(picture->width, 40u);
        EXPECT_EQ(picture->height, 30u);
        EXPECT_NEAR(picture->rgba[2], 255, 2);  // blue, opaque
        EXPECT_NEAR(picture->rgba[0], 0, 2);
        EXPECT_EQ(picture->rgba[3], 255);
    }
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(after));
}

TEST(LookMoments, KeysByMomentCountAndRate) {
    struct Row {
        const char* name;
        std::vector<double> moments;
        std::optional<double> fps;
        std::size_t sources;
        Json result;  // frames omitted
        Json first_frame;
    };
    const std::string crowd =
        " tiles left to right then top to bottom, each with its time written under it (unnamed moments crowd where "
        "the picture changes): ";
    const Row rows[] = {
        {"one moment at 25 fps",
         {2.5},
         25.0,
         1,
         {{"timecodes", "HH:MM:SS:FF at 25 fps: FF counts frames 00-24, not hundredths of a second (00:00:01:24, "
                        "then 00:00:02:00)"}},
         {{"timecode", "00:00:02:12"}}},
        {"no rate reads seconds",
         {12.5},
         std::nullopt,
         1,
         Json::object(),
         {{"timecode", "12.50s"}}},
        {"a zero rate is no rate", {1, 2}, 0.0, 1, {{"moments", "one picture, 2" + crowd + "1.00s, 2.00s"}}, {}},
        {"two pictures at 29.97",
         {0, 1},
         29.97,
         2,
         {{"moments", "2 pictures in order, 2" + crowd + "00:00:00:00, 00:00:01:00"},
          {"timecodes", "HH:MM:SS:FF at 29.97 fps: FF counts frames 00-29, not hundredths of a second "
                        "(00:00:01:29, then 00:00:02:00)"}},
         {}},
        {"no moment", {}, 25.0, 1, Json::object(), {}},
    };
    for (const Row& row : rows) {
        Json result = Json::object();
        Json frames = Json::array({Json::object(), Json::object()});
        label_moments(result, frames, row.moments, row.fps, row.sources);
        EXPECT_EQ(result, row.result) << row.name;
        EXPECT_EQ(frames[0], row.first_frame.is_null() ? Json::object() : row.first_frame) << row.name;
        EXPECT_EQ(frames[1], Json::object()) << row.name;
    }
}

}  // namespace
}  // namespace tavik::commands::agent_tools::look_at_media
