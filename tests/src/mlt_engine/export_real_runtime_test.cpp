// Export plans rendered on the real runtime, checked with ffprobe and ffmpeg:
// the streams each codec writes, the progress an item reports, a cancelled
// item, the embedded subtitle stream and loudness-normalised renders.

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>

#include <gtest/gtest.h>

#include "mlt_engine/diagnostics.hpp"
#include "mlt_engine/export/plan.hpp"
#include "mlt_engine/export/render_item.hpp"
#include "mlt_engine/export_loudness.hpp"
#include "mlt_engine/loudness_analysis.hpp"
#include "support/one_clip_sequence.hpp"
#include "support/probed_media.hpp"
#include "support/file_text.hpp"
#include "support/shell_command.hpp"
#include "tavik-mlt/timeline/audio_filters.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"

namespace tavik::mlt_engine::export_ {
namespace {

namespace fs = std::filesystem;
namespace tl = mlt::timeline;
using types::export_::ExportSettings;
using types::export_::VideoCodec;

// DNxHR encodes nothing smaller than 256x120.
constexpr std::uint32_t kWidth = 256;
constexpr std::uint32_t kHeight = 144;

// One second of picture with a tone, made once per process.
const types::MediaItem& media(const std::string& name, const std::string& audio) {
    static std::map<std::string, types::MediaItem> made;
    if (auto it = made.find(name); it != made.end()) return it->second;
    const auto file = mlt::test::make_media(
        name, "-f lavfi -i testsrc=size=256x144:rate=30:duration=1 -f lavfi -i " + audio +
                  " -shortest -c:v libx264 -pix_fmt yuv420p -c:a pcm_s16le");
    auto probed = test::probe_media_item(file);
    EXPECT_TRUE(probed) << file;
    return made[name] = probed.value_or(types::MediaItem{});
}

const types::MediaItem& tone() { return media("tone.mov", "sine=frequency=1000:sample_rate=48000:duration=1"); }

// The clip on a video track and again on an audio track.
types::export_::SequenceSnapshot snapshot_of(const types::MediaItem& item) {
    types::export_::SequenceSnapshot s;
    s.sequence = test::with_audio_track(
        test::one_clip_sequence({.media = item.id, .width = kWidth, .height = kHeight, .fps = 30}));
    s.sequences = {s.sequence};
    s.media_items = {item};
    return s;
}

ExportSettings settings_for(VideoCodec codec) {
    ExportSettings s;
    s.width = kWidth;
    s.height = kHeight;
    s.fps = 30;
    s.video_codec = codec;
    s.crf = 23;
    s.audio_bitrate_kbps = 128;
    return s;
}

struct Rendered {
    RenderItemResult result;
    std::vector<ProgressReport> progress;
};

Rendered render(const ExportSettings& settings, const fs::path& target,
                const types::export_::SequenceSnapshot& snapshot = snapshot_of(tone()),
                std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false)) {
    auto plan = MltExportPlan::build({settings, target.string()}, snapshot);
    EXPECT_TRUE(plan) << plan.error().to_string();
    if (!plan) return {{std::unexpected(mlt::MltError::render_aborted()), std::nullopt}, {}};
    auto reports = std::make_shared<std::vector<ProgressReport>>();
    RenderItemInputs inputs{std::shared_ptr<const mlt::MltRuntime>(&mlt::test::real_runtime(), [](auto*) {}),
                            std::make_shared<MltDiagnostics>(), std::move(cancel), std::move(*plan), target,
                            [reports](const ProgressReport& r) { reports->push_back(r); }};
    Rendered rendered{render_item_task(std::move(inputs)), {}};
    rendered.progress = *reports;
    return rendered;
}

std::string probe(const fs::path& file, const std::string& stream, const std::string& entries) {
    return mlt::test::ffprobe(file, "-select_streams " + stream + " -show_entries stream=" + entries +
                                        " -of default=nw=1");
}

TEST(ExportOnTheRealRuntime, EachCodecWritesItsStreams) {
    struct Case {
        const char* name;
        VideoCodec codec;
        std::function<void(ExportSettings&)> change;
        const char* file;
        std::string video;
        const char* entries = "codec_name,profile,codec_tag_string,pix_fmt,color_range,color_transfer,color_primaries";
    };
    const Case cases[] = {
        {"h264", VideoCodec::H264, [](ExportSettings&) {}, "h264.mp4",
         "codec_name=h264\nprofile=High\ncodec_tag_string=avc1\npix_fmt=yuv420p\ncolor_range=tv\n"
         "color_transfer=bt709\ncolor_primaries=bt709"},
        {"h265 10-bit", VideoCodec::H265, [](ExportSettings& s) { s.color.bit_depth = 10; }, "h265.mp4",
         "codec_name=hevc\nprofile=Main 10\ncodec_tag_string=hvc1\npix_fmt=yuv420p10le\ncolor_range=tv\n"
         "color_transfer=bt709\ncolor_primaries=bt709"},
        // FFmpeg 5.1's prores_ks writes no colour description whatever it is
        // given (ffmpeg itself with -color_primaries shows the same), so only
        // the range is looked at.
        {"prores hq", VideoCodec::ProRes, [](ExportSettings&) {}, "prores.mov",
         "codec_name=prores\nprofile=HQ\ncodec_tag_string=apch\npix_fmt=yuv422p10le\ncolor_range=tv",
         "codec_name,profile,codec_tag_string,pix_fmt,color_range"},
        {"dnxhr sq in srgb", VideoCodec::DnxHR,
         [](ExportSettings& s) { s.color.color_space = types::ColorSpaceId("srgb"); }, "dnxhr.mov",
         "codec_name=dnxhd\nprofile=DNXHR SQ\ncodec_tag_string=AVdh\npix_fmt=yuv422p\ncolor_range=pc\n"
         "color_transfer=iec61966-2-1\ncolor_primaries=bt709"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExportSettings settings = settings_for(c.codec);
        c.change(settings);
        const fs::path target = mlt::test::media_dir() / c.file;
        const auto rendered = render(settings, target);
        ASSERT_TRUE(rendered.result.outcome) << rendered.result.outcome.error().message();
        EXPECT_EQ(probe(target, "v:0", c.entries), c.video);
        EXPECT_EQ(mlt::test::ffprobe(target, "-count_frames -select_streams v:0 -show_entries "
                                             "stream=nb_read_frames -of default=nw=1"),
                  "nb_read_frames=30");
        EXPECT_EQ(probe(target, "a:0", "codec_name,channels"), "codec_name=aac\nchannels=2");
        EXPECT_FALSE(rendered.result.loudness);
    }
}

TEST(ExportOnTheRealRuntime, ACustomRangeWritesItsFramesAndExrFramesAreNumberedFrom1001) {
    ExportSettings settings = settings_for(VideoCodec::H264);
    settings.range = types::export_::range::Custom{0.5, 0.8};
    const fs::path ranged = mlt::test::media_dir() / "ranged.mp4";
    ASSERT_TRUE(render(settings, ranged).result.outcome);
    EXPECT_EQ(mlt::test::ffprobe(ranged, "-count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                                         "-of default=nw=1"),
              "nb_read_frames=9");

    ExportSettings exr = settings_for(VideoCodec::Exr);
    exr.range = types::export_::range::Custom{0.0, 0.1};
    const fs::path folder = mlt::test::media_dir() / "exr frames";
    fs::create_directories(folder);
    const auto rendered = render(exr, folder / "shot.%04d.exr");
    ASSERT_TRUE(rendered.result.outcome) << rendered.result.outcome.error().message();
    EXPECT_TRUE(fs::exists(folder / "shot.1001.exr"));
    EXPECT_TRUE(fs::exists(folder / "shot.1003.exr"));
    EXPECT_FALSE(fs::exists(folder / "shot.1004.exr"));
    EXPECT_EQ(probe(folder / "shot.1001.exr", "v:0", "codec_name"), "codec_name=exr");
}

TEST(ExportOnTheRealRuntime, ProgressRisesFromZeroToOneInOneCommand) {
    const auto rendered = render(settings_for(VideoCodec::H264), mlt::test::media_dir() / "progress.mp4");
    ASSERT_TRUE(rendered.result.outcome);
    const auto& p = rendered.progress;
    ASSERT_GE(p.size(), 2U);
    EXPECT_EQ(p.front().progress, 0.0F);
    EXPECT_EQ(p.back().progress, 1.0F);
    for (std::size_t i = 0; i < p.size(); ++i) {
        EXPECT_EQ(p[i].current_command, 0U);
        EXPECT_EQ(p[i].total_commands, 1U);
        EXPECT_FALSE(p[i].graphics);
        if (i > 0) EXPECT_GE(p[i].progress, p[i - 1].progress);
        if (i + 1 < p.size()) EXPECT_LE(p[i].progress, 0.999F);
    }
}

TEST(ExportOnTheRealRuntime, ACancelledItemCompilesNothing) {
    const fs::path target = mlt::test::media_dir() / "cancelled.mp4";
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    const auto rendered = render(settings_for(VideoCodec::H264), target, snapshot_of(tone()), cancel);
    ASSERT_FALSE(rendered.result.outcome);
    EXPECT_EQ(rendered.result.outcome.error().message(), "MLT export was cancelled");
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(rendered.progress.empty());
}

TEST(ExportOnTheRealRuntime, EmbedsTheCaptionCuesAsATaggedSubtitleStream) {
    auto snapshot = snapshot_of(tone());
    auto document = types::caption::CaptionDocument::create("Captions");
    auto& layer = document.files[0].layers[0];
    layer.cues.push_back(types::caption::CaptionCue::create(types::Time{0, 1}, types::Time{1, 2}, "First"));
    layer.cues.push_back(types::caption::CaptionCue::create(types::Time{1, 4}, types::Time{3, 4}, "Second"));
    snapshot.sequence.active_caption_document_id = document.id;
    snapshot.sequence.caption_documents.push_back(std::move(document));

    ExportSettings settings = settings_for(VideoCodec::H264);
    settings.subtitles.mode = types::export_::CaptionExportMode::Embedded;
    settings.subtitles.language = "en-GB";
    const fs::path target = mlt::test::media_dir() / "captioned.mp4";
    const auto rendered = render(settings, target, snapshot);
    ASSERT_TRUE(rendered.result.outcome) << rendered.result.outcome.error().message();
    EXPECT_EQ(mlt::test::ffprobe(target, "-select_streams s:0 -show_entries stream_tags=language -of default=nw=1"),
              "TAG:language=eng");

    const fs::path srt = mlt::test::media_dir() / "captioned.srt";
    const auto extracted = test::shell_output("ffmpeg -y -v error -i " + test::shell_quote(target.string()) +
                                              " -map 0:s:0 " + test::shell_quote(srt.string()));
    ASSERT_TRUE(extracted);
    const std::string text = test::read_text(srt);
    // start ms, end ms and text of each cue as ffmpeg writes them
    struct Cue {
        int start;
        int end;
        std::string text;
    };
    const auto ms = [](const std::string& t) {
        return ((std::stoi(t.substr(0, 2)) * 60 + std::stoi(t.substr(3, 2))) * 60 + std::stoi(t.substr(6, 2))) * 1000 +
               std::stoi(t.substr(9, 3));
    };
    const std::regex cue(R"((\d\d:\d\d:\d\d,\d\d\d) --> (\d\d:\d\d:\d\d,\d\d\d)\r?\n([^\r\n]+(?:\r?\n[^\r\n]+)*))");
    std::vector<Cue> cues;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), cue); it != std::sregex_iterator(); ++it) {
        cues.push_back({ms((*it)[1].str()), ms((*it)[2].str()), std::regex_replace((*it)[3].str(), std::regex("\r"), "")});
    }
    // At 30 fps the captions cover frames [0, 15) and [8, 23).
    const Cue expected[] = {{0, 267, "First"}, {267, 500, "First\nSecond"}, {500, 767, "Second"}};
    ASSERT_EQ(cues.size(), 3U) << text;
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(cues[i].text, expected[i].text);
        EXPECT_NEAR(cues[i].start, expected[i].start, 2) << i;
        EXPECT_NEAR(cues[i].end, expected[i].end, 2) << i;
    }
}

// ffmpeg's integrated loudness and true peak of a rendered file.
struct Measured {
    double integrated;
    double peak;
};
Measured ebur128(const fs::path& file) {
    const auto run = test::shell_output("ffmpeg -nostats -hide_banner -i " + test::shell_quote(file.string()) +
                                        " -map 0:a:0 -af ebur128=peak=true -f null - 2>&1");
    std::smatch m;
    const std::string out = run.value_or("");
    Measured measured{NAN, NAN};
    if (std::regex_search(out, m, std::regex(R"(Integrated loudness:\s*\n\s*I:\s*(-?[0-9.]+|-inf) LUFS)"))) {
        measured.integrated = std::stod(m[1].str());
    }
    if (std::regex_search(out, m, std::regex(R"(True peak:\s*\n\s*Peak:\s*(-?[0-9.]+|-inf) dBFS)"))) {
        measured.peak = m[1].str() == "-inf" ? -INFINITY : std::stod(m[1].str());
    }
    return measured;
}

TEST(ExportOnTheRealRuntime, LoudnessNormalisationReachesTheTargetUnderTheCeiling) {
    struct Case {
        const char* name;
        const types::MediaItem& source;
        bool limited;
    };
    const Case cases[] = {
        {"quiet tone", media("quiet.mov", "sine=frequency=440:sample_rate=48000:duration=1,volume=-30dB"), false},
        {"peaky", media("peaky.mov",
                        "aevalsrc=exprs='0.1*sin(2*PI*440*t)+if(lt(mod(t\\,0.5)\\,0.001)\\,0.8\\,0)'"
                        ":sample_rate=48000:duration=1"),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExportSettings settings = settings_for(VideoCodec::H264);
        settings.loudness.target = "youtube";
        const fs::path target = mlt::test::media_dir() / (std::string(c.name) + " normalised.mp4");
        const auto rendered = render(settings, target, snapshot_of(c.source));
        ASSERT_TRUE(rendered.result.outcome) << rendered.result.outcome.error().message();
        ASSERT_TRUE(rendered.result.loudness);
        const auto& report = *rendered.result.loudness;
        ASSERT_FALSE(report.skipped) << *report.skipped;
        EXPECT_EQ(report.target_lufs, -14.0);
        EXPECT_EQ(report.true_peak_ceiling_dbtp, -1.0);
        EXPECT_EQ(report.limiter_ceiling_dbfs.has_value(), c.limited);
        const Measured measured = ebur128(target);
        ASSERT_TRUE(report.delivered_lufs);
        EXPECT_NEAR(measured.integrated, *report.delivered_lufs, 0.5);
        EXPECT_LE(measured.peak, -1.0) << "the lossy output keeps a decibel of headroom";

        const auto& p = rendered.progress;
        ASSERT_FALSE(p.empty());
        EXPECT_EQ(p.front().total_commands, 2U);
        EXPECT_EQ(p.front().current_command, 0U);
        EXPECT_EQ(p.back().current_command, 1U);
        EXPECT_EQ(p.back().progress, 1.0F);
        for (std::size_t i = 1; i < p.size(); ++i) EXPECT_GE(p[i].progress, p[i - 1].progress);
    }
}

TEST(ExportOnTheRealRuntime, SilenceIsExportedUnnormalisedWithTheReason) {
    ExportSettings settings = settings_for(VideoCodec::H264);
    settings.loudness.target = "podcast";
    const auto& silent = media("silent.mov", "anullsrc=sample_rate=48000:channel_layout=stereo:duration=1");
    const fs::path target = mlt::test::media_dir() / "silent normalised.mp4";
    const auto rendered = render(settings, target, snapshot_of(silent));
    ASSERT_TRUE(rendered.result.outcome) << rendered.result.outcome.error().message();
    ASSERT_TRUE(rendered.result.loudness);
    EXPECT_EQ(rendered.result.loudness->skipped, "the program has no measurable audio");
    EXPECT_FALSE(rendered.result.loudness->gain_db);
    EXPECT_TRUE(fs::exists(target));
}

TEST(ExportOnTheRealRuntime, TheDiagnosticsRecordEachRenderAsAnExportSession) {
    auto diagnostics = std::make_shared<MltDiagnostics>();
    const auto runtime = std::shared_ptr<const mlt::MltRuntime>(&mlt::test::real_runtime(), [](auto*) {});
    const auto run = [&](bool broken, std::shared_ptr<std::atomic<bool>> cancel) {
        auto plan = MltExportPlan::build({settings_for(VideoCodec::H264), "/unused.mp4"}, snapshot_of(tone()));
        EXPECT_TRUE(plan);
        if (broken) plan->spec.profile.frame_rate_den = 0;
        const fs::path target = mlt::test::media_dir() / (broken ? "broken.mp4" : "observed.mp4");
        auto result = render_item_task({runtime, diagnostics, std::move(cancel), std::move(*plan), target, nullptr});
        return std::pair{std::move(result), fs::exists(target)};
    };
    const auto [ok, ok_written] = run(false, std::make_shared<std::atomic<bool>>(false));
    EXPECT_TRUE(ok.outcome);
    EXPECT_TRUE(ok_written);
    const auto [broken, broken_written] = run(true, std::make_shared<std::atomic<bool>>(false));
    ASSERT_FALSE(broken.outcome);
    EXPECT_FALSE(broken_written) << "nothing is exported when the compile fails";
    const auto [cancelled, cancelled_written] = run(false, std::make_shared<std::atomic<bool>>(true));
    EXPECT_FALSE(cancelled.outcome);

    const auto snapshot = diagnostics->snapshot();
    ASSERT_EQ(snapshot.sessions.size(), 1U);
    const auto& session = snapshot.sessions[0];
    EXPECT_EQ(session.kind, MltSessionKind::Export);
    EXPECT_EQ(session.completed, 3U) << "every render ends its operation";
    EXPECT_EQ(session.errors, 1U);
    EXPECT_EQ(session.cancelled, 1U);
    EXPECT_EQ(session.active_sessions, 0U) << "every render ends its session";
    EXPECT_EQ(session.last_operation, std::optional<std::string>("render"));
}

TEST(ExportLoudnessOnTheRealRuntime, ABadWindowSkipsAndACancellationEndsTheCall) {
    auto plan = MltExportPlan::build({settings_for(VideoCodec::H264), "/unused.mp4"}, snapshot_of(tone()));
    ASSERT_TRUE(plan) << plan.error().to_string();
    const types::export_::MasterLoudnessTarget target{-14.0, -1.0};
    const auto& runtime = mlt::test::real_runtime();
    std::vector<float> progress;
    const auto record = [&progress](float f) { progress.push_back(f); };

    auto past_the_end = plan->options;
    past_the_end.frame_range = std::pair<std::uint32_t, std::uint32_t>{0, 40};
    auto spec = plan->spec;
    auto skipped = export_loudness::compile_loudness_normalized_export_reported(
        runtime, spec, std::nullopt, past_the_end, target, [] { return false; }, record);
    ASSERT_TRUE(skipped) << skipped.error().message();
    EXPECT_EQ(skipped->report.skipped, "the loudness measurement failed");
    EXPECT_FALSE(skipped->report.program_lufs);
    EXPECT_EQ(skipped->report.true_peak_ceiling_dbtp, -1.0);
    EXPECT_EQ(spec.master_volume, plan->spec.master_volume) << "an unnormalised export keeps its volume";
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 1.0F);

    auto cancelled = export_loudness::compile_loudness_normalized_export_reported(
        runtime, spec, std::nullopt, plan->options, target, [] { return true; }, record);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().message(), "MLT export was cancelled");
}

// The measured pass leaves the pictures out of its graph; what it hears is
// what the full graph plays, to the last bit. The contracts put a picture
// track with an opacity ramp over a sounding clip that carries picture
// settings of its own, give a clip of a file without sound its own track,
// and keep a track the pass must not simplify (a clip at another speed).
TEST(ExportLoudnessOnTheRealRuntime, TheMeasuredPassHearsWhatTheFullGraphPlays) {
    auto plan = MltExportPlan::build({settings_for(VideoCodec::H264), "/unused.mp4"}, snapshot_of(tone()));
    ASSERT_TRUE(plan) << plan.error().to_string();
    const tl::TimelineSpec base = plan->spec;
    ASSERT_FALSE(base.tracks.empty());
    const auto first_media = [](const tl::TimelineSpec& spec) -> const tl::ClipSpec* {
        for (const auto& track : spec.tracks) {
            for (const auto& clip : track.clips) {
                if (clip.source.is<tl::clip_source::MediaFile>()) return &clip;
            }
        }
        return nullptr;
    };
    const tl::ClipSpec* tone_clip = first_media(base);
    ASSERT_NE(tone_clip, nullptr);
    const std::uint32_t frames = base.explicit_duration.value_or(0);
    ASSERT_GT(frames, 10U);

    const auto picture_over = [&] {
        tl::TimelineSpec spec = base;
        tl::TrackSpec top;
        top.kind = tl::TrackKind::VideoOnly;
        tl::ClipSpec picture = *tone_clip;
        picture.audio_gain = 1.0;
        picture.gain_curve.reset();
        picture.audio_filters.clear();
        picture.audio_fades.clear();
        picture.opacity_curve = tl::AutomationCurve{{{0, 0.0, 1}, {frames - 1, 1.0, 1}}};
        top.clips.push_back(picture);
        tl::TrackSpec sounding;
        tl::ClipSpec both = *tone_clip;
        both.opacity = 0.7;
        both.audio_gain = 0.5;
        if (!both.transform) {
            tl::VideoTransformSpec transform;
            transform.source_width = kWidth;
            transform.source_height = kHeight;
            both.transform = transform;
        }
        sounding.clips.push_back(both);
        spec.tracks.push_back(sounding);
        spec.tracks.push_back(top);
        return spec;
    };
    const auto silent_file_beside = [&] {
        tl::TimelineSpec spec = base;
        const auto silent = mlt::test::make_media(
            "picture only.mov", "-f lavfi -i testsrc=size=256x144:rate=30:duration=1 -c:v libx264 -pix_fmt yuv420p");
        tl::TrackSpec track;
        tl::ClipSpec clip = *tone_clip;
        clip.source = tl::clip_source::MediaFile{silent};
        track.clips.push_back(clip);
        spec.tracks.push_back(track);
        return spec;
    };
    const auto retimed_beside = [&] {
        tl::TimelineSpec spec = base;
        tl::TrackSpec track;
        tl::ClipSpec clip = *tone_clip;
        clip.playback_rate = 0.5;
        clip.duration = frames / 2;
        track.clips.push_back(clip);
        spec.tracks.push_back(track);
        return spec;
    };
    struct Case {
        const char* name;
        tl::TimelineSpec spec;
    };
    const Case cases[] = {
        {"a picture track over the sound", picture_over()},
        {"a file without sound on its own track", silent_file_beside()},
        {"a retimed clip beside the plain ones", retimed_beside()},
    };
    const auto& runtime = mlt::test::real_runtime();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto full = tl::CompiledTimeline::compile(runtime, c.spec);
        ASSERT_TRUE(full) << full.error().message();
        const double end = static_cast<double>(frames) * c.spec.profile.frame_rate_den / c.spec.profile.frame_rate_num;
        auto heard = loudness_analysis::analyze_compiled_timeline_loudness_controlled(
            *full, {0.0, end, 48000, 2}, [] { return false; }, [](float) {});
        ASSERT_TRUE(heard) << heard.error().message();
        ASSERT_TRUE(heard->integrated_lufs);

        for (const std::optional<double> ceiling : {std::optional<double>(), std::optional<double>(-12.0)}) {
            SCOPED_TRACE(ceiling ? "limited" : "plain");
            loudness_analysis::LoudnessAnalysisReport want = *heard;
            if (ceiling) {
                auto limited = tl::CompiledTimeline::compile(runtime, c.spec);
                ASSERT_TRUE(limited);
                ASSERT_TRUE(tl::attach_master_limiter(*limited, std::pow(10.0, *ceiling / 20.0), 100.0));
                auto heard_limited = loudness_analysis::analyze_compiled_timeline_loudness_controlled(
                    *limited, {0.0, end, 48000, 2}, [] { return false; }, [](float) {});
                ASSERT_TRUE(heard_limited) << heard_limited.error().message();
                want = *heard_limited;
            }
            auto measured = export_loudness::measure(runtime, c.spec, {0, frames}, nullptr, nullptr, ceiling);
            ASSERT_TRUE(measured) << measured.error().message();
            EXPECT_EQ(measured->integrated_lufs, want.integrated_lufs);
            EXPECT_EQ(measured->true_peak_dbtp, want.true_peak_dbtp);
        }
    }
}

}  // namespace
}  // namespace tavik::mlt_engine::export_
