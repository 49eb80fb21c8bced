// The seam colour match through the dispatcher with the real render engine,
// on ffmpeg-made clips and seam frames, checked with ffmpeg and ffprobe: a
// darker clip comes back matched as H.264 with its ends closer to the seam
// frames, a second call reuses the landed clip, a touched input renders
// anew, media outside the AI studio folder are refused, and frames that
// already match give the clip back as sent. Also the colour sampler on the
// real frame sessions.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_render_sessions.hpp"
#include "commands/color_match/frames.hpp"
#include "commands/color_match/seam.hpp"
#include "ipc/dispatch.hpp"
#include "mlt_engine/diagnostics.hpp"
#include "mlt_engine/session/frame_session.hpp"
#include "runtime/runtime.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "support/one_clip_sequence.hpp"
#include "support/probed_media.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "types/project.hpp"

namespace tavik::commands::color_match {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr std::uint32_t kSeamWidth = 320;
constexpr std::uint32_t kSeamHeight = 180;
constexpr std::size_t kSeamFrameBytes = std::size_t{kSeamWidth} * kSeamHeight * 3;
constexpr const char* kSeamPicture = "testsrc2=size=320x180:rate=30:duration=2";

std::vector<std::uint8_t> file_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every frame of a video or picture as 320 × 180 RGB, one after another.
std::vector<std::uint8_t> decoded_rgb(const fs::path& media, const fs::path& scratch) {
    const fs::path raw = scratch / (media.filename().string() + ".rgb");
    test::shell_output("ffmpeg -v error -y -i " + test::shell_quote(media.string()) +
                       " -vf scale=320:180 -f rawvideo -pix_fmt rgb24 " + test::shell_quote(raw.string()) + " 2>&1");
    return file_bytes(raw);
}

double mean_difference(const std::uint8_t* a, const std::uint8_t* b) {
    double sum = 0;
    for (std::size_t i = 0; i < kSeamFrameBytes; ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(kSeamFrameBytes);
}

// The differences of a clip's first and last frames from the two seam frames.
std::pair<double, double> seam_differences(const fs::path& clip, const fs::path& start, const fs::path& end,
                                           const fs::path& scratch) {
    const auto frames = decoded_rgb(clip, scratch);
    const auto first = decoded_rgb(start, scratch);
    const auto last = decoded_rgb(end, scratch);
    if (frames.size() < kSeamFrameBytes || first.size() != kSeamFrameBytes || last.size() != kSeamFrameBytes) {
        return {1e9, 1e9};
    }
    return {mean_difference(frames.data(), first.data()),
            mean_difference(frames.data() + frames.size() - kSeamFrameBytes, last.data())};
}

class SeamMatchCommand : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(seam::register_commands(dispatcher_));
        state::manage_project_sessions(app_.managed(), sessions_);
        app_.managed().manage(std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime()));
        root_ = fs::canonical(dir_.path()) / "Film";
        fs::create_directories(media() / "results");
        fs::create_directories(media() / "frames");
        runtime::block_on([](state::app::AppState& s, std::string entry) -> runtime::Task<void> {
            auto project = co_await s.project.project.write();
            project->project_info.file_path = std::move(entry);
        }(sessions_->main()->state(), (root_ / ".tavik" / "project.tavik").string()));
        start_ = media() / "frames" / "start.png";
        end_ = media() / "frames" / "end.png";
        const std::string picture = std::string("-f lavfi -i ") + kSeamPicture;
        ASSERT_TRUE(test::make_media_with_ffmpeg(start_, picture + " -vf " + test::shell_quote("select=eq(n\\,0)") + " -frames:v 1"));
        ASSERT_TRUE(test::make_media_with_ffmpeg(end_, picture + " -vf " + test::shell_quote("select=eq(n\\,59)") + " -frames:v 1"));
        // The generation came out darker than both seams.
        clip_ = media() / "results" / "generated.mp4";
        ASSERT_TRUE(test::make_media_with_ffmpeg(
            clip_, picture + " -vf eq=brightness=-0.12 -c:v libx264 -pix_fmt yuv420p -crf 12"));
    }

    std::string call(json args) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call("match_generated_video_seams", std::move(args), "main",
                                                               &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    json args(const fs::path& source, const fs::path& start, const fs::path& end, const fs::path& root) const {
        return {{"sourcePath", source.string()}, {"startFramePath", start.string()}, {"endFramePath", end.string()},
                {"expectedProjectRoot", root.string()}, {"provenance", nullptr}};
    }
    static fs::path answered_path(const std::string& shown) {
        EXPECT_TRUE(shown.starts_with("json:\"")) << shown;
        if (!shown.starts_with("json:\"")) return {};
        return fs::path(json::parse(shown.substr(5)).get<std::string>());
    }
    fs::path media() const { return root_ / ".tavik" / "ai-studio" / "media"; }
    bool no_work_left() const {
        const fs::path base = dir_.path() / "cache" / "tavik" / "tavik-seam";
        return !fs::exists(base) || fs::is_empty(base);
    }
    std::size_t results_count() const {
        return std::size_t(std::distance(fs::directory_iterator(media() / "results"), fs::directory_iterator()));
    }

    test::ScratchDir dir_{"seam-match"};
    test::ScopedEnv cache_{"XDG_CACHE_HOME", (dir_.path() / "cache").string()};
    fs::path root_;
    fs::path start_;
    fs::path end_;
    fs::path clip_;
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
    std::shared_ptr<state::ProjectSessions> sessions_ =
        std::make_shared<state::ProjectSessions>(state::app::testing::make_main_state());
};

TEST_F(SeamMatchCommand, ADarkerClipLandsMatchedOnceAndAnewWhenAnInputIsTouched) {
    // The page may name the project through a link to its folder.
    const fs::path linked_root = dir_.path() / "linked";
    fs::create_directory_symlink(root_, linked_root);
    const fs::path matched = answered_path(call(args(clip_, start_, end_, linked_root)));
    ASSERT_EQ(matched.parent_path(), media() / "results");
    EXPECT_TRUE(matched.filename().string().starts_with("seam-")) << matched;
    EXPECT_EQ(matched.extension(), ".mp4");
    EXPECT_EQ(matched.filename().string().size(), std::string("seam-0123456789abcdef.mp4").size());
    EXPECT_EQ(test::ffprobe_video_entry(matched, "codec_name"), "h264");
    const auto before = seam_differences(clip_, start_, end_, dir_.path());
    const auto after = seam_differences(matched, start_, end_, dir_.path());
    EXPECT_LT(after.first, before.first - 5) << before.first << " -> " << after.first;
    EXPECT_LT(after.second, before.second - 5) << before.second << " -> " << after.second;
    EXPECT_TRUE(no_work_left());

    const auto landed_at = fs::last_write_time(matched);
    EXPECT_EQ(answered_path(call(args(clip_, start_, end_, root_))), matched) << "the same inputs reuse the clip";
    EXPECT_EQ(fs::last_write_time(matched), landed_at);
    EXPECT_EQ(results_count(), 2u);

    fs::last_write_time(start_, fs::last_write_time(start_) + std::chrono::seconds(5));
    const fs::path again = answered_path(call(args(clip_, start_, end_, root_)));
    EXPECT_NE(again, matched) << "a touched seam frame is a new input";
    EXPECT_TRUE(fs::is_regular_file(again));
    EXPECT_EQ(results_count(), 3u);
    EXPECT_TRUE(no_work_left());
}

TEST_F(SeamMatchCommand, InputsOutsideTheStudioMediaAndAnotherProjectAreRefused) {
    const fs::path elsewhere = root_ / "renders" / "generated.mp4";
    fs::create_directories(elsewhere.parent_path());
    fs::copy_file(clip_, elsewhere);
    const std::string outside = call(args(elsewhere, start_, end_, root_));
    EXPECT_NE(outside.find("seam inputs must be captured project media"), std::string::npos) << outside;

    fs::create_directories(dir_.path() / "Other");
    const std::string moved = call(args(clip_, start_, end_, dir_.path() / "Other"));
    EXPECT_NE(moved.find("project changed while matching generation colour"), std::string::npos) << moved;
    EXPECT_EQ(results_count(), 1u);
    EXPECT_TRUE(no_work_left());
}

TEST_F(SeamMatchCommand, SeamFramesThatAlreadyMatchAnswerTheSourceAsSent) {
    const fs::path own_start = media() / "frames" / "own-start.png";
    const fs::path own_end = media() / "frames" / "own-end.png";
    ASSERT_TRUE(test::make_media_with_ffmpeg(own_start, "-i " + test::shell_quote(clip_.string()) +
                                                            " -vf " + test::shell_quote("select=eq(n\\,0)") + " -frames:v 1"));
    ASSERT_TRUE(test::make_media_with_ffmpeg(own_end, "-i " + test::shell_quote(clip_.string()) +
                                                          " -vf " + test::shell_quote("select=eq(n\\,59)") + " -frames:v 1"));
    // Spelled otherwise than its canonical path: the answer is the text sent.
    const std::string sent = (media() / "results" / "." / "generated.mp4").string();
    const std::string shown = call(args(sent, own_start, own_end, root_));
    EXPECT_EQ(shown, "json:" + json(sent).dump());
    EXPECT_EQ(results_count(), 1u) << "nothing was rendered into the results";
    EXPECT_TRUE(no_work_left());
}

class ColourFrameSampler : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path source = dir_.path() / "blue.mp4";
        ASSERT_TRUE(test::make_media_with_ffmpeg(
            source, "-f lavfi -i color=c=0x2040c0:size=320x180:rate=25:duration=2 -c:v libx264 -pix_fmt yuv420p"));
        auto item = test::probe_media_item(source);
        ASSERT_TRUE(item);
        item->id = *utils::Uuid::parse("00000000-0000-4000-8000-0000000000a1");
        media_ = {*item};
        sequence_ = test::one_clip_sequence({.media = item->id, .width = 320, .height = 180, .fps = 25, .length = 2});
        sessions_ = app_render_sessions::start_render_sessions(mlt::test::real_runtime(), diagnostics_,
                                                               app_render_sessions::render_workers());
        app_render_sessions::manage_render_sessions(app_.managed(), sessions_);
    }

    test::ScratchDir dir_{"colour-sampler"};
    mlt_engine::MltDiagnostics diagnostics_;
    app_render_sessions::RenderSessions sessions_;
    ipc::testing::FakeApp app_;
    std::vector<types::MediaItem> media_;
    types::Sequence sequence_;
};

TEST_F(ColourFrameSampler, AQuarterSizeFrameOfAPrivateCopyOfTheSequence) {
    auto renderer = frames::SequenceFrameRenderer::create(&app_, sequence_, {sequence_}, media_);
    ASSERT_TRUE(renderer) << renderer.error().to_string();
    EXPECT_NE(renderer->graph_key(), sequence_.id);
    const auto rgb = renderer->render_rgb(0.5, 0.25);
    ASSERT_TRUE(rgb) << rgb.error().to_string();
    ASSERT_EQ(rgb->size(), 80u * 45u * 3u);
    const std::size_t middle = (22 * 80 + 40) * 3;
    EXPECT_NEAR((*rgb)[middle], 0x20, 12);
    EXPECT_NEAR((*rgb)[middle + 1], 0x40, 12);
    EXPECT_NEAR((*rgb)[middle + 2], 0xc0, 12);

    // The program's own graph of the sequence was never compiled.
    const auto program = sessions_.frames->effects().status(sequence_.id);
    ASSERT_TRUE(program);
    EXPECT_FALSE(*program);
    const auto copy = sessions_.frames->effects().status(renderer->graph_key());
    ASSERT_TRUE(copy);
    EXPECT_TRUE(*copy);

    auto other = frames::SequenceFrameRenderer::create(&app_, sequence_, {sequence_}, media_);
    ASSERT_TRUE(other);
    EXPECT_NE(other->graph_key(), renderer->graph_key()) << "two renderers never share a graph";
}

}  // namespace
}  // namespace tavik::commands::color_match
