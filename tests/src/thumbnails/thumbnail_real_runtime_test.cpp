// Thumbnails of a clip that shows its frame numbers, through the real MLT
// thumbnail session: accurate thumbnails are the exact frame of their time,
// fast ones lie inside the direct decode's tolerance, and strips fall back
// to the session while a direct decode is stuck; a still's strip is its
// picture in every cell. A phone clip stored
// landscape with a quarter display turn is probed, thumbnailed and compiled
// upright, turned exactly once, as ffmpeg's own decode shows it.

#include "thumbnails/thumbnail.hpp"

#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

#include <gtest/gtest.h>

#include "media/probe.hpp"
#include "thumbnails/thumbnail_limits.hpp"
#include "thumbnails/thumbnail_strip.hpp"
#include "mlt_engine/compiler/timeline_entrypoints.hpp"
#include "mlt_engine/thumbnail_session.hpp"
#include "src/commands/numbered_clip.hpp"
#include "src/commands/png_readback.hpp"
#include "src/mlt_engine/media_worker_fixture.hpp"
#include "support/one_clip_sequence.hpp"
#include "tavik-mlt/timeline/timeline.hpp"

namespace tavik::commands::thumbnail {
namespace {

using namespace mlt_engine::testing;

class ThumbnailRealRuntime : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = test_folder();
        mlt_engine::MediaWorkerOptions options;
        options.indexes = indexes_.get();
        options.background_priority = false;
        auto started = mlt_engine::start_thumbnail_session(mlt::test::real_runtime(), diagnostics_, std::move(options));
        ASSERT_TRUE(started) << started.error().message();
        sessions_ = std::make_shared<mlt_engine::session::MltThumbnailSessionManager>(std::move(*started));
    }
    void TearDown() override {
        sessions_.reset();
        indexes_->wait_for_background();
    }
    // The frame number the PNG's centre shows; -1 when it cannot be read.
    long shown_frame(const std::vector<std::uint8_t>& png) {
        const auto read = test::read_png(folder_, png);
        if (!read) return -1;
        return test::numbered_frame_of_green(read->at(read->width / 2, read->height / 2)[1]);
    }

    std::filesystem::path folder_;
    mlt_engine::MltDiagnostics diagnostics_;
    std::unique_ptr<mlt_engine::ProbeScheduler> indexes_ = private_indexes();
    SharedThumbnailSessions sessions_;
    runtime::AsyncSemaphore callers_{4};
};

TEST_F(ThumbnailRealRuntime, AccurateThumbnailsAreExactAndFastOnesInsideTheirTolerance) {
    const auto clip = folder_ / "numbered.mp4";
    ASSERT_TRUE(test::make_numbered_clip(clip, 4.0));
    auto media = test::probe_media_item(clip);
    ASSERT_TRUE(media);
    media->id = utils::Uuid::v4();
    for (const long frame : {0L, 13L, 25L, 59L, 99L}) {
        const double time = double(frame) / test::kNumberedFps;
        SCOPED_TRACE(time);
        auto accurate = runtime::block_on(extract_thumbnail_png_accurate(*media, time, callers_, sessions_, 64, 36));
        ASSERT_TRUE(accurate) << accurate.error().to_string();
        EXPECT_EQ(shown_frame(*accurate), frame);

        ThumbnailExtraction request{*media, time, 64, 36, ThumbnailDecodePath::Fast, ThumbnailRenderMode::Timeline};
        auto fast = runtime::block_on(extract_thumbnail_png_inner(std::move(request), callers_, sessions_));
        ASSERT_TRUE(fast) << fast.error().to_string();
        const long shown = shown_frame(*fast);
        EXPECT_LE(std::abs(double(shown) / test::kNumberedFps - time), kAvTimeTolerance + 1e-6) << shown;
    }
    EXPECT_EQ(MLT_THUMBNAIL_LANE.available_permits(), 1u);
}

// While an earlier direct decode is still stuck no new one starts: the
// strip is rendered by the MLT session one cell at a time, each the frame
// at (or just before) its slot's centre.
TEST_F(ThumbnailRealRuntime, WhileADirectDecodeIsStuckTheStripComesFromTheSession) {
    const auto clip = folder_ / "numbered.mp4";
    ASSERT_TRUE(test::make_numbered_clip(clip, 4.0));
    auto media = test::probe_media_item(clip);
    ASSERT_TRUE(media);
    media->id = utils::Uuid::v4();
    std::optional<std::vector<std::uint8_t>> png;
    {
        OverdueDecode stuck(av_decode_stalls());
        auto made = runtime::block_on(extract_thumbnail_strip_png(*media, callers_, sessions_, 4, 32));
        ASSERT_TRUE(made) << made.error().to_string();
        png = std::move(*made);
    }
    const auto read = test::read_png(folder_, *png);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->width, 128u);
    EXPECT_EQ(read->height, 18u);
    for (std::uint32_t cell = 0; cell < 4; ++cell) {
        const double centre = (cell + 0.5) * media->media_info.duration / 4;
        const long shown = test::numbered_frame_of_green(read->at(cell * 32 + 16, 9)[1]);
        EXPECT_LE(centre * test::kNumberedFps - double(shown), 1.0 + 1e-6) << "cell " << cell << " shows " << shown;
        EXPECT_GE(centre * test::kNumberedFps - double(shown), -1e-6) << "cell " << cell << " shows " << shown;
    }
}

// A still probed as the import probes it has no duration; its strip is
// still one cell of its picture per slot.
TEST_F(ThumbnailRealRuntime, AStillsStripShowsItsPictureInEveryCell) {
    const auto still = folder_ / "red.png";
    ASSERT_TRUE(test::make_media_with_ffmpeg(still, "-f lavfi -i color=c=red:size=64x36 -frames:v 1 -pix_fmt rgb24"));
    auto media = test::probe_media_item(still);
    ASSERT_TRUE(media);
    auto probed = commands::media::probe_media_with_metadata_at(mlt::test::real_runtime(), still);
    ASSERT_TRUE(probed) << probed.error().to_string();
    media->media_info = probed->media_info;
    media->id = utils::Uuid::v4();
    ASSERT_EQ(media->media_info.duration, 0.0);
    auto made = runtime::block_on(extract_thumbnail_strip_png(*media, callers_, sessions_, 3, 32));
    ASSERT_TRUE(made) << made.error().to_string();
    const auto read = test::read_png(folder_, *made);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->width, 96u);
    EXPECT_EQ(read->height, 18u);
    for (std::uint32_t cell = 0; cell < 3; ++cell) {
        const auto px = read->at(cell * 32 + 16, 9);
        EXPECT_GT(int{px[0]}, 200) << "cell " << cell;
        EXPECT_LT(int{px[1]}, 60) << "cell " << cell;
        EXPECT_LT(int{px[2]}, 60) << "cell " << cell;
        EXPECT_EQ(int{px[3]}, 255) << "cell " << cell;
    }
}

// The colours at the centres of a picture's four quadrants, read through
// `at` (x and y as fractions of the picture).
using Rgb = std::array<int, 3>;
using Quadrants = std::array<Rgb, 4>;

Quadrants quadrants_of(const std::function<Rgb(double, double)>& at) {
    return {at(0.25, 0.25), at(0.75, 0.25), at(0.25, 0.75), at(0.75, 0.75)};
}

Quadrants quadrants_of(const test::ReadPng& png) {
    return quadrants_of([&](double fx, double fy) {
        const auto p = png.at(std::uint32_t(fx * png.width), std::uint32_t(fy * png.height));
        return Rgb{p[0], p[1], p[2]};
    });
}

Quadrants quadrants_of(const mlt::timeline::BgraFrame& frame) {
    const auto bytes = frame.bytes.bytes();
    return quadrants_of([&](double fx, double fy) {
        const std::size_t at =
            std::size_t(fy * frame.height) * frame.stride + std::size_t(fx * frame.width) * 4;
        return Rgb{bytes[at + 2], bytes[at + 1], bytes[at]};
    });
}

// Flat quadrants survive the encoders within a few codes; a wrong turn
// swaps whole colours.
::testing::AssertionResult same_quadrants(const Quadrants& got, const Quadrants& want) {
    for (std::size_t q = 0; q < 4; ++q) {
        for (std::size_t c = 0; c < 3; ++c) {
            if (std::abs(got[q][c] - want[q][c]) > 40) {
                return ::testing::AssertionFailure() << "quadrant " << q << " channel " << c << " is " << got[q][c]
                                                     << ", ffmpeg shows " << want[q][c];
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// Stored 160 × 96 in four colours, with a display matrix turning it a
// quarter: shown 96 × 160. ffmpeg's decode, which applies the display
// matrix, is the oracle for which colour lands where.
TEST_F(ThumbnailRealRuntime, ATurnedPhoneClipIsProbedThumbnailedAndCompiledUprightTurnedOnce) {
    const auto plain = folder_ / "quadrants.mp4";
    const auto phone = folder_ / "phone.mp4";
    ASSERT_TRUE(test::make_media_with_ffmpeg(
        plain,
        "-f lavfi -i color=c=red:s=80x48:r=25:d=2 -f lavfi -i color=c=lime:s=80x48:r=25:d=2 "
        "-f lavfi -i color=c=blue:s=80x48:r=25:d=2 -f lavfi -i color=c=white:s=80x48:r=25:d=2 "
        "-filter_complex '[0][1]hstack[top];[2][3]hstack[bottom];[top][bottom]vstack' "
        "-c:v libx264 -crf 12 -pix_fmt yuv420p"));
    // The muxer writes the turn only when it copies the stream.
    ASSERT_TRUE(test::make_media_with_ffmpeg(phone, "-i " + test::shell_quote(plain.string()) +
                                                        " -c copy -metadata:s:v:0 rotate=90"));
    ASSERT_EQ(test::ffprobe_video_entry(phone, "width"), "160");
    ASSERT_EQ(test::ffprobe_video_entry(phone, "height"), "96");
    const auto turn = test::shell_output("ffprobe -v error -select_streams v:0 -show_entries stream_side_data=rotation "
                                         "-of default=noprint_wrappers=1:nokey=1 " +
                                         test::shell_quote(phone.string()));
    ASSERT_TRUE(turn);
    ASSERT_EQ(std::abs(std::atoi(turn->c_str())) % 180, 90) << "ffprobe sees no quarter turn: " << *turn;

    const auto upright_png = folder_ / "upright.png";
    ASSERT_TRUE(test::shell_output("ffmpeg -y -v error -ss 0.5 -i " + test::shell_quote(phone.string()) +
                                   " -frames:v 1 " + test::shell_quote(upright_png.string())));
    std::ifstream upright_in(upright_png, std::ios::binary);
    const std::vector<std::uint8_t> upright_bytes((std::istreambuf_iterator<char>(upright_in)),
                                                  std::istreambuf_iterator<char>());
    const auto upright = test::read_png(folder_, upright_bytes);
    ASSERT_TRUE(upright);
    ASSERT_EQ(std::tie(upright->width, upright->height), std::make_tuple(96u, 160u));
    const Quadrants want = quadrants_of(*upright);
    // The oracle itself tells the orientations apart.
    const Quadrants stored_order{Rgb{255, 0, 0}, Rgb{0, 255, 0}, Rgb{0, 0, 255}, Rgb{255, 255, 255}};
    ASSERT_FALSE(same_quadrants(want, stored_order));

    // The app's own probe: the displayed size, once.
    auto probed = media::probe_media_with_metadata_at(mlt::test::real_runtime(), phone, mlt::RenderPriority::Foreground);
    ASSERT_TRUE(probed) << probed.error().to_string();
    EXPECT_EQ(std::tie(probed->media_info.width, probed->media_info.height), std::make_tuple(96u, 160u));
    EXPECT_EQ(probed->display_rotation_degrees % 180, 90);
    types::MediaItem media;
    media.id = utils::Uuid::v4();
    media.file_path = phone.string();
    media.file_name = phone.filename().string();
    media.media_info = probed->media_info;
    media.display_rotation_degrees = probed->display_rotation_degrees;
    media.display_flip_horizontal = probed->display_flip_horizontal;
    media.color = probed->color;

    // Both thumbnail roads: the MLT session's orientation filter and the
    // direct decode's own reading of the display matrix.
    auto accurate = runtime::block_on(extract_thumbnail_png_accurate(media, 0.5, callers_, sessions_, 200, 200));
    ASSERT_TRUE(accurate) << accurate.error().to_string();
    ThumbnailExtraction request{media, 0.5, 200, 200, ThumbnailDecodePath::Fast, ThumbnailRenderMode::Timeline};
    auto fast = runtime::block_on(extract_thumbnail_png_inner(std::move(request), callers_, sessions_));
    ASSERT_TRUE(fast) << fast.error().to_string();
    for (const auto* png : {&*accurate, &*fast}) {
        SCOPED_TRACE(png == &*accurate ? "accurate" : "fast");
        const auto read = test::read_png(folder_, *png);
        ASSERT_TRUE(read);
        EXPECT_EQ(std::tie(read->width, read->height), std::make_tuple(96u, 160u));
        EXPECT_TRUE(same_quadrants(quadrants_of(*read), want));
    }

    // The sequence compiler, on a portrait sequence of the clip's own size
    // (drawn as it comes) and on a larger one (fitted by the compositor).
    const std::vector<types::MediaItem> pool{media};
    for (const auto& [width, height] : {std::pair{96u, 160u}, std::pair{180u, 320u}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const types::Sequence sequence = test::one_clip_sequence({.media = media.id, .width = width, .height = height});
        auto spec = mlt_engine::compiler::build_timeline_spec_with_registry(
            mlt_engine::compiler::TimelineCompileInput{sequence, {}, pool, nullptr, {}});
        ASSERT_TRUE(spec) << spec.error().message();
        auto graph = mlt::timeline::CompiledTimeline::compile(mlt::test::real_runtime(), *spec);
        ASSERT_TRUE(graph) << graph.error().message();
        auto frame = graph->render_bgra_frame(12);
        ASSERT_TRUE(frame) << frame.error().message();
        EXPECT_EQ(std::tie(frame->width, frame->height), std::make_tuple(width, height));
        EXPECT_TRUE(same_quadrants(quadrants_of(*frame), want));
    }
}

}  // namespace
}  // namespace tavik::commands::thumbnail
