// The exact decode path on files ffmpeg makes here, each frame carrying its
// presentation number in a grey square: the exact pass must end on exactly
// the frame that ffprobe lists at the index position the source time means
// (B-frames, an open group of pictures, an offset time line, variable frame
// rate), and the synchronous attempt follows the half-frame rules.

#include <cmath>
#include <sstream>

#include <gtest/gtest.h>

#include "preview/monitors/program/mlt_path/scrub_record.hpp"
#include "preview/monitors/program/scrub_fast.hpp"
#include "tavik-mlt/thumbnail_timestamps.hpp"
#include "mlt_engine/thumbnail_timestamps_index.hpp"
#include "support/one_clip_sequence.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "types/media.hpp"

namespace tavik::commands::metal_preview::program::scrub_fast {
namespace {

namespace fs = std::filesystem;
namespace descriptor = tavik::preview::descriptor;

// The frame number N as the luma 16 + 3N of the top-left 32 × 32 square,
// with neutral chroma; lossless so the number reads back exactly.
constexpr const char* kNumbered =
    "-f lavfi -i testsrc2=size=160x120:rate=25:duration=2 -vf "
    "\"format=yuv420p,geq=lum='if(lt(X,32)*lt(Y,32),16+3*N,lum(X,Y))':"
    "cb='if(lt(X,16)*lt(Y,16),128,cb(X,Y))':cr='if(lt(X,16)*lt(Y,16),128,cr(X,Y))'%s\" "
    "-c:v libx264 -qp 0 -pix_fmt yuv420p ";

std::string numbered(const std::string& extra_filter, const std::string& arguments) {
    char buffer[1024];
    std::snprintf(buffer, sizeof buffer, kNumbered, extra_filter.c_str());
    return std::string(buffer) + arguments;
}

bool make_media(const fs::path& out, const std::string& arguments) {
    return test::shell_output("ffmpeg -nostdin -y -v error " + arguments + " " + test::shell_quote(out.string()))
        .has_value();
}

// ffprobe's presentation times of the video frames, in presentation order.
std::vector<double> probe_frame_times(const fs::path& file) {
    const auto text = test::shell_output(
        "ffprobe -v error -select_streams v:0 -show_entries frame=best_effort_timestamp_time -of csv=p=0 " +
        test::shell_quote(file.string()));
    std::vector<double> times;
    if (!text) return times;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line != "N/A") times.push_back(std::stod(line));
    }
    std::sort(times.begin(), times.end());
    return times;
}

IndexHandle index_from(const std::vector<double>& times) {
    std::vector<std::uint32_t> ms;
    for (const double t : times) ms.push_back(static_cast<std::uint32_t>(std::llround(t * 1000)));
    return std::make_shared<const mlt_engine::PresentationTimeIndex>(
        *mlt_engine::PresentationTimeIndex::from_milliseconds(std::move(ms)));
}

// The number a frame carries (the centre of its square).
int number_of(const mlt::timeline::BgraFrame& frame) {
    const auto bytes = frame.bytes.bytes();
    const std::size_t at = (16 * static_cast<std::size_t>(frame.width) + 16) * 4;
    const double luma = bytes[at + 1] * 219.0 / 255.0 + 16.0;
    return static_cast<int>(std::lround((luma - 16.0) / 3.0));
}

state::app::SharedAvDecoder new_decoder(bool exact) {
    return std::make_shared<runtime::BlockingLocked<tavik::preview::AvDecoder>>(
        std::in_place, "test av decoder", tavik::preview::new_shared_frame_cache(), exact);
}

struct Painted {
    int number = -1;
    double presentation_time = 0;
};

runtime::Task<Result<bool>> record_paint(std::shared_ptr<std::vector<Painted>> painted, ExactPaint paint) {
    painted->push_back({number_of(paint.frame), paint.presentation_time});
    co_return true;
}

struct Pass {
    ExactPassContext context;
    ExactPassServices services;
    std::shared_ptr<std::vector<Painted>> painted = std::make_shared<std::vector<Painted>>();
    std::shared_ptr<int> probes = std::make_shared<int>(0);
};

Pass exact_pass(const fs::path& file, double source_time, IndexHandle index) {
    Pass pass;
    pass.context.request.path = file.string();
    pass.context.request.source_time = source_time;
    pass.context.request.decode_time = source_time;
    pass.context.request.frame_rate = 25;
    pass.context.request_start = Clock::now();
    pass.context.cancel = std::make_shared<std::atomic<bool>>(false);
    pass.context.request_id = 7;
    pass.services.scrub_decoder = new_decoder(false);
    pass.services.exact_decoder = new_decoder(true);
    pass.services.still_current = [cancel = pass.context.cancel] { return !cancel->load(); };
    pass.services.probe_index = [index, probes = pass.probes](const std::string&, const CancelFlag&) {
        ++*probes;
        return index;
    };
    pass.services.paint = [painted = pass.painted](ExactPaint paint) { return record_paint(painted, paint); };
    return pass;
}

class ExactDecodeOnMedia : public ::testing::Test {
protected:
    test::ScratchDir dir_{"exact-decode"};
};

TEST_F(ExactDecodeOnMedia, TheExactPassEndsOnTheFrameFfprobeNames) {
    struct Case {
        const char* name;
        const char* file;
        std::string arguments;
        bool last_frame = true;  // also ask inside the file's last frame
    };
    const Case cases[] = {
        {"intra and P frames", "plain.mp4", numbered("", "-bf 0 -g 25")},
        {"B-frames", "b_frames.mp4", numbered("", "-bf 3 -g 12")},
        {"open group of pictures", "open_gop.mkv", numbered("", "-bf 3 -g 12 -x264-params open_gop=1")},
        {"offset time line", "offset.mkv", numbered("", "-bf 2 -g 12 -output_ts_offset 10")},
        {"variable frame rate", "vfr.mkv", numbered(",setpts='(N+floor(N/5)*0.5)/25/TB'", "-bf 2 -g 12 -fps_mode vfr")},
        // A time line from 1.4 s; its last frames are the test below.
        {"MPEG transport stream", "stream.ts", numbered("", "-bf 3 -g 12"), false},
    };
    for (const Case& c : cases) {
        const fs::path file = dir_.path() / c.file;
        ASSERT_TRUE(make_media(file, c.arguments)) << c.name << ": ffmpeg could not make the file";
        const std::vector<double> times = probe_frame_times(file);
        ASSERT_GE(times.size(), 40u) << c.name;
        const IndexHandle index = index_from(times);
        // Early, late and mid-frame asks, on and off group boundaries.
        std::vector<std::size_t> frames{0, 1, 5, 11, 12, 13, 24, times.size() - 2};
        if (c.last_frame) frames.push_back(times.size() - 1);
        for (const std::size_t k : frames) {
            const double duration = k + 1 < times.size() ? times[k + 1] - times[k] : 0.04;
            for (const double within : {0.3, 0.9}) {
                const double source_time = times[k] - times[0] + within * duration;
                Pass pass = exact_pass(file, source_time, index);
                runtime::block_on(run_exact_pass(pass.context, pass.services));
                ASSERT_FALSE(pass.painted->empty()) << c.name << " frame " << k;
                EXPECT_EQ(pass.painted->back().number, static_cast<int>(k))
                    << c.name << ": source time " << source_time << " shows frame " << k;
            }
        }
    }
}

// A transport stream seeks to the packet at the time, not to a key frame:
// inside the last frame that packet is past the last key frame (nothing
// decodes), and just before a key frame the first picture decoded is that
// key frame, one too late. The last group of pictures shows both.
TEST_F(ExactDecodeOnMedia, TheLastFrameOfATransportStreamIsPainted) {
    const fs::path file = dir_.path() / "last.ts";
    ASSERT_TRUE(make_media(file, numbered("", "-bf 3 -g 12")));
    const std::vector<double> times = probe_frame_times(file);
    ASSERT_GE(times.size(), 40u);
    const IndexHandle index = index_from(times);
    for (std::size_t k = times.size() - 4; k < times.size(); ++k) {
        Pass pass = exact_pass(file, times[k] - times.front() + 0.012, index);
        runtime::block_on(run_exact_pass(pass.context, pass.services));
        ASSERT_FALSE(pass.painted->empty()) << "frame " << k;
        EXPECT_EQ(pass.painted->back().number, static_cast<int>(k)) << "frame " << k;
    }
}

TEST_F(ExactDecodeOnMedia, ASupersededPassNeitherDecodesNorPaints) {
    const fs::path file = dir_.path() / "superseded.mp4";
    ASSERT_TRUE(make_media(file, numbered("", "-bf 0")));
    Pass pass = exact_pass(file, 0.5, index_from(probe_frame_times(file)));
    pass.context.cancel->store(true);
    runtime::block_on(run_exact_pass(pass.context, pass.services));
    EXPECT_TRUE(pass.painted->empty());
    EXPECT_EQ(*pass.probes, 0);
    EXPECT_EQ(pass.services.exact_decoder->lock()->use_counter(), 0u);
}

// A scanner that lists the given times.
struct ListedScanner : mlt_engine::PacketScanner {
    explicit ListedScanner(IndexHandle i) : index(std::move(i)) {}
    mlt_engine::Scan scan(const fs::path&, mlt_engine::ScanBudget) const override {
        return mlt_engine::Scan::indexed(index);
    }
    IndexHandle index;
};

TEST_F(ExactDecodeOnMedia, WithIndexAndOriginKnownThePassDecodesOnceAndProbesNothing) {
    const fs::path file = dir_.path() / "known.mkv";
    ASSERT_TRUE(make_media(file, numbered("", "-bf 2 -output_ts_offset 10")));
    const std::vector<double> times = probe_frame_times(file);
    ASSERT_GE(times.size(), 40u);
    const IndexHandle index = index_from(times);
    ASSERT_TRUE(mlt_engine::ProbeScheduler::process().await_index(std::make_shared<ListedScanner>(index), file, 0,
                                                                    mlt_engine::ScanBudget::Program));
    store_av_origin(file.string(), times[0]);

    Pass pass = exact_pass(file, times[17] - times[0] + 0.01, index);
    runtime::block_on(run_exact_pass(pass.context, pass.services));
    EXPECT_EQ(*pass.probes, 0);
    ASSERT_EQ(pass.painted->size(), 1u);
    EXPECT_EQ(pass.painted->front().number, 17);
    EXPECT_EQ(pass.services.exact_decoder->lock()->use_counter(), 1u);
}

// ---- the synchronous attempt ----------------------------------------------------

const utils::Uuid kAttemptMedia = *utils::Uuid::parse("00000000-0000-4000-8000-0000000000a1");

struct Attempt {
    explicit Attempt(const fs::path& file) {
        sequences.push_back(test::one_clip_sequence({.media = kAttemptMedia, .width = 160, .height = 120, .length = 2}));
        types::MediaItem item;
        item.id = kAttemptMedia;
        item.file_path = file.string();
        item.media_info.fps = 25;
        media.push_back(item);
        descriptor::MediaLayerSpec layer;
        layer.clip_id = test::OneClip{}.clip;
        layer.media_ref = kAttemptMedia;
        layers.push_back(layer);
    }

    Result<FastOutcome> run(double source_time) {
        std::get<descriptor::MediaLayerSpec>(layers[0]).source_time =
            types::Time{std::llround(source_time * 1'000'000), 1'000'000};
        FastScrubAttempt attempt;
        attempt.exact.request_start = Clock::now();
        attempt.exact.cancel = std::make_shared<std::atomic<bool>>(false);
        attempt.exact.time = source_time;
        attempt.input = ScrubInputView{layers, 0, sequences[0].id, sequences, media, source_time};
        FastAttemptServices services;
        services.scrub_decoder = new_decoder(false);
        services.paint = [painted = painted](ExactPaint paint) { return record_paint(painted, paint); };
        services.record = [this](std::string_view label, double, bool) { labels.emplace_back(label); };
        services.spawn_exact = [this](ExactPassContext context) { exact.push_back(std::move(context)); };
        return runtime::block_on(try_present_fast_scrub_with(attempt, services));
    }

    std::vector<types::Sequence> sequences;
    std::vector<types::MediaItem> media;
    std::vector<descriptor::DescriptorLayer> layers;
    std::shared_ptr<std::vector<Painted>> painted = std::make_shared<std::vector<Painted>>();
    std::vector<std::string> labels;
    std::vector<ExactPassContext> exact;
};

TEST_F(ExactDecodeOnMedia, TheSynchronousAttemptFollowsTheHalfFrameRules) {
    const fs::path plain = dir_.path() / "sync_plain.mkv";
    const fs::path half_late = dir_.path() / "sync_half.mkv";
    const fs::path far = dir_.path() / "sync_far.mkv";
    ASSERT_TRUE(make_media(plain, numbered("", "-bf 2")));
    // The first frame half a frame into the file's time line.
    ASSERT_TRUE(make_media(half_late, numbered("", "-bf 2 -output_ts_offset 0.02")));
    ASSERT_TRUE(make_media(far, numbered("", "-bf 2 -output_ts_offset 10")));

    {
        // The frame shown lies half a frame before the asked time: exact.
        Attempt attempt(plain);
        const auto outcome = attempt.run(10 * 0.04 + 0.02);
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(*outcome, FastOutcome::Painted);
        ASSERT_EQ(attempt.painted->size(), 1u);
        EXPECT_EQ(attempt.painted->front().number, 10);
        EXPECT_EQ(attempt.labels, std::vector<std::string>{"avfoundation_fullres"});
        EXPECT_TRUE(attempt.exact.empty());
    }
    {
        // Half a frame after: painted at once, but only approximate.
        Attempt attempt(half_late);
        const auto outcome = attempt.run(0.0);
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(*outcome, FastOutcome::NotPainted);
        ASSERT_EQ(attempt.painted->size(), 1u);
        EXPECT_EQ(attempt.painted->front().number, 0);
        EXPECT_EQ(attempt.labels, std::vector<std::string>{"avfoundation_sync"});
        ASSERT_EQ(attempt.exact.size(), 1u);
        EXPECT_NEAR(attempt.exact.front().fast_delta, 0.02, 1e-6);
    }
    {
        // More than a frame away: nothing painted, the exact pass takes over.
        Attempt attempt(far);
        const auto outcome = attempt.run(1.0);
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(*outcome, FastOutcome::NotPainted);
        EXPECT_TRUE(attempt.painted->empty());
        EXPECT_TRUE(attempt.labels.empty());
        EXPECT_EQ(attempt.exact.size(), 1u);
    }
    {
        // A file that cannot be decoded sends the request on to the graph.
        Attempt attempt(dir_.path() / "missing.mp4");
        const auto outcome = attempt.run(0.5);
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(*outcome, FastOutcome::GoOn);
        EXPECT_TRUE(attempt.painted->empty());
        EXPECT_TRUE(attempt.exact.empty());
    }
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program::scrub_fast
