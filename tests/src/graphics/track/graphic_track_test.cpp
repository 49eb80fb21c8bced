#include "graphics/track/graphic_track.hpp"

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "src/graphics/track/graphic_edit_fixture.hpp"
#include "support/shell_command.hpp"

namespace tavik::graphic_track {
namespace {

constexpr std::uint32_t max_index = std::numeric_limits<std::uint32_t>::max();

types::MediaItem media(std::uint32_t width, std::uint32_t height, double fps, double pixel_aspect = 1.0) {
    types::MediaItem item;
    item.file_name = "shot.mov";
    item.media_info.width = width;
    item.media_info.height = height;
    item.media_info.fps = fps;
    item.media_info.pixel_aspect_ratio = pixel_aspect;
    return item;
}

std::string rejection(const TavikError& error) {
    const auto* rejected = error.as<error_kind::EditRejected>();
    return rejected != nullptr ? rejected->reason : "not EditRejected: " + error.to_string();
}

BgraFrame bgra_of_gray(const std::uint8_t* gray, std::uint32_t width, std::uint32_t height) {
    // Padded rows, as a real renderer may deliver them.
    const std::uint64_t stride = std::uint64_t{width} * 4 + 32;
    BgraFrame frame{std::vector<std::uint8_t>(stride * height, 0xEE), width, height, stride};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = frame.bytes.data() + y * stride + std::uint64_t{x} * 4;
            p[0] = p[1] = p[2] = gray[std::uint64_t{y} * width + x];
            p[3] = 255;
        }
    }
    return frame;
}

// Frames decoded by ffmpeg from a lavfi graph into gray planes, once.
class FfmpegFrameSource final : public FrameSource {
public:
    static std::optional<FfmpegFrameSource> decode(const std::string& graph, std::uint32_t width, std::uint32_t height,
                                                   FrameRate rate) {
        auto raw = test::shell_output("ffmpeg -v error -f lavfi -i " + test::shell_quote(graph) +
                                      " -f rawvideo -pix_fmt gray -");
        if (!raw || raw->empty() || raw->size() % (std::size_t{width} * height) != 0) return std::nullopt;
        return FfmpegFrameSource(std::move(*raw), width, height, rate);
    }

    FrameRate frame_rate() const override { return rate_; }

    std::expected<BgraFrame, std::string> render_bgra_frame_at_size(std::uint32_t index, std::int32_t width,
                                                                    std::int32_t height) override {
        if (width != static_cast<std::int32_t>(width_) || height != static_cast<std::int32_t>(height_)) {
            return std::unexpected("asked for " + std::to_string(width) + "x" + std::to_string(height));
        }
        const std::size_t plane = std::size_t{width_} * height_;
        if (index >= gray_.size() / plane) return std::unexpected("frame " + std::to_string(index) + " is past the end");
        return bgra_of_gray(reinterpret_cast<const std::uint8_t*>(gray_.data()) + index * plane, width_, height_);
    }

    std::size_t frames() const { return gray_.size() / (std::size_t{width_} * height_); }

private:
    FfmpegFrameSource(std::string gray, std::uint32_t width, std::uint32_t height, FrameRate rate)
        : gray_(std::move(gray)), width_(width), height_(height), rate_(rate) {}

    std::string gray_;
    std::uint32_t width_;
    std::uint32_t height_;
    FrameRate rate_;
};

// A grey 480 × 270 clip at 25 fps with a white 40 × 30 box whose top left
// corner is at `corner(k)` on frame k.
template <typename Corner>
std::string moving_box(Corner corner, int frames = 100) {
    std::string commands;
    for (int k = 1; k < frames; ++k) {
        const auto [x, y] = corner(k);
        // Just before frame k's time, so that rounding never moves it a frame.
        commands += std::to_string(k * 0.04 - 0.01) + " drawbox x " + std::to_string(x) + ", drawbox y " +
                    std::to_string(y) + ";";
    }
    const auto [x0, y0] = corner(0);
    return "color=c=gray:s=480x270:r=25:d=" + std::to_string(frames * 0.04) + ",sendcmd=c='" + commands +
           "',drawbox=x=" + std::to_string(x0) + ":y=" + std::to_string(y0) + ":w=40:h=30:c=white:t=fill";
}

OpenFrameSource opener(FfmpegFrameSource source) {
    return [source = std::move(source)](const types::MediaItem& item, double fps)
               -> std::expected<std::unique_ptr<FrameSource>, std::string> {
        if (fps != item.media_info.fps) return std::unexpected(std::string("opened at another rate"));
        return std::make_unique<FfmpegFrameSource>(source);
    };
}

TEST(GraphicTrackFfmpeg, SamplesFollowAMovingBoxWithinAPixel) {
    const auto corner = [](int k) { return std::pair{60 + 3 * k, 60 + k}; };
    auto source = FfmpegFrameSource::decode(moving_box(corner), 480, 270, {25, 1});
    ASSERT_TRUE(source) << "ffmpeg could not make the clip";
    ASSERT_EQ(source->frames(), 100u);

    // 0.5 s is frame 12.5, taken as 13; 3 s is frame 75, the last one followed.
    TrackingJob job{media(1920, 1080, 25), 0.5, 3.0, 99.0 / 480, 73.0 / 270};
    const auto samples = follow(opener(*source), job);
    ASSERT_TRUE(samples) << rejection(samples.error());
    ASSERT_EQ(samples->size(), 63u);
    EXPECT_EQ(samples->front(), (graphic_anchor::Sample{13 / 25.0, job.x, job.y}));
    for (std::size_t i = 0; i < samples->size(); ++i) {
        const int k = 13 + static_cast<int>(i);
        const auto [t, x, y] = (*samples)[i];
        const auto [bx, by] = corner(k);
        EXPECT_DOUBLE_EQ(t, k / 25.0);
        EXPECT_NEAR(x * 480, bx, 1.0) << "frame " << k;
        EXPECT_NEAR(y * 270, by, 1.0) << "frame " << k;
    }
}

TEST(GraphicTrackFfmpeg, PlainSpotsAndVanishingBoxesAreRefused) {
    struct Case {
        const char* name;
        int x1;        // the box's left edge from frame 1 on (it starts at 100)
        double x, y;   // the picked point
        const char* message;
    };
    const Case cases[] = {
        {"grey background", 100, 0.9, 0.9, "that spot is too plain to follow; pick a detail with edges"},
        {"inside the box", 100, 120.0 / 480, 115.0 / 270, "that spot is too plain to follow; pick a detail with edges"},
        {"box leaves the picture", 600, 100.0 / 480, 100.0 / 270,
         "the point was lost right away; pick a detail that stays in view"},
        {"box jumps past the search", 140, 100.0 / 480, 100.0 / 270,
         "the point was lost right away; pick a detail that stays in view"},
    };
    for (const auto& c : cases) {
        const int x1 = c.x1;
        auto source = FfmpegFrameSource::decode(
            moving_box([x1](int k) { return std::pair{k == 0 ? 100 : x1, 100}; }, 10), 480, 270, {25, 1});
        ASSERT_TRUE(source) << c.name;
        TrackingJob job{media(1920, 1080, 25), 0, 0.3, c.x, c.y};
        const auto samples = follow(opener(*source), job);
        ASSERT_FALSE(samples) << c.name;
        EXPECT_EQ(rejection(samples.error()), c.message) << c.name;
    }
}

TEST(GraphicTrackFfmpeg, ABoxLeavingLaterKeepsTheSamplesUpToThere) {
    const auto corner = [](int k) { return std::pair{380 + 8 * k, 120}; };
    auto source = FfmpegFrameSource::decode(moving_box(corner, 30), 480, 270, {25, 1});
    ASSERT_TRUE(source);
    TrackingJob job{media(1920, 1080, 25), 0, 1.0, 380.0 / 480, 120.0 / 270};
    const auto samples = follow(opener(*source), job);
    ASSERT_TRUE(samples) << rejection(samples.error());
    // The corner leaves the area a patch can be centred in (x ≤ 467) after frame 10.
    EXPECT_GE(samples->size(), 11u);
    EXPECT_LT(samples->size(), 26u);
    for (std::size_t k = 0; k <= 10; ++k) EXPECT_NEAR((*samples)[k][1] * 480, corner(int(k)).first, 1.0) << k;
    for (const auto& sample : *samples) EXPECT_LE(sample[1] * 480, 467.5);
}

// A still noise picture delivered at a chosen size; records what was asked.
class StillSource final : public FrameSource {
public:
    StillSource(FrameRate rate, std::uint32_t width, std::uint32_t height, std::vector<std::uint32_t>* asked,
                std::optional<std::uint32_t> fail_at = std::nullopt)
        : rate_(rate), width_(width), height_(height), asked_(asked), fail_at_(fail_at) {
        gray_.resize(std::size_t{width} * height);
        std::uint32_t h = 2463534242u;
        for (auto& v : gray_) {
            h ^= h << 13;
            h ^= h >> 17;
            h ^= h << 5;
            v = static_cast<std::uint8_t>(h);
        }
    }
    FrameRate frame_rate() const override { return rate_; }
    std::expected<BgraFrame, std::string> render_bgra_frame_at_size(std::uint32_t index, std::int32_t width,
                                                                    std::int32_t height) override {
        if (asked_ != nullptr) asked_->push_back(index);
        if (fail_at_ && index == *fail_at_) return std::unexpected(std::string("decoder gave up"));
        last_size_ = {width, height};
        return bgra_of_gray(gray_.data(), width_, height_);
    }
    std::pair<std::int32_t, std::int32_t> last_size_{};

private:
    FrameRate rate_;
    std::uint32_t width_;
    std::uint32_t height_;
    std::vector<std::uint32_t>* asked_;
    std::optional<std::uint32_t> fail_at_;
    std::vector<std::uint8_t> gray_;
};

OpenFrameSource still(FrameRate rate, std::uint32_t width, std::uint32_t height, std::vector<std::uint32_t>* asked,
                      std::optional<std::uint32_t> fail_at = std::nullopt) {
    return [=](const types::MediaItem&, double) -> std::expected<std::unique_ptr<FrameSource>, std::string> {
        return std::make_unique<StillSource>(rate, width, height, asked, fail_at);
    };
}

TEST(GraphicTrackFollow, ReadsTheStartFrameAnd900More) {
    // At 25 fps a start of 2 s and an end of 100 s read frames 50 to 950.
    std::vector<std::uint32_t> asked;
    const TrackingJob job{media(480, 30, 25), 2.0, 100.0, 0.5, 0.5};
    const auto samples = follow(still({25, 1}, 480, 30, &asked), job);
    ASSERT_TRUE(samples) << rejection(samples.error());
    ASSERT_EQ(asked.size(), 901u);
    EXPECT_EQ(asked.front(), 50u);
    EXPECT_EQ(asked.back(), 950u);
    ASSERT_EQ(samples->size(), 901u);
    EXPECT_DOUBLE_EQ(samples->back()[0], 38.0);
    EXPECT_DOUBLE_EQ(samples->back()[0] - samples->front()[0], 36.0);
}

TEST(GraphicTrackFollow, RunsEndingOnTheLastFrameIndexStop) {
    std::vector<std::uint32_t> asked;
    const TrackingJob job{media(480, 30, 1), double(max_index) - 3, 1e12, 0.5, 0.5};
    const auto samples = follow(still({1, 1}, 480, 30, &asked), job);
    ASSERT_TRUE(samples) << rejection(samples.error());
    EXPECT_EQ(asked, (std::vector<std::uint32_t>{max_index - 3, max_index - 2, max_index - 1, max_index}));
    EXPECT_EQ(samples->size(), 4u);
}

TEST(GraphicTrackFollow, SourceFailuresBecomeRejections) {
    const TrackingJob job{media(480, 30, 30), 0, 1, 0.5, 0.5};
    struct Case {
        const char* name;
        OpenFrameSource open;
        const char* message;
    };
    const Case cases[] = {
        {"contract", [](const types::MediaItem&, double) -> std::expected<std::unique_ptr<FrameSource>, std::string> {
             return std::unexpected(std::string("source media \"shot.mov\" is offline"));
         },
         "source media \"shot.mov\" is offline"},
        {"render of the start frame", still({30, 1}, 480, 30, nullptr, 0), "couldn't read the clip: decoder gave up"},
        {"render later on", still({30, 1}, 480, 30, nullptr, 7), "couldn't read the clip: decoder gave up"},
        {"delivered at another height", still({30, 1}, 480, 29, nullptr), "the clip was read at another size"},
        {"delivered at another width", still({30, 1}, 481, 30, nullptr), "the clip was read at another size"},
        {"no frame rate", still({0, 1}, 480, 30, nullptr), "couldn't read the clip: the source has no frame rate"},
    };
    for (const auto& c : cases) {
        const auto samples = follow(c.open, job);
        ASSERT_FALSE(samples) << c.name;
        EXPECT_EQ(rejection(samples.error()), c.message) << c.name;
    }
    // Nothing to follow after the start frame.
    const TrackingJob single{media(480, 30, 30), 1, 1, 0.5, 0.5};
    EXPECT_EQ(rejection(follow(still({30, 1}, 480, 30, nullptr), single).error()),
              "the point was lost right away; pick a detail that stays in view");
}

TEST(GraphicTrackFrames, AnalysisHeight) {
    struct Case {
        std::uint32_t width, height;
        double pixel_aspect;
        std::uint32_t rows;
    };
    const Case cases[] = {
        {1920, 1080, 1.0, 270},  {1080, 1920, 1.0, 853},     {0, 0, 1.0, 480},        {1920, 1080, 2.0, 135},
        {192, 1, 1.0, 3},        {100000, 1, 1.0, 2},         {1, 100000, 1.0, max_analysis_height},
        // Pixel aspects that give no usable height count as square pixels.
        {1920, 1080, 0.0, 270},  {1920, 1080, -1.5, 270},    {1920, 1080, NAN, 270},  {1920, 1080, INFINITY, 270},
        {1920, 1080, 1e-300, max_analysis_height},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(analysis_height(media(c.width, c.height, 25, c.pixel_aspect).media_info), c.rows)
            << c.width << "x" << c.height << " @" << c.pixel_aspect;
    }
}

TEST(GraphicTrackFrames, FrameIndexRoundsHalvesUpAndSaturates) {
    struct Case {
        double rate, seconds;
        std::uint32_t index;
    };
    const Case cases[] = {
        {25, 2.0, 50}, {25, 0.5, 13}, {25, 0.02, 1}, {25, -1, 0},        {25, NAN, 0},
        {30000.0 / 1001, 1.0, 30},     {25, 1e12, max_index},            {25, INFINITY, max_index},
    };
    for (const auto& c : cases) EXPECT_EQ(frame_index(c.rate, c.seconds), c.index) << c.rate << " × " << c.seconds;
    EXPECT_DOUBLE_EQ((FrameRate{30000, 0}).value(), 30000.0);
    EXPECT_DOUBLE_EQ((FrameRate{30000, 1001}).value(), 30000.0 / 1001);
}

// ---- preparing a run on a project ------------------------------------------

types::clip::Clip media_clip(const utils::Uuid& media_ref, double in, double out, double source_in) {
    types::clip::Clip clip;
    clip.id = utils::Uuid::v4();
    clip.media_ref = media_ref;
    clip.speed = types::Static<double>{1.0};
    clip.timeline_in = types::Time::from_rational(static_cast<std::int64_t>(in * 1000), 1000);
    clip.timeline_out = types::Time::from_rational(static_cast<std::int64_t>(out * 1000), 1000);
    clip.source_in = types::Time::from_rational(static_cast<std::int64_t>(source_in * 1000), 1000);
    clip.source_out = types::Time::from_rational(static_cast<std::int64_t>((source_in + out - in) * 1000), 1000);
    return clip;
}

// A sequence with a video clip on track 0 and the graphic clip on track 1.
struct Fixture {
    types::ProjectState project;
    utils::Uuid graphic_media = utils::Uuid::v4();
    utils::Uuid video_media = utils::Uuid::v4();
    utils::Uuid graphic_clip;
    utils::Uuid video_clip;

    Fixture(double video_in, double video_out, double graphic_in, double graphic_out) {
        types::MediaItem video = media(1920, 1080, 25);
        video.id = video_media;
        types::MediaItem graphic;
        graphic.id = graphic_media;
        graphic.media_info.codec_video = "html-composition";
        project.media_items = {graphic, video};
        types::Sequence sequence;
        sequence.id = utils::Uuid::v4();
        types::Track below;
        below.id = utils::Uuid::v4();
        types::Track above;
        above.id = utils::Uuid::v4();
        auto under = media_clip(video_media, video_in, video_out, 10);
        under.track_id = below.id;
        auto over = media_clip(graphic_media, graphic_in, graphic_out, 0);
        over.track_id = above.id;
        video_clip = under.id;
        graphic_clip = over.id;
        below.clips.emplace_back(std::move(under));
        above.clips.emplace_back(std::move(over));
        sequence.tracks = {std::move(below), std::move(above)};
        project.sequences.push_back(std::move(sequence));
    }

    types::clip::Clip& video() { return *project.sequences[0].tracks[0].clips[0].get_if<types::clip::Clip>(); }
};

TEST(GraphicTrackPrepare, SpanEndsWithTheClipOrTheGraphic) {
    struct Case {
        const char* name;
        double video_out, graphic_out;
        double end;  // source seconds
    };
    // The video plays source 10 s on from timeline 2 s; the playhead is at 3 s.
    const Case cases[] = {
        {"clip ends first", 6, 9, 14 - 0.000001},
        {"graphic ends first", 9, 5, 13 - 0.000001},
    };
    for (const auto& c : cases) {
        Fixture fixture(2, c.video_out, 1, c.graphic_out);
        const auto prepared = prepare_job(fixture.project, fixture.graphic_clip, 3.0, 0.25, 0.75);
        ASSERT_TRUE(prepared) << c.name << ": " << rejection(prepared.error());
        EXPECT_EQ(prepared->tracked_clip, fixture.video_clip) << c.name;
        EXPECT_EQ(prepared->job.media.id, fixture.video_media) << c.name;
        EXPECT_DOUBLE_EQ(prepared->job.start, 11.0) << c.name;
        EXPECT_NEAR(prepared->job.end, c.end, 1e-9) << c.name;
        EXPECT_EQ(prepared->job.x, 0.25);
        EXPECT_EQ(prepared->job.y, 0.75);
    }
}

TEST(GraphicTrackPrepare, Refusals) {
    struct Case {
        const char* name;
        std::function<void(Fixture&)> change;
        double at;
        const char* message;
    };
    const Case cases[] = {
        {"unknown graphic clip", [](Fixture& f) { f.graphic_clip = utils::Uuid::v4(); }, 3,
         "the graphic clip is not on a timeline"},
        {"nothing under at the playhead", [](Fixture&) {}, 8.5, "no clip plays under the graphic at the playhead"},
        {"reversed", [](Fixture& f) { f.video().reverse = true; }, 3, "a reversed clip can't be tracked"},
        {"media gone", [](Fixture& f) { f.project.media_items.pop_back(); }, 3, "the clip's media is not in the project"},
    };
    for (const auto& c : cases) {
        Fixture fixture(2, 8, 1, 9);
        c.change(fixture);
        const auto prepared = prepare_job(fixture.project, fixture.graphic_clip, c.at, 0.5, 0.5);
        ASSERT_FALSE(prepared) << c.name;
        EXPECT_EQ(rejection(prepared.error()), c.message) << c.name;
    }
}

// ---- the whole run on a fixture project ---------------------------------------

// The fixture's graphic with one tracked element, over a 1920 × 1080 video at
// 25 fps whose clip plays its source from 0 s for the graphic's 4 s.
class TrackPoint : public graphic_edit::testing::GraphicEditFixture {
protected:
    static constexpr std::string_view kTracked =
        R"(<html><body><div data-composition-id="c" data-width="100" data-height="50" data-duration="4">)"
        R"(<i data-el="tavik-el-1" data-track="dot"></i></div></body></html>)";

    void SetUp() override {
        GraphicEditFixture::SetUp();
        graphic_edit::testing::write(graphic_path_, kTracked);
        install(false);
        types::ProjectState p = project();
        p.media_items[0].media_info.width = 1920;
        p.media_items[0].media_info.height = 1080;
        p.media_items[0].media_info.fps = 25;
        auto* video = p.sequences[0].tracks[0].clips[0].get_if<types::clip::Clip>();
        video->source_in = graphic_edit::testing::secs(0);
        video->source_out = graphic_edit::testing::secs(20);
        set_project(std::move(p));
    }

    Result<TrackedPoint> run(OpenFrameSource open, double at, double x, double y, std::string track = "dot",
                             bool agent = true) {
        return runtime::block_on(track_point(app_state_, std::move(open), agent ? "Agent: Track Point" : "Track Point",
                                             agent, graphic_edit::testing::kGraphic, graphic_edit::testing::kClipA,
                                             std::move(track), at, x, y));
    }

    // The value of attribute `name` in the graphic's file, if it has one.
    std::optional<std::string> attribute(std::string_view name) const {
        const std::string text = graphic_edit::testing::read(graphic_path_);
        const std::string key = " " + std::string(name) + "=\"";
        const std::size_t at = text.find(key);
        if (at == std::string::npos) return std::nullopt;
        const std::size_t from = at + key.size();
        return text.substr(from, text.find('"', from) - from);
    }
};

TEST_F(TrackPoint, FollowsTheClipUnderTheGraphicIntoTheTrackedElement) {
    const auto corner = [](int k) { return std::pair{60 + 3 * k, 60 + k}; };
    auto source = FfmpegFrameSource::decode(moving_box(corner, 101), 480, 270, {25, 1});
    ASSERT_TRUE(source) << "ffmpeg could not make the clip";

    // 0.5 s is frame 13; the graphic ends at 4 s, so frame 100 is the last.
    const auto [x13, y13] = corner(13);
    const auto tracked = run(opener(*source), 0.5, x13 / 480.0, y13 / 270.0);
    ASSERT_TRUE(tracked) << tracked.error().to_string();
    EXPECT_FALSE(tracked->edit.forked);
    EXPECT_DOUBLE_EQ(tracked->followed_secs, (100 - 13) / 25.0);

    // The path belongs to the video clip, in its source time.
    EXPECT_EQ(attribute("data-track-clip"), graphic_edit::testing::kVideoClip.to_string());
    const auto points = attribute("data-track-points");
    ASSERT_TRUE(points);
    const auto samples = graphic_anchor::parse_samples(*points);
    ASSERT_EQ(samples.size(), 88u);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const int k = 13 + static_cast<int>(i);
        EXPECT_NEAR(samples[i][0], k / 25.0, 1e-3) << k;
        EXPECT_NEAR(samples[i][1] * 480, corner(k).first, 1.0) << k;
        EXPECT_NEAR(samples[i][2] * 270, corner(k).second, 1.0) << k;
    }
    // An agent's run is not marked as the user's.
    EXPECT_EQ(attribute("data-user-edited"), std::nullopt);
    EXPECT_EQ(undo_labels(), std::vector<std::string>{"Agent: Track Point"});
    EXPECT_EQ(hook_calls().size(), 1u);

    // The page's command: a person's edit, answered with the edit's result.
    auto answer = runtime::block_on(track_graphic_point(sessions_->main_session, opener(*source),
                                                        graphic_edit::testing::kGraphic, graphic_edit::testing::kClipA,
                                                        "dot", 1.0, corner(25).first / 480.0, corner(25).second / 270.0));
    ASSERT_TRUE(answer) << answer.error().to_string();
    const auto result = graphic_edit::testing::json::parse(answer->text);
    EXPECT_EQ(result["forked"], false);
    EXPECT_EQ(result["structure"]["tracks"][0]["name"], "dot");
    EXPECT_EQ(attribute("data-user-edited"), "true");
    EXPECT_EQ(undo_labels(), (std::vector<std::string>{"Agent: Track Point", "Track Point"}));
    EXPECT_EQ(graphic_anchor::parse_samples(*attribute("data-track-points")).size(), 76u);
}

TEST_F(TrackPoint, RefusalsWriteNothing) {
    const OpenFrameSource noise = still({25, 1}, 480, 270, nullptr);
    const OpenFrameSource throwing = [](const types::MediaItem&,
                                        double) -> std::expected<std::unique_ptr<FrameSource>, std::string> {
        throw std::runtime_error("decoder blew up");
    };
    struct Case {
        const char* name;
        OpenFrameSource open;
        double at, x, y;
        std::string track;
        std::string error;
    };
    const Case cases[] = {
        {"x past the edge", noise, 0.5, 1.0001, 0.5, "dot", "Edit rejected: the point is outside the picture"},
        {"y before the edge", noise, 0.5, 0.5, -0.01, "dot", "Edit rejected: the point is outside the picture"},
        {"x not a number", noise, 0.5, NAN, 0.5, "dot", "Edit rejected: the point is outside the picture"},
        // The point is checked before the project: no graphic clip there either.
        {"outside and off the timeline", noise, 50, 2, 0.5, "dot", "Edit rejected: the point is outside the picture"},
        {"past the video", noise, 25, 0.5, 0.5, "dot",
         "Edit rejected: no clip plays under the graphic at the playhead"},
        {"plain spot", still({25, 1}, 480, 270, nullptr), 0.5, 1, 0, "dot",
         "Edit rejected: that spot is too plain to follow; pick a detail with edges"},
        {"worker throws", throwing, 0.5, 0.5, 0.5, "dot",
         "Internal error: point tracking worker panicked: decoder blew up"},
        {"unknown track", noise, 0.5, 0.5, 0.5, "ring",
         R"(Edit rejected: the graphic has no tracked element "ring")"},
    };
    for (const auto& c : cases) {
        const auto tracked = run(c.open, c.at, c.x, c.y, c.track);
        ASSERT_FALSE(tracked) << c.name;
        EXPECT_EQ(tracked.error().to_string(), c.error) << c.name;
    }
    EXPECT_EQ(graphic_edit::testing::read(graphic_path_), kTracked);
    EXPECT_TRUE(undo_labels().empty());
    EXPECT_TRUE(hook_calls().empty());
}

}  // namespace
}  // namespace tavik::graphic_track
