#include "commands/stt_mixdown.hpp"

#include <cmath>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "../mlt_engine/compiler/compile_fixtures.hpp"
#include "commands/stt_audio.hpp"
#include "runtime/runtime.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "support/probed_media.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"

namespace tavik::commands::stt_mixdown {
namespace {

namespace tl = taviklang::resolve::timeline;
using taviklang::ast::AnimatableValue;
using taviklang::ast::KeyframeTrack;
using taviklang::ast::Time;

constexpr const char* kEmpty = "the timeline is empty — place a clip before generating captions";

tl::RenderSegment segment(const std::string& id, const std::string& path, double in, double out) {
    tl::RenderSegment s;
    s.id = id;
    s.path = path;
    s.source_channels = 2;
    s.timeline_in = Time::from_secs_f64(in);
    s.timeline_out = Time::from_secs_f64(out);
    s.source_in = Time::from_secs_f64(1.0);
    s.source_out = Time::from_secs_f64(1.0 + out - in);
    return s;
}

TEST(SttMixdownParts, KeepsOnlyHeardSegmentsInTimelineOrder) {
    test::ScratchDir scratch("mixdown-parts");
    const std::string file = (scratch.path() / "a.wav").string();
    std::ofstream(file) << "x";

    auto muted = segment("muted", file, 0, 1);
    muted.audio.mute = true;
    auto silent = segment("silent", file, 0, 1);
    silent.audio.volume = AnimatableValue<double>::fixed(0.0);
    auto no_channels = segment("video only", file, 0, 1);
    no_channels.source_channels = 0;
    auto missing = segment("missing", (scratch.path() / "gone.wav").string(), 0, 1);
    auto empty = segment("empty", file, 2, 2);
    auto keyframed = segment("keyframed", file, 5, 6);
    keyframed.audio.volume = AnimatableValue<double>::animated(KeyframeTrack<double>{});
    auto quiet = segment("quiet", file, 3, 4);
    quiet.audio.volume = AnimatableValue<double>::fixed(0.5);
    quiet.reverse = true;
    auto substitute = segment("substitute", (scratch.path() / "gone.wav").string(), 3, 3.5);
    substitute.alternate_path = file;

    tl::Timeline timeline;
    timeline.groups.push_back({});
    timeline.groups[0].layers.push_back({});
    timeline.groups[0].layers[0].segments = {muted, silent, keyframed, no_channels, quiet};
    timeline.groups[0].layers.push_back({});
    timeline.groups[0].layers[1].segments = {missing, empty, substitute};

    const auto parts = collect_audible_parts(timeline);
    ASSERT_EQ(parts.size(), 3u);
    // Equal starts keep the flattening order.
    EXPECT_DOUBLE_EQ(parts[0].timeline_start, 3.0);
    EXPECT_DOUBLE_EQ(parts[0].gain, 0.5);
    EXPECT_TRUE(parts[0].reverse);
    EXPECT_DOUBLE_EQ(parts[1].timeline_start, 3.0);
    EXPECT_DOUBLE_EQ(parts[1].timeline_duration, 0.5);
    EXPECT_EQ(parts[1].path, file);
    EXPECT_DOUBLE_EQ(parts[2].timeline_start, 5.0);
    EXPECT_DOUBLE_EQ(parts[2].gain, 1.0);
    EXPECT_DOUBLE_EQ(parts[2].source_start, 1.0);
    EXPECT_DOUBLE_EQ(parts[2].source_duration, 1.0);

    EXPECT_TRUE(any_part_overlaps(parts, 3.9, 10));
    EXPECT_FALSE(any_part_overlaps(parts, 4.0, 5.0));  // a gap between clips
    EXPECT_FALSE(any_part_overlaps({}, 0, 10));
}

TEST(SttMixdownParts, RangeAndFramesOfARequest) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::optional<double> start, end;
        double duration;
        std::optional<std::pair<double, double>> range;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, 12.0, std::pair{0.0, 12.0}},
        {-5.0, 50.0, 12.0, std::pair{0.0, 12.0}},
        {nan, nan, 12.0, std::pair{0.0, 12.0}},
        {2.0, 4.0, 12.0, std::pair{2.0, 4.0}},
        {10.0, 5.0, 12.0, std::nullopt},
        {std::nullopt, std::nullopt, 0.0, std::nullopt},  // no clips
        {20.0, std::nullopt, 12.0, std::nullopt},         // after the end
    };
    for (const auto& c : cases) {
        auto got = mixdown_range(c.start, c.end, c.duration);
        ASSERT_EQ(got.has_value(), c.range.has_value());
        if (got) {
            EXPECT_EQ(*got, *c.range);
        } else {
            EXPECT_EQ(got.error(), TavikError::edit_rejected(kEmpty));
        }
    }

    EXPECT_EQ(*mixdown_frames(1.01, 1.02, 30, 1, 300), (std::pair<std::uint32_t, std::uint32_t>{30, 31}));
    EXPECT_EQ(*mixdown_frames(0.0, 0.001, 30000, 1001, 300), (std::pair<std::uint32_t, std::uint32_t>{0, 1}));
    EXPECT_EQ(*mixdown_frames(0.0, 20.0, 30, 1, 300), (std::pair<std::uint32_t, std::uint32_t>{0, 300}));
    for (auto bad : {mixdown_frames(0.0, 1.0, 30, 1, std::nullopt), mixdown_frames(10.0, 11.0, 30, 1, 300)}) {
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error(), TavikError::edit_rejected("the requested caption range resolves to no timeline frames"));
    }
}

}  // namespace
}  // namespace tavik::commands::stt_mixdown

// ---- The command on the real runtime -------------------------------------

namespace tavik::commands::stt_mixdown {
namespace {

namespace fs = std::filesystem;
namespace fx = mlt_engine::compiler::fixtures;

types::clip::Clip clip_of(int n, const types::MediaItem& media, std::int64_t from, std::int64_t to) {
    types::clip::Clip c;
    c.id = fx::id(n);
    c.media_ref = media.id;
    c.timeline_in = {from, 1};
    c.timeline_out = {to, 1};
    c.source_in = {0, 1};
    c.source_out = {to - from, 1};
    c.speed = types::Static<double>{1};
    c.opacity = types::Static<double>{1};
    c.audio_volume = types::Static<double>{1};
    return c;
}

// RMS of the file decoded by ffmpeg to 48 kHz mono f32, in dBFS.
std::optional<double> rms_dbfs(const fs::path& file) {
    auto out = test::shell_output("ffmpeg -v error -i " + test::shell_quote(file.string()) +
                                  " -ac 1 -ar 48000 -f f32le - | python3 -c \"import sys,struct,math;"
                                  "d=sys.stdin.buffer.read();n=len(d)//4;s=struct.unpack('<%df'%n,d[:n*4]);"
                                  "print(10*math.log10(sum(x*x for x in s)/n))\"");
    if (!out) return std::nullopt;
    return std::stod(*out);
}

class SttMixdownCommand : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = mlt::test::media_dir() / "stt-mixdown";
        fs::create_directories(folder_);
        runtime_ = std::shared_ptr<mlt::MltRuntime>(std::shared_ptr<void>{},
                                                     const_cast<mlt::MltRuntime*>(&mlt::test::real_runtime()));
    }

    types::MediaItem sine(int n, const std::string& name, int frequency) {
        const fs::path file = folder_ / name;
        EXPECT_TRUE(test::make_media_with_ffmpeg(
            file, "-f lavfi -i sine=frequency=" + std::to_string(frequency) +
                      ":sample_rate=48000:duration=4 -af volume=0.5,aformat=channel_layouts=stereo -c:a pcm_s16le"));
        auto media = test::probe_media_item(file);
        EXPECT_TRUE(media);
        media->id = fx::id(n);
        return *media;
    }

    Result<std::string> mix(types::ProjectState project, std::optional<double> start = std::nullopt,
                            std::optional<double> end = std::nullopt) {
        auto session = std::make_shared<state::ProjectSession>(state::app::AppState::create(std::move(project), 10));
        return runtime::block_on(mixdown_sequence_audio_for_stt(session, runtime_, start, end));
    }

    std::size_t files_in_stt_folder() {
        auto dir = stt_audio::stt_dir_path();
        std::error_code ec;
        if (!dir || !fs::exists(*dir, ec)) return 0;
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(*dir), fs::directory_iterator()));
    }

    fs::path folder_;
    std::shared_ptr<mlt::MltRuntime> runtime_;
};

TEST_F(SttMixdownCommand, MixesTheAudibleTrackAndSkipsMutedAndMissingMedia) {
    const auto heard = sine(1, "heard.wav", 440);
    const auto muted = sine(2, "muted.wav", 1000);
    auto missing = sine(3, "missing.wav", 700);
    fs::remove(missing.file_path);

    types::ProjectState project;
    project.media_items = {heard, muted, missing};
    auto seq = fx::sequence(10);
    auto a = fx::track(types::TrackType::Audio, 11);
    a.clips.push_back(clip_of(21, heard, 0, 3));
    auto b = fx::track(types::TrackType::Audio, 12);
    b.is_muted = true;
    b.clips.push_back(clip_of(22, muted, 0, 3));
    auto c = fx::track(types::TrackType::Audio, 13);
    c.clips.push_back(clip_of(23, missing, 0, 3));
    seq.tracks = {a, b, c};
    project.sequences = {seq};
    project.active_sequence_id = seq.id;

    auto path = mix(project);
    ASSERT_TRUE(path) << path.error().to_string();
    EXPECT_TRUE(stt_audio::is_owned_stt_audio_path(*path)) << *path;
    EXPECT_EQ(test::shell_output("ffprobe -v error -select_streams a:0 -show_entries "
                                 "stream=codec_name,channels,sample_rate -of csv=p=0 " + test::shell_quote(*path)),
              std::optional<std::string>("opus,48000,1\n"));
    // A stereo sine of amplitude 0.5 is −9.03 dBFS RMS; mixed to mono it stays so.
    auto level = rms_dbfs(*path);
    ASSERT_TRUE(level);
    EXPECT_NEAR(*level, 20 * std::log10(0.5 / std::sqrt(2.0)), 1.0);
    EXPECT_TRUE(runtime::block_on(stt_audio::cleanup_stt_audio(*path)));
}

TEST_F(SttMixdownCommand, NothingToHearIsRefusedBeforeAnyFileIsWritten) {
    const auto heard = sine(1, "heard.wav", 440);
    types::ProjectState project;
    project.media_items = {heard};
    auto seq = fx::sequence(10);
    auto a = fx::track(types::TrackType::Audio, 11);
    a.clips.push_back(clip_of(21, heard, 0, 2));
    seq.tracks = {a};
    project.active_sequence_id = seq.id;

    auto empty = seq;
    empty.tracks[0].clips.clear();
    auto muted = seq;
    muted.tracks[0].is_muted = true;
    const std::size_t before = files_in_stt_folder();
    struct Case {
        types::Sequence sequence;
        std::optional<double> start, end;
        const char* reason;
    };
    const Case cases[] = {
        {empty, std::nullopt, std::nullopt, "the timeline is empty — place a clip before generating captions"},
        {muted, std::nullopt, std::nullopt, "no audible clips on the timeline — add a clip with audio, or unmute one"},
        {seq, 10.0, 5.0, "the timeline is empty — place a clip before generating captions"},
        {seq, 5.0, std::nullopt, "the timeline is empty — place a clip before generating captions"},
    };
    for (const auto& c : cases) {
        auto p = project;
        p.sequences = {c.sequence};
        auto got = mix(p, c.start, c.end);
        ASSERT_FALSE(got) << c.reason;
        EXPECT_EQ(got.error(), TavikError::edit_rejected(c.reason));
    }
    EXPECT_EQ(files_in_stt_folder(), before);
}

}  // namespace
}  // namespace tavik::commands::stt_mixdown
