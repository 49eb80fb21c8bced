// Extraction end to end on the real MLT runtime, with an in-process HTML
// engine that paints every page at its own size, left half opaque and right
// half clear: a still is a PNG of the page over the backdrop, a range and a
// cut list are MP4s of the page's length, rate and size, each imported as a
// media item of the project; a failure leaves neither the page nor a hidden
// render behind, requests outside a camera's shot are refused, and two
// videos extracted at once both land.

#include "commands/previz_extract/extract_scene.hpp"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/previz_extract/extract_commands.hpp"
#include "commands/previz_extract/render.hpp"
#include "html_composition/frames.hpp"
#include "html_composition/probe.hpp"
#include "ipc/dispatch.hpp"
#include "src/commands/previz_extract/engine_pages.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "support/scratch_dir.hpp"
#include "tavik-html-engine/engine.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "types/project.hpp"
#include "utils/png_decode.hpp"

namespace tavik::commands::previz_extract::extraction_cases {
namespace {

namespace fs = std::filesystem;
namespace frames = html_composition_frames;
using Json = nlohmann::json;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Left half an opaque colour (premultiplied BGRA 20 40 C0 FF), right half
// clear; or a failure for every page while `failing` is set.
class HalfPainter : public frames::FrameRenderer {
public:
    frames::FrameResult render(const fs::path& document, const std::optional<std::string>&, double seconds) override {
        hold_for_overlap(document);
        std::lock_guard lock(mutex_);
        times_.push_back(seconds);
        if (failing_) return std::unexpected(frames::FrameRenderError::failed("previz shot: test engine refuses"));
        const auto info = html_composition::probe(document);
        if (!info) return std::unexpected(frames::FrameRenderError::failed("no composition"));
        frames::HtmlFrame frame;
        frame.width = info->width;
        frame.height = info->height;
        frame.pixels.assign(std::size_t(frame.width) * frame.height * 4, 0);
        for (std::uint32_t y = 0; y < frame.height; ++y) {
            for (std::uint32_t x = 0; x < frame.width / 2; ++x) {
                std::uint8_t* p = &frame.pixels[(std::size_t(y) * frame.width + x) * 4];
                p[0] = 0x20;
                p[1] = 0x40;
                p[2] = 0xC0;
                p[3] = 0xFF;
            }
        }
        return frame;
    }
    void invalidate(const fs::path&) override {}
    void fail(bool failing) {
        std::lock_guard lock(mutex_);
        failing_ = failing;
    }
    // Makes two bakes overlap for certain: the page named `first` is not
    // drawn until another page is, and every other page then waits until
    // `first` is gone, so that its bake runs while the other extraction
    // removes its page. The waits are bounded so that a bake which never
    // comes fails the test instead of hanging it.
    void overlap_with(fs::path first) {
        std::lock_guard lock(mutex_);
        first_ = std::move(first);
    }
    // The page drawn while the one given to overlap_with was held.
    fs::path other_page() {
        std::lock_guard lock(mutex_);
        return other_;
    }
    std::vector<double> times() {
        std::lock_guard lock(mutex_);
        return times_;
    }

private:
    void hold_for_overlap(const fs::path& document) {
        constexpr auto kBound = std::chrono::minutes(5);
        std::unique_lock lock(mutex_);
        if (first_.empty()) return;
        if (document.filename() == first_.filename()) {
            overlapped_.wait_for(lock, kBound, [&] { return other_drawn_; });
            return;
        }
        other_drawn_ = true;
        other_ = document;
        overlapped_.notify_all();
        const fs::path first = first_;
        lock.unlock();
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        std::error_code error;
        while (fs::exists(first, error) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::mutex mutex_;
    std::condition_variable overlapped_;
    bool failing_ = false;
    std::vector<double> times_;
    fs::path first_;
    bool other_drawn_ = false;
    fs::path other_;
};

// The scene of the fixture with two cameras of two seconds' shot each.
std::string two_camera_scene() {
    Json scene = Json::parse(read_text(fs::path(TAVIK_TEST_DATA_DIR) / "previz_scene" / "valid_scene.json"));
    return scene.dump();
}

class PrevizExtraction : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* cache = std::getenv("XDG_CACHE_HOME")) saved_cache_ = cache;
        base_ = fs::canonical(scratch_.path());
        ::setenv("XDG_CACHE_HOME", (base_ / "cache").c_str(), 1);
        root_ = base_ / "Film";
        fs::create_directories(root_ / ".tavik");
        scene_ = root_ / "Previz" / "Kitchen";
        fs::create_directories(scene_);
        std::ofstream(scene_ / "scene.json", std::ios::binary) << two_camera_scene();
        state_ = state::app::testing::make_main_state("Film");
        runtime::block_on([](state::app::AppState& s, std::string entry) -> runtime::Task<void> {
            auto project = co_await s.project.project.write();
            project->project_info.file_path = std::move(entry);
        }(*state_, (root_ / ".tavik" / "project.tavik").string()));
        sessions_->main_session = std::make_shared<state::ProjectSession>(state_);
        ASSERT_TRUE(app_.managed().manage<ipc::ProjectSessionsView>(sessions_));
        runtime_ = std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime());
        ASSERT_TRUE(app_.managed().manage<mlt::MltRuntime>(runtime_));
        ASSERT_TRUE(register_commands(dispatcher_));
        frames::install_renderer(painter_);
    }
    void TearDown() override {
        frames::install_renderer(nullptr);
        if (saved_cache_) {
            ::setenv("XDG_CACHE_HOME", saved_cache_->c_str(), 1);
        } else {
            ::unsetenv("XDG_CACHE_HOME");
        }
    }

    std::string extract(Json request) {
        ipc::testing::Recorder recorder;
        start_extraction(std::move(request), recorder);
        return answer_of(recorder);
    }
    void start_extraction(Json request, ipc::testing::Recorder& recorder) {
        Json body = {{"sceneDir", scene_.string()}, {"request", std::move(request)}};
        EXPECT_TRUE(dispatcher_.invoke(
            ipc::testing::make_call("extract_previz_media", std::move(body), "main", &app_, recorder)));
    }
    std::string answer_of(const ipc::testing::Recorder& recorder) {
        // A render of full-size frames under the sanitizers on a loaded
        // machine takes far longer than a command's usual answer.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(15);
        while (recorder.count() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return ipc::testing::show(recorder.wait());
    }
    // The imported item's file, checked to be a media item of the project.
    fs::path imported_file(const std::string& answer) {
        EXPECT_TRUE(answer.starts_with("json:")) << answer;
        if (!answer.starts_with("json:")) return {};
        const Json item = Json::parse(answer.substr(5));
        const std::string id = item["id"];
        const bool listed = runtime::block_on([](state::app::AppState& s, std::string wanted) -> runtime::Task<bool> {
            auto project = co_await s.project.project.read();
            for (const auto& media : project->media_items) {
                if (media.id.to_string() == wanted) co_return true;
            }
            co_return false;
        }(*state_, id));
        EXPECT_TRUE(listed) << id;
        return fs::path(item["file_path"].get<std::string>());
    }
    // The first shot page found under previz-extract, waiting for one to be
    // written; empty when none came.
    fs::path written_page() const {
        const fs::path folder = base_ / "cache" / "tavik" / "previz-extract";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        while (std::chrono::steady_clock::now() < deadline) {
            std::error_code error;
            for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
                if (it->path().extension() == ".html") return it->path();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return {};
    }
    std::vector<fs::path> leftovers() const {
        std::vector<fs::path> out;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(base_ / "cache" / "tavik" / "previz-extract", error)) {
            out.push_back(entry.path());
        }
        for (const auto& entry : fs::directory_iterator(root_)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(".") && name != ".tavik") out.push_back(entry.path());
        }
        return out;
    }

    test::ScratchDir scratch_{"previz-extraction"};
    std::optional<std::string> saved_cache_;
    fs::path base_;
    fs::path root_;
    fs::path scene_;
    std::shared_ptr<state::app::AppState> state_;
    std::shared_ptr<ipc::testing::FakeSessions> sessions_ = std::make_shared<ipc::testing::FakeSessions>();
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
    std::shared_ptr<mlt::MltRuntime> runtime_;
    std::shared_ptr<HalfPainter> painter_ = std::make_shared<HalfPainter>();
};

TEST_F(PrevizExtraction, AStillIsThePageOverTheBackdrop) {
    const fs::path still = imported_file(extract({{"camera_id", "c1"}, {"selection", {{"kind", "frame"}, {"time_sec", 0}}}}));
    ASSERT_FALSE(still.empty());
    EXPECT_EQ(still.parent_path(), root_);
    EXPECT_TRUE(still.filename().string().starts_with("1A-frame-")) << still;
    EXPECT_EQ(still.extension(), ".png");
    // The camera's in is the page's time 0.
    ASSERT_FALSE(painter_->times().empty());
    EXPECT_EQ(painter_->times().back(), 0.0);
    // The page's own size (the camera's default sensor), opaque, the left
    // half as painted and the clear right half showing the backdrop.
    const std::string bytes = read_text(still);
    auto picture = utils::decode_png_rgba(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 1u << 24);
    ASSERT_TRUE(picture) << picture.error();
    EXPECT_EQ(picture->width, 1920u);
    EXPECT_EQ(picture->height, 1080u);
    auto pixel = [&](std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* p = &picture->rgba[(std::size_t(y) * picture->width + x) * 4];
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(pixel(1, 1), (std::vector<int>{0xC0, 0x40, 0x20, 0xFF}));
    EXPECT_EQ(pixel(1918, 1078), (std::vector<int>{0x16, 0x14, 0x14, 0xFF}));
    EXPECT_TRUE(leftovers().empty());

    // The same request again is another file and another item.
    const fs::path again =
        imported_file(extract({{"camera_id", "c1"}, {"selection", {{"kind", "frame"}, {"time_sec", 0}}}}));
    EXPECT_NE(again, still);
    EXPECT_TRUE(fs::is_regular_file(again));
    EXPECT_TRUE(fs::is_regular_file(still));

    // At out, or outside the shot: refused, nothing rendered.
    const std::size_t drawn = painter_->times().size();
    const std::string at_out = extract({{"camera_id", "c1"}, {"selection", {{"kind", "frame"}, {"time_sec", 4}}}});
    EXPECT_EQ(at_out, R"x(error:{"code":"EditRejected","details":"the frame must be inside the camera's shot (out is exclusive)"})x");
    EXPECT_EQ(extract({{"selection", {{"kind", "frame"}, {"time_sec", 1}}}}),
              R"(error:{"code":"EditRejected","details":"the selected camera no longer exists"})");
    for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), -0.5}) {
        auto refused = runtime::block_on(
            extract_scene(app_, state_, scene_, selection::Frame{bad}, camera_with_id("c1")));
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error().to_string(),
                  "Edit rejected: the frame must be inside the camera's shot (out is exclusive)");
    }
    const std::string stray = extract({{"camera_id", "c1"}, {"selection", {{"kind", "frame"}, {"time_sec", 1}, {"x", 1}}}});
    EXPECT_TRUE(stray.starts_with("error:\"invalid args `request`")) << stray;
    EXPECT_EQ(painter_->times().size(), drawn);

    // Without the media runtime nothing is rendered and the page is gone.
    ipc::testing::FakeApp bare;
    auto no_runtime = runtime::block_on(extract_scene(bare, state_, scene_, selection::Frame{1}, camera_with_id("c1")));
    ASSERT_FALSE(no_runtime);
    EXPECT_EQ(no_runtime.error().to_string(), "Edit rejected: the media runtime is unavailable");
    EXPECT_EQ(painter_->times().size(), drawn);
    EXPECT_TRUE(leftovers().empty());

    // An engine that cannot draw the page leaves nothing behind.
    painter_->fail(true);
    const std::string failed = extract({{"camera_id", "c1"}, {"selection", {{"kind", "frame"}, {"time_sec", 1}}}});
    EXPECT_TRUE(failed.starts_with(R"(error:{"code":"EditRejected","details":"the HTML engine could not render)"))
        << failed;
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(PrevizExtraction, RangesAndCutListsBecomeVideosOfThePage) {
    const fs::path range = imported_file(extract(
        {{"camera_id", "c1"}, {"selection", {{"kind", "range"}, {"start_sec", 0}, {"end_sec", 2}}}}));
    ASSERT_FALSE(range.empty());
    EXPECT_TRUE(range.filename().string().starts_with("1A-video-")) << range;
    const std::string cuts_answer = extract(
        {{"selection",
          {{"kind", "sequence"},
           {"cuts", Json::array({{{"camera_id", "c1"}, {"start_sec", 0}, {"end_sec", 1}},
                                 {{"camera_id", "c2"}, {"start_sec", 1}, {"end_sec", 3}}})}}}});
    const fs::path cuts = imported_file(cuts_answer);
    ASSERT_FALSE(cuts.empty());
    EXPECT_TRUE(cuts.filename().string().starts_with("Previz-cuts-video-")) << cuts;
    struct Expected {
        fs::path file;
        double seconds;
    };
    for (const Expected& e : {Expected{range, 2.0}, Expected{cuts, 3.0}}) {
        EXPECT_EQ(e.file.extension(), ".mp4");
        const std::string stream = mlt::test::ffprobe(
            e.file, "-select_streams v:0 -show_entries stream=codec_name,width,height,r_frame_rate -of csv=p=0");
        EXPECT_EQ(stream, "h264,1920,1080,24/1") << e.file;
        const double duration =
            std::stod(mlt::test::ffprobe(e.file, "-show_entries format=duration -of csv=p=0"));
        EXPECT_NEAR(duration, e.seconds, 1.0 / 24 + 0.05) << e.file;
    }
    EXPECT_TRUE(leftovers().empty());

    // A range the page builder refuses, and cuts that are not the scene's.
    const std::string bad_range =
        extract({{"camera_id", "c1"}, {"selection", {{"kind", "range"}, {"start_sec", 3}, {"end_sec", 9}}}});
    EXPECT_TRUE(bad_range.starts_with(R"(error:{"code":"Internal")")) << bad_range;
    const std::string bad_cuts = extract(
        {{"selection",
          {{"kind", "sequence"}, {"cuts", Json::array({{{"camera_id", "nobody"}, {"start_sec", 0}, {"end_sec", 1}}})}}}});
    EXPECT_TRUE(bad_cuts.starts_with(R"(error:{"code":"Internal")")) << bad_cuts;
    EXPECT_TRUE(leftovers().empty());
}

// Extractions may run side by side: a second video of the same scene,
// started once the first has written its page and drawn while the first
// ends and removes its page, must not be cancelled by it.
TEST_F(PrevizExtraction, TwoVideosOfOneSceneAtOnceBothLand) {
    const Json range = {{"camera_id", "c1"}, {"selection", {{"kind", "range"}, {"start_sec", 0}, {"end_sec", 1}}}};
    ipc::testing::Recorder first;
    ipc::testing::Recorder second;
    start_extraction(range, first);
    const fs::path first_page = written_page();
    ASSERT_FALSE(first_page.empty()) << "the first extraction wrote no page";
    painter_->overlap_with(first_page);
    start_extraction(range, second);
    const std::string first_answer = answer_of(first);
    const std::string second_answer = answer_of(second);
    const fs::path one = imported_file(first_answer);
    const fs::path two = imported_file(second_answer);
    ASSERT_FALSE(one.empty()) << first_answer;
    ASSERT_FALSE(two.empty()) << second_answer;
    EXPECT_NE(one, two);
    // The two pages stood side by side and neither spoiled the other's bake.
    ASSERT_FALSE(painter_->other_page().empty());
    EXPECT_NE(painter_->other_page(), first_page);
    for (const fs::path& video : {one, two}) {
        EXPECT_TRUE(video.filename().string().starts_with("1A-video-")) << video;
        EXPECT_NEAR(std::stod(mlt::test::ffprobe(video, "-show_entries format=duration -of csv=p=0")), 1.0,
                    1.0 / 24 + 0.05)
            << video;
    }
    EXPECT_TRUE(leftovers().empty());
}

// The whole road with the browser and the previz page runtime drawing the
// scene: a one-second range of a camera becomes an imported MP4.
TEST_F(PrevizExtraction, WithTheEngineARangeOfTheDrawnSceneIsImported) {
    auto started = html_engine::initialize({.root_cache_path = base_ / "launch"});
    ASSERT_TRUE(started) << started.error().to_string();
    auto pages = std::make_shared<test::EnginePages>();
    frames::install_renderer(pages);
    const std::string answer =
        extract({{"camera_id", "c2"}, {"selection", {{"kind", "range"}, {"start_sec", 1}, {"end_sec", 2}}}});
    frames::install_renderer(nullptr);
    pages->close_all();
    html_engine::shutdown();
    const fs::path video = imported_file(answer);
    ASSERT_FALSE(video.empty()) << answer;
    EXPECT_TRUE(video.filename().string().starts_with("1B-video-")) << video;
    EXPECT_EQ(mlt::test::ffprobe(video, "-select_streams v:0 -show_entries stream=codec_name,width,height,r_frame_rate "
                                        "-of csv=p=0"),
              "h264,1920,1080,24/1");
    EXPECT_NEAR(std::stod(mlt::test::ffprobe(video, "-show_entries format=duration -of csv=p=0")), 1.0, 1.0 / 24 + 0.05);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(PrevizExtraction, ARenderIntoADestinationWithoutAFolderOrNameIsRefused) {
    const fs::path page = base_ / "page.html";
    std::ofstream(page) << "<div data-composition-id='x' data-width='8' data-height='4' data-duration='1'></div>";
    auto no_folder = render(page, "x.png", render_kind::Still{0}, *runtime_);
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error().to_string(), "Edit rejected: the extraction destination has no folder");
    auto no_name = render(page, base_ / "out" / "", render_kind::Still{0}, *runtime_);
    ASSERT_FALSE(no_name);
    EXPECT_EQ(no_name.error().to_string(), "Edit rejected: the extraction destination has no name");
}

}  // namespace
}  // namespace tavik::commands::previz_extract::extraction_cases
