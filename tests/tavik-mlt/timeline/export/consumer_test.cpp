#include "tavik-mlt/timeline/export/consumer.hpp"

#include <dirent.h>

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "support/shell_command.hpp"
#include "tavik-mlt/timeline/export/multi.hpp"
#include "tavik-mlt/timeline/graph.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "tests/tavik-mlt/timeline/contract_fixture.hpp"
#include "tests/tavik-mlt/timeline/graph_harness.hpp"

namespace tavik::mlt::timeline {
namespace {

using namespace testing;
using mlt::test::ffprobe;

TimelineSpec pattern_timeline(std::uint32_t frames = 50) {
    TimelineSpec spec;
    spec.profile = hd_profile();
    spec.profile.width = 320;
    spec.profile.height = 180;
    TrackSpec track;
    track.clips.push_back(media_clip(0, frames, pattern_clip().string()));
    spec.tracks.push_back(std::move(track));
    return spec;
}

CompiledTimeline compile(const TimelineSpec& spec) {
    auto graph = CompiledTimeline::compile(mlt::test::real_runtime(), spec);
    EXPECT_TRUE(graph) << (graph ? "" : graph.error().message());
    return std::move(*graph);
}

std::string in_out(CompiledTimeline& graph) {
    const Graph& g = graph.graph();
    MltProperties p = g.api().mlt_producer_properties(g.tractor_producer());
    const char* in = g.api().mlt_properties_get(p, "in");
    const char* out = g.api().mlt_properties_get(p, "out");
    return std::string(in ? in : "?") + ".." + (out ? out : "?");
}

std::filesystem::path out_dir() {
    static const auto dir = [] {
        auto d = odd_dir() / "exports";
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

// Every property the configuration writes, in order, as "name=value".
class RecordingSink final : public ConsumerSink {
public:
    std::vector<std::string> writes;
    std::expected<void, MltError> set(std::string_view name, std::string_view text) override {
        writes.push_back(std::string(name) + "=" + std::string(text));
        return {};
    }
    std::expected<void, MltError> set_int(std::string_view name, std::int32_t value) override {
        writes.push_back(std::string(name) + "#" + std::to_string(value));
        return {};
    }
};

TEST(ExportConsumer, ConsumerPropertiesInOrder) {
    auto graph = compile(pattern_timeline(10));
    struct Case {
        const char* name;
        std::function<void(ExportOptions&)> change;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"defaults", [](ExportOptions&) {},
         {"progressive#1", "top_field_first#0", "f=mp4", "vcodec=libx264", "real_time#-1",
          "terminate_on_pause#1", "ar#48000", "acodec=aac"}},
        {"everything",
         [](ExportOptions& o) {
             o.pixel_format = "yuv420p";
             o.video_profile = "high";
             o.video_tag = "avc1";
             o.video_bitrate = "2M";
             o.preset = "fast";
             o.rescale = "bicubic";
             o.color_range = "tv";
             o.color_primaries = 1;
             o.color_transfer = 13;
             o.qscale = 5;
             o.rate_control = "vbr";
             o.quality = 70;
             o.hw_encoding = true;
             o.constant_bit_rate = true;
             o.crf = 18;
             o.faststart = true;
             o.embedded_subtitles = EmbeddedSubtitleTrack{"eng", {{"hi", 0, 5}}};
             o.consumer_properties = {{"b_key", "2"}, {"a_key", "1"}};
             o.threads = 4;
             o.audio_channels = 6;
             o.audio_strict = "experimental";
             o.audio_bitrate = "192k";
             o.metadata = {{"title", "T"}, {"artist", "A"}};
         },
         {"progressive#1", "top_field_first#0", "f=mp4", "vcodec=libx264", "pix_fmt=yuv420p",
          "vprofile=high", "vtag=avc1", "vb=2M", "preset=fast", "rescale=bicubic", "color_range=tv",
          "vcolor_range=tv", "color_primaries#1", "color_trc#13", "qscale=5", "rate_control=vbr",
          "quality=70", "hw_encoding=1", "constant_bit_rate#1", "crf#18", "movflags=+faststart",
          "subtitle.0.feed=0", "subtitle.0.lang=eng", "a_key=1", "b_key=2", "real_time#-4",
          "terminate_on_pause#1", "ar#48000", "acodec=aac", "ac#6", "astrict=experimental", "ab=192k",
          "meta.attr.artist.markup=A", "meta.attr.title.markup=T"}},
        {"audio only, no audio codec",
         [](ExportOptions& o) {
             o.container = "wav";
             o.audio_codec.reset();
             o.audio_channels = 1;
             o.image_sequence_start = 1;
             o.threads = 0;
         },
         {"progressive#1", "top_field_first#0", "f=wav", "vn#1", "start_number=1", "real_time#-1",
          "terminate_on_pause#1", "ar#48000", "an#1", "audio_off#1", "ac#1"}},
    };
    for (const Case& c : cases) {
        ExportOptions options;
        c.change(options);
        RecordingSink sink;
        ASSERT_TRUE(configure_consumer(graph, sink, options)) << c.name;
        EXPECT_EQ(sink.writes, c.expected) << c.name;
    }
    ExportOptions bad;
    bad.metadata = {{"a b", "x"}};
    RecordingSink sink;
    auto refused = configure_consumer(graph, sink, bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "invalid timeline: invalid export metadata key \"a b\"");
}

TEST(ExportConsumer, OptionChecks) {
    auto graph = compile(pattern_timeline(50));
    struct Case {
        const char* name;
        std::function<void(ExportOptions&)> change;
        const char* reason;  // null: passes
    };
    const Case cases[] = {
        {"quality 100", [](ExportOptions& o) { o.quality = 100; }, nullptr},
        {"quality 101", [](ExportOptions& o) { o.quality = 101; }, "Media Foundation quality must be between 0 and 100"},
        {"timeout 0", [](ExportOptions& o) { o.timeout = {}; }, "export timeout must be positive"},
        {"timeout 1 ns", [](ExportOptions& o) { o.timeout = std::chrono::nanoseconds(1); }, nullptr},
        {"qscale 0", [](ExportOptions& o) { o.qscale = 0; }, "export video quality must be between 1 and 100"},
        {"qscale 101", [](ExportOptions& o) { o.qscale = 101; }, "export video quality must be between 1 and 100"},
        {"qscale 1", [](ExportOptions& o) { o.qscale = 1; }, nullptr},
        {"qscale 100", [](ExportOptions& o) { o.qscale = 100; }, nullptr},
        {"channels 0", [](ExportOptions& o) { o.audio_channels = 0; }, "export audio channels must be between 1 and 32"},
        {"channels 33", [](ExportOptions& o) { o.audio_channels = 33; }, "export audio channels must be between 1 and 32"},
        {"range 10..10", [](ExportOptions& o) { o.frame_range = {{10, 10}}; }, "export frame range 10..10 is outside timeline duration 50"},
        {"range 0..50", [](ExportOptions& o) { o.frame_range = {{0, 50}}; }, nullptr},
        {"range 0..51", [](ExportOptions& o) { o.frame_range = {{0, 51}}; }, "export frame range 0..51 is outside timeline duration 50"},
        {"sequence with audio", [](ExportOptions& o) { o.image_sequence_start = 1; }, "an image-sequence export cannot carry audio"},
        {"sequence without audio", [](ExportOptions& o) { o.image_sequence_start = 1; o.audio_codec.reset(); }, nullptr},
        {"language ENG", [](ExportOptions& o) { o.embedded_subtitles = EmbeddedSubtitleTrack{"ENG", {{"a", 0, 10}}}; }, "embedded subtitle language must be lowercase ISO 639-3"},
        {"language en", [](ExportOptions& o) { o.embedded_subtitles = EmbeddedSubtitleTrack{"en", {{"a", 0, 10}}}; }, "embedded subtitle language must be lowercase ISO 639-3"},
        {"no cues", [](ExportOptions& o) { o.embedded_subtitles = EmbeddedSubtitleTrack{"eng", {}}; }, "embedded subtitle track must contain at least one cue"},
        {"adjacent cues", [](ExportOptions& o) { o.embedded_subtitles = EmbeddedSubtitleTrack{"eng", {{"a", 0, 10}, {"b", 10, 20}}}; }, nullptr},
        {"overlapping cues", [](ExportOptions& o) { o.embedded_subtitles = EmbeddedSubtitleTrack{"eng", {{"a", 0, 10}, {"b", 9, 20}}}; }, "embedded subtitle cue 1 is invalid or outside the export range"},
        {"cue ends at out", [](ExportOptions& o) { o.frame_range = {{5, 30}}; o.embedded_subtitles = EmbeddedSubtitleTrack{"eng", {{"a", 5, 30}}}; }, nullptr},
        {"cue ends after out", [](ExportOptions& o) { o.frame_range = {{5, 30}}; o.embedded_subtitles = EmbeddedSubtitleTrack{"eng", {{"a", 5, 31}}}; }, "embedded subtitle cue 0 is invalid or outside the export range"},
        {"cue before in", [](ExportOptions& o) { o.frame_range = {{5, 30}}; o.embedded_subtitles = EmbeddedSubtitleTrack{"eng", {{"a", 4, 10}}}; }, "embedded subtitle cue 0 is invalid or outside the export range"},
        {"empty cue text", [](ExportOptions& o) { o.embedded_subtitles = EmbeddedSubtitleTrack{"eng", {{"", 0, 10}}}; }, "embedded subtitle cue 0 is invalid or outside the export range"},
    };
    for (const Case& c : cases) {
        ExportOptions options;
        c.change(options);
        auto result = validate_export_options(graph, options);
        if (c.reason == nullptr) {
            EXPECT_TRUE(result) << c.name << ": " << result.error().message();
        } else {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error().message(), std::string("invalid timeline: ") + c.reason) << c.name;
        }
    }
    // A refused option never touches the output path.
    ExportOptions bad;
    bad.qscale = 0;
    const auto path = out_dir() / "never.mp4";
    EXPECT_FALSE(graph.export_to(path, bad));
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(ExportConsumer, SequenceFramePaths) {
    EXPECT_EQ(sequence_frame_path("/x/img_%04d.png", 1), "/x/img_0001.png");
    EXPECT_EQ(sequence_frame_path("/x/img_%04d.png", 12345), "/x/img_12345.png");
    EXPECT_EQ(sequence_frame_path("/x/a%04d_%04d.png", 7), "/x/a0007_0007.png");
    EXPECT_EQ(sequence_frame_path("/x/%04d/img.png", 7), "/x/%04d/img.png");
    EXPECT_EQ(sequence_frame_path("/x/plain.png", 7), "/x/plain.png");
}

std::string probe_entry(const std::filesystem::path& file, const std::string& stream, const std::string& entries) {
    return ffprobe(file, "-select_streams " + stream + " -count_frames -show_entries " + entries +
                             " -of default=noprint_wrappers=1");
}

TEST(ExportConsumer, ExportWritesWhatTheOptionsAsk) {
    auto graph = compile(pattern_timeline(50));
    ExportOptions options;
    options.pixel_format = "yuv420p";
    options.color_range = "tv";
    options.color_primaries = 1;
    options.color_transfer = 1;
    options.metadata = {{"title", "Tavik test"}};
    options.threads = 2;
    std::vector<float> progress;
    const auto path = out_dir() / "full: a?.mp4";
    auto exported = graph.export_controlled(path, options, nullptr, [&](float p) { progress.push_back(p); });
    ASSERT_TRUE(exported) << exported.error().message();
    EXPECT_EQ(probe_entry(path, "v:0", "stream=codec_name,pix_fmt,color_range,color_primaries,color_transfer,nb_read_frames,width,height"),
              "codec_name=h264\nwidth=320\nheight=180\npix_fmt=yuv420p\ncolor_range=tv\ncolor_transfer=bt709\ncolor_primaries=bt709\nnb_read_frames=50");
    EXPECT_EQ(probe_entry(path, "a:0", "stream=codec_name,sample_rate"), "codec_name=aac\nsample_rate=48000");
    EXPECT_EQ(ffprobe(path, "-show_entries format_tags=title -of default=noprint_wrappers=1:nokey=1"), "Tavik test");
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.front(), 0.0f);
    EXPECT_EQ(progress.back(), 1.0f);
    for (std::size_t i = 1; i + 1 < progress.size(); ++i) {
        EXPECT_LE(progress[i], 0.999f);
        EXPECT_GE(progress[i], progress[i - 1]);
    }
    EXPECT_EQ(in_out(graph), "0..49");
}

TEST(ExportConsumer, FrameRangeCancelAndTimeout) {
    auto graph = compile(pattern_timeline(50));
    ExportOptions options;
    options.frame_range = {{10, 20}};
    std::vector<float> progress;
    const auto path = out_dir() / "range.mp4";
    auto exported = graph.export_controlled(path, options, nullptr, [&](float p) { progress.push_back(p); });
    ASSERT_TRUE(exported) << exported.error().message();
    EXPECT_EQ(probe_entry(path, "v:0", "stream=nb_read_frames"), "nb_read_frames=10");
    EXPECT_EQ(in_out(graph), "0..49");
    ASSERT_GE(progress.size(), 2u);
    for (std::size_t i = 1; i + 1 < progress.size(); ++i) EXPECT_GE(progress[i], 0.1f);

    auto cancel = std::make_shared<std::atomic<bool>>(true);
    auto cancelled = graph.export_controlled(out_dir() / "cancelled.mp4", options, cancel, nullptr);
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(std::holds_alternative<mlt_error_kind::ExportCancelled>(cancelled.error().kind()));
    EXPECT_EQ(in_out(graph), "0..49");

    ExportOptions quick;
    quick.timeout = std::chrono::nanoseconds(1);
    auto timed_out = graph.export_to(out_dir() / "timed out.mp4", quick);
    ASSERT_FALSE(timed_out);
    const auto* timeout = std::get_if<mlt_error_kind::ExportTimeout>(&timed_out.error().kind());
    ASSERT_NE(timeout, nullptr);
    EXPECT_EQ(timeout->seconds, 0u);
    EXPECT_EQ(in_out(graph), "0..49");

    // The graph still exports in full afterwards.
    ASSERT_TRUE(graph.export_to(out_dir() / "after.mp4", ExportOptions{}));
    EXPECT_EQ(probe_entry(out_dir() / "after.mp4", "v:0", "stream=nb_read_frames"), "nb_read_frames=50");
}

// A cancellation that arrives while the consumer is encoding stops it at the
// next poll; the graph plays its whole length again and exports in full.
TEST(ExportConsumer, CancelWhileEncoding) {
    auto graph = compile(pattern_timeline(75));
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    std::vector<float> progress;
    auto cancelled = graph.export_controlled(out_dir() / "cancelled midway.mp4", ExportOptions{}, cancel,
                                             [&](float p) {
                                                 progress.push_back(p);
                                                 if (p > 0.0f) cancel->store(true, std::memory_order_release);
                                             });
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(std::holds_alternative<mlt_error_kind::ExportCancelled>(cancelled.error().kind()))
        << cancelled.error().message();
    ASSERT_FALSE(progress.empty());
    EXPECT_LT(progress.back(), 1.0f);
    EXPECT_EQ(in_out(graph), "0..74");
    const auto after = out_dir() / "after cancel.mp4";
    ASSERT_TRUE(graph.export_to(after, ExportOptions{}));
    EXPECT_EQ(probe_entry(after, "v:0", "stream=nb_read_frames"), "nb_read_frames=75");
}

// An image sequence is checked by its first file, numbered from the start
// number.
TEST(ExportConsumer, ImageSequenceIsCheckedByItsFirstFile) {
    auto graph = compile(pattern_timeline(5));
    ExportOptions options;
    options.container = "image2";
    options.video_codec = "png";
    options.audio_codec.reset();
    options.image_sequence_start = 7;
    const auto folder = out_dir() / "sequence";
    std::filesystem::create_directories(folder);
    auto exported = graph.export_to(folder / "img_%04d.png", options);
    ASSERT_TRUE(exported) << exported.error().message();
    for (const char* name : {"img_0007.png", "img_0011.png"}) {
        EXPECT_EQ(ffprobe(folder / name, "-show_entries stream=codec_name,width,height -of default=noprint_wrappers=1"),
                  "codec_name=png\nwidth=320\nheight=180") << name;
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "img_0006.png"));
    EXPECT_FALSE(std::filesystem::exists(folder / "img_0012.png"));
}

TEST(ExportConsumer, MissingEncoderFailsTheStreamCheck) {
    auto graph = compile(pattern_timeline(10));
    ExportOptions options;
    options.audio_codec = "no_such_encoder";
    auto result = graph.export_to(out_dir() / "no encoder.mp4", options);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message().ends_with(
        ": the avformat consumer wrote no audio stream; the audio encoder `no_such_encoder` is not "
        "available in this FFmpeg build"))
        << result.error().message();
}

TEST(ExportConsumer, EmbeddedSubtitlesInMp4AndMatroska) {
    auto graph = compile(pattern_timeline(50));
    struct Case {
        const char* container;
        const char* file;
        const char* codec;
    };
    for (const Case c : {Case{"mp4", "subtitled.mp4", "mov_text"}, Case{"matroska", "subtitled.mkv", "subrip"}}) {
        ExportOptions options;
        options.container = c.container;
        options.frame_range = {{10, 50}};
        options.metadata = {{"title", "kept"}};
        options.embedded_subtitles = EmbeddedSubtitleTrack{"deu", {{"Erste Zeile", 10, 20}, {"Zweite\nZeile", 25, 50}}};
        const auto path = out_dir() / c.file;
        auto exported = graph.export_to(path, options);
        ASSERT_TRUE(exported) << c.container << ": " << exported.error().message();
        EXPECT_EQ(probe_entry(path, "s:0", "stream=codec_name:stream_tags=language"),
                  std::string("codec_name=") + c.codec + "\nTAG:language=deu") << c.container;
        EXPECT_EQ(probe_entry(path, "v:0", "stream=nb_read_frames"), "nb_read_frames=40") << c.container;
        EXPECT_EQ(ffprobe(path, "-show_entries format_tags=title -of default=noprint_wrappers=1:nokey=1"), "kept");
        auto srt = tavik::test::shell_output("ffmpeg -v error -i " + tavik::test::shell_quote(path.string()) +
                                                   " -map 0:s:0 -f srt -");
        ASSERT_TRUE(srt) << c.container;
        std::erase(*srt, '\r');
        EXPECT_NE(srt->find("00:00:00,000 --> 00:00:00,400\nErste Zeile"), std::string::npos) << *srt;
        EXPECT_NE(srt->find("00:00:00,600 --> 00:00:01,600\nZweite\nZeile"), std::string::npos) << *srt;
        // The copy that replaced the output is gone under its own name, and
        // the output keeps the permissions a new file gets here.
        for (const auto& entry : std::filesystem::directory_iterator(out_dir())) {
            EXPECT_FALSE(entry.path().filename().string().starts_with(path.filename().string() + ".subtitles"))
                << entry.path();
        }
        const auto plain = out_dir() / "plain permissions";
        std::ofstream(plain).put('x');
        EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::status(plain).permissions());
    }
    ExportOptions webm;
    webm.container = "webm";
    webm.embedded_subtitles = EmbeddedSubtitleTrack{"eng", {{"x", 0, 5}}};
    EXPECT_FALSE(graph.export_to(out_dir() / "subtitled.webm", webm));
    EXPECT_FALSE(std::filesystem::exists(out_dir() / "subtitled.webm"));
}

std::size_t entries(const std::filesystem::path& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

TEST(ExportConsumer, MultiTargetChecksAndProfiles) {
    auto graph = compile(pattern_timeline(10));
    ExportOptions two;
    two.audio_channels = 2;
    ExportOptions six;
    six.audio_channels = 6;
    ExportOptions plain;
    ExportOptions ranged;
    ranged.frame_range = {{0, 5}};
    struct Case {
        const char* name;
        std::vector<ExportTarget> targets;
        const char* reason;
        std::uint32_t channels;
    };
    const Case cases[] = {
        {"2 and 6 channels", {{"a", &two, {}}, {"b", &six, {}}}, "export targets must share one audio channel count", 0},
        {"2 and unset", {{"a", &two, {}}, {"b", &plain, {}}}, nullptr, 2},
        {"odd size", {{"a", &plain, ExportSize{641, 360}}}, "an export target size must be even and at least 2x2", 0},
        {"tiny size", {{"a", &plain, ExportSize{0, 2}}}, "an export target size must be even and at least 2x2", 0},
        {"range", {{"a", &ranged, ExportSize{320, 180}}}, "a multi-target export covers the whole timeline and carries no subtitle track", 0},
        {"sizes", {{"a", &six, ExportSize{1280, 720}}, {"b", &plain, ExportSize{640, 360}}}, nullptr, 6},
    };
    for (const Case& c : cases) {
        auto result = multi::validate_targets(graph, c.targets);
        if (c.reason == nullptr) {
            ASSERT_TRUE(result) << c.name;
            EXPECT_EQ(*result, c.channels) << c.name;
        } else {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error().message(), std::string("invalid timeline: ") + c.reason) << c.name;
        }
    }
    EXPECT_EQ(multi::profile_text(graph.graph().sequence_profile, {1280, 720}),
              "description=Tavik sequence\nframe_rate_num=25\nframe_rate_den=1\nwidth=1280\nheight=720\n"
              "progressive=1\nsample_aspect_num=1\nsample_aspect_den=1\ndisplay_aspect_num=16\n"
              "display_aspect_den=9\ncolorspace=709\n");
    EXPECT_FALSE(graph.export_targets_controlled({}, nullptr, nullptr));
}

TEST(ExportConsumer, MultiTargetWritesEveryFileInOnePass) {
    const auto folder = mlt::test::media_dir() / "profiles";
    set_export_profile_folder(folder);
    auto graph = compile(pattern_timeline(25));
    ExportOptions options;
    ExportOptions silent;
    silent.audio_codec.reset();
    const auto big = out_dir() / "multi big.mp4";
    const auto small = out_dir() / "multi small.mp4";
    std::vector<float> progress;
    auto result = graph.export_targets_controlled(
        {{big, &options, ExportSize{320, 180}}, {small, &silent, ExportSize{160, 90}}}, nullptr,
        [&](float p) { progress.push_back(p); });
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(probe_entry(big, "v:0", "stream=width,height,nb_read_frames"), "width=320\nheight=180\nnb_read_frames=25");
    EXPECT_EQ(probe_entry(small, "v:0", "stream=width,height,nb_read_frames"), "width=160\nheight=90\nnb_read_frames=25");
    EXPECT_EQ(probe_entry(big, "a", "stream=codec_name"), "codec_name=aac");
    EXPECT_EQ(probe_entry(small, "a", "stream=codec_name"), "");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 1.0f);
    // The profile files are gone, and their folder is private.
    EXPECT_EQ(entries(folder), 0u);
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

    // A failed run removes them too.
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    EXPECT_FALSE(graph.export_targets_controlled({{big, &options, ExportSize{320, 180}}}, cancel, nullptr));
    EXPECT_EQ(entries(folder), 0u);
}

// The profile files go only into a private folder of this user: one open to
// others, or one that cannot be made, stops the export before any consumer
// exists or any output is written.
TEST(ExportConsumer, ProfileFilesNeedAPrivateFolder) {
    auto graph = compile(pattern_timeline(5));
    ExportOptions options;
    const auto output = out_dir() / "never multi.mp4";
    const auto open = mlt::test::media_dir() / "open profiles";
    std::filesystem::create_directories(open);
    std::filesystem::permissions(open, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                           std::filesystem::perms::others_exec);
    const auto blocked = mlt::test::media_dir() / "a file" / "profiles";
    std::ofstream(blocked.parent_path()).put('x');
    struct Case {
        std::filesystem::path folder;
        std::string reason;
    };
    const Case cases[] = {
        {open, open.string() + ": not a private folder of this user"},
        {blocked, blocked.string() + ": Not a directory"},
    };
    for (const Case& c : cases) {
        set_export_profile_folder(c.folder);
        auto result = graph.export_targets_controlled({{output, &options, ExportSize{160, 90}}}, nullptr, nullptr);
        ASSERT_FALSE(result) << c.folder;
        EXPECT_EQ(result.error().message(), "invalid timeline: export profile file could not be written: " + c.reason);
        EXPECT_FALSE(std::filesystem::exists(output));
    }
    EXPECT_EQ(entries(open), 0u);
    set_export_profile_folder(mlt::test::media_dir() / "profiles");
}

}  // namespace
}  // namespace tavik::mlt::timeline
