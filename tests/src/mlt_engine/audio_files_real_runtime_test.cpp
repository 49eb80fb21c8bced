// Waveforms, PCM proxies, speech-to-text files and the mix-down on the real
// runtime, through the dispatcher, against ffmpeg, ffprobe, soxi and
// opusinfo reading the same media.

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../mlt_engine/compiler/compile_fixtures.hpp"
#include "commands/audio_proxy.hpp"
#include "commands/stt_audio.hpp"
#include "commands/stt_mixdown.hpp"
#include "commands/waveform.hpp"
#include "audio/audio_proxy.hpp"
#include "audio/waveform_peaks.hpp"
#include "ipc/dispatch.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "support/probed_media.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands {
namespace {

namespace fs = std::filesystem;
namespace fx = mlt_engine::compiler::fixtures;

types::MediaItem media(const std::string& name, const std::string& arguments) {
    const fs::path file = mlt::test::make_media(name, arguments);
    auto item = test::probe_media_item(file);
    EXPECT_TRUE(item) << name;
    auto out = item.value_or(types::MediaItem{});
    out.id = utils::Uuid::v4();
    return out;
}

// max |s| (capped at 1) of every `window` samples of ffmpeg's 16 kHz mono
// decode of [start, end), folded by python3.
std::vector<float> reference_peaks(const fs::path& file, double start, double end, int window) {
    std::ostringstream cmd;
    cmd << "ffmpeg -v error -ss " << start << " -t " << (end - start) << " -i " << test::shell_quote(file.string())
        << " -ac 1 -ar 16000 -f f32le - | python3 -c \"import sys,struct;d=sys.stdin.buffer.read();n=len(d)//4;"
           "s=struct.unpack('<%df'%n,d[:n*4]);w="
        << window << ";print(' '.join(repr(min(1.0,max(abs(x) for x in s[i:i+w]))) for i in range(0,n,w)))\"";
    auto out = test::shell_output(cmd.str());
    EXPECT_TRUE(out) << cmd.str();
    std::vector<float> peaks;
    std::istringstream in(out.value_or(""));
    for (double v; in >> v;) peaks.push_back(static_cast<float>(v));
    return peaks;
}

std::optional<double> rms_dbfs(const fs::path& file) {
    auto out = test::shell_output("ffmpeg -v error -i " + test::shell_quote(file.string()) +
                                  " -ac 1 -ar 48000 -f f32le - | python3 -c \"import sys,struct,math;"
                                  "d=sys.stdin.buffer.read();n=len(d)//4;s=struct.unpack('<%df'%n,d[:n*4]);"
                                  "print(10*math.log10(sum(x*x for x in s)/n))\"");
    if (!out) return std::nullopt;
    return std::stod(*out);
}

bool eventually(const std::function<bool()>& reached) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!reached()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A window holding the media as its project, behind the dispatcher with the
// real runtime managed, in folders of the test's own.
class AudioFilesCommands : public ::testing::Test {
protected:
    void open(types::ProjectState project) {
        state_ = state::app::AppState::create(std::move(project), 10);
        state::manage_project_sessions(app_.managed(), std::make_shared<state::ProjectSessions>(state_));
        app_.managed().manage(std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime()));
        ASSERT_TRUE(waveform::register_commands(dispatcher_));
        ASSERT_TRUE(audio_proxy::register_commands(dispatcher_));
        ASSERT_TRUE(stt_audio::register_commands(dispatcher_));
        ASSERT_TRUE(stt_mixdown::register_commands(dispatcher_));
    }
    void open(std::vector<types::MediaItem> items) {
        types::ProjectState project;
        project.media_items = std::move(items);
        open(std::move(project));
    }

    // The answer as JSON text, or the error object's text.
    std::string call(const std::string& command, const nlohmann::json& args) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(command, args, "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    // The answer when it is a JSON value; fails the test otherwise.
    nlohmann::json value(const std::string& command, const nlohmann::json& args) {
        const std::string shown = call(command, args);
        if (!shown.starts_with("json:")) {
            ADD_FAILURE() << shown;
            return nullptr;
        }
        auto parsed = nlohmann::json::parse(shown.substr(5), nullptr, false);
        EXPECT_FALSE(parsed.is_discarded()) << shown;
        return parsed;
    }

    test::ScratchDir home_{"audio-files-home"};
    test::ScopedEnv cache_{"XDG_CACHE_HOME", (home_.path() / "cache").string()};
    test::ScopedEnv data_{"XDG_DATA_HOME", (home_.path() / "data").string()};
    test::ScopedEnv config_{"XDG_CONFIG_HOME", (home_.path() / "config").string()};
    std::shared_ptr<state::app::AppState> state_;
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
};

TEST_F(AudioFilesCommands, WaveformLiveAndFromThePeakFileEqualAFoldOfFfmpegsSamples) {
    // 16 kHz mono: no resampling between MLT's decode and ffmpeg's.
    const auto tone = media("wave_tone.wav",
                            "-f lavfi -i \"aevalsrc=exprs='0.8*sin(2*PI*220*t)*(t/3)':s=16000:d=3\" -c:a pcm_f32le");
    const auto video = media("wave_video.mp4", "-f lavfi -i testsrc=size=64x36:rate=25:duration=1 -pix_fmt yuv420p");
    const auto tail = media("wave_tail.wav",
                            "-f lavfi -i \"aevalsrc=exprs='0.2+0.7*(t/3.41)':s=16000:d=3.41\" -c:a pcm_f32le");
    open({tone, video, tail});
    const nlohmann::json args = {{"mediaId", tone.id.to_string()}, {"sourceIn", 0.5}, {"sourceOut", 2.5},
                                 {"maxPeaks", 200}};
    // 32000 samples into 200 peaks: 160 samples each, the peak file's window.
    const auto expected = reference_peaks(tone.file_path, 0.5, 2.5, 160);
    ASSERT_EQ(expected.size(), 200u);
    const auto live = value("extract_audio_waveform", args);
    ASSERT_TRUE(live.is_array()) << live;
    ASSERT_EQ(live.size(), 200u);
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(live[i].get<float>(), expected[i], 1e-4) << i;

    // The live decode started the build of the peak file.
    auto peak_file = waveform_peaks::peak_path(tone.file_path);
    ASSERT_TRUE(peak_file);
    ASSERT_TRUE(eventually([&] { return fs::exists(*peak_file) && !waveform_peaks::build_registry().building(*peak_file); }));
    EXPECT_EQ(fs::file_size(*peak_file), 1200u);
    const auto whole = reference_peaks(tone.file_path, 0, 3, 160);
    auto stored = waveform_peaks::read_range(*peak_file, 1000, 0, 3);
    ASSERT_TRUE(stored && *stored);
    ASSERT_EQ((*stored)->size(), whole.size());
    for (std::size_t i = 0; i < whole.size(); ++i) EXPECT_NEAR((**stored)[i], whole[i], 1e-4) << i;
    const auto from_file = value("extract_audio_waveform", args);
    ASSERT_EQ(from_file.size(), 200u);
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(from_file[i].get<float>(), expected[i], 1e-4) << i;

    // A sound whose length is no whole number of seconds, to its very end.
    const auto tail_expected = reference_peaks(tail.file_path, 0, 3.41, 160);
    ASSERT_EQ(tail_expected.size(), 341u);
    const auto to_the_end = value(
        "extract_audio_waveform", {{"mediaId", tail.id.to_string()}, {"sourceIn", 0}, {"sourceOut", 3.41}, {"maxPeaks", 341}});
    ASSERT_TRUE(to_the_end.is_array()) << to_the_end;
    ASSERT_EQ(to_the_end.size(), 341u);
    for (std::size_t i = 0; i < tail_expected.size(); ++i) {
        EXPECT_NEAR(to_the_end[i].get<float>(), tail_expected[i], 1e-4) << i;
    }
    // Its peak file, built in the background, reaches the end as well.
    auto tail_file = waveform_peaks::peak_path(tail.file_path);
    ASSERT_TRUE(tail_file);
    ASSERT_TRUE(eventually([&] { return fs::exists(*tail_file) && !waveform_peaks::build_registry().building(*tail_file); }));
    auto tail_stored = waveform_peaks::read_range(*tail_file, 341, 0, 3.41);
    ASSERT_TRUE(tail_stored && *tail_stored);
    ASSERT_EQ((*tail_stored)->size(), tail_expected.size());
    for (std::size_t i = 0; i < tail_expected.size(); ++i) EXPECT_NEAR((**tail_stored)[i], tail_expected[i], 1e-4) << i;

    EXPECT_EQ(value("extract_audio_waveform", {{"mediaId", video.id.to_string()}, {"sourceIn", -1}, {"sourceOut", 2}}),
              nlohmann::json::array());
    EXPECT_EQ(value("extract_audio_waveform", {{"mediaId", tone.id.to_string()}, {"sourceIn", 3}, {"sourceOut", 4}}),
              nlohmann::json::array());
    const std::string refused =
        call("extract_audio_waveform", {{"mediaId", tone.id.to_string()}, {"sourceIn", -0.5}, {"sourceOut", 1}});
    EXPECT_NE(refused.find("waveform range must be finite and non-negative"), std::string::npos) << refused;
    const std::string not_an_id =
        call("extract_audio_waveform", {{"mediaId", "tone.wav"}, {"sourceIn", 0}, {"sourceOut", 1}});
    EXPECT_NE(not_an_id.find("invalid media_id: "), std::string::npos) << not_an_id;
}

TEST_F(AudioFilesCommands, PcmProxyIsSixteenBitStereoAtTheMediaRateAndExportedOnce) {
    const auto tone = media("pcm_tone.wav", "-f lavfi -i \"sine=frequency=440:sample_rate=44100:duration=1\" "
                                            "-af aformat=channel_layouts=mono -c:a pcm_s16le");
    const auto video = media("pcm_video.mp4", "-f lavfi -i testsrc=size=64x36:rate=25:duration=1 -pix_fmt yuv420p");
    open({tone, video});
    const auto first = value("extract_audio_pcm", {{"filePath", tone.file_path}});
    ASSERT_TRUE(first.is_string()) << first;
    const fs::path proxy = first.get<std::string>();
    EXPECT_EQ(proxy, *audio_proxy::proxy_path(tone.file_path));
    const std::string quoted = test::shell_quote(proxy.string());
    EXPECT_EQ(test::shell_output("soxi -b " + quoted + " && soxi -c " + quoted + " && soxi -r " + quoted),
              std::optional<std::string>("16\n2\n44100\n"));
    for (const auto& entry : fs::directory_iterator(proxy.parent_path())) {
        EXPECT_FALSE(entry.path().string().ends_with(".partial.wav")) << entry.path();
    }
    const auto written = fs::last_write_time(proxy);
    EXPECT_EQ(value("extract_audio_pcm", {{"filePath", tone.file_path}}), first);
    EXPECT_EQ(fs::last_write_time(proxy), written);  // answered from the cache

    const std::string silent = call("extract_audio_pcm", {{"filePath", video.file_path}});
    EXPECT_NE(silent.find("media \\\"pcm_video.mp4\\\" has no audio for a PCM proxy"), std::string::npos) << silent;

    fs::remove(proxy);
    fs::create_directory(proxy);
    const std::string folder = call("extract_audio_pcm", {{"filePath", tone.file_path}});
    EXPECT_NE(folder.find("audio proxy cache entry is not a regular file: "), std::string::npos) << folder;
    fs::remove(proxy);
    fs::create_symlink(tone.file_path, proxy);
    const std::string link = call("extract_audio_pcm", {{"filePath", tone.file_path}});
    EXPECT_NE(link.find("audio proxy cache entry is not a regular file: "), std::string::npos) << link;
}

TEST_F(AudioFilesCommands, SpeechAudioIsMonoOpusAt32KbitsAndCleanedUp) {
    const auto voice = media("stt_voice.wav", "-f lavfi -i \"anoisesrc=color=pink:sample_rate=44100:duration=4:amplitude=0.3\" "
                                              "-ac 2 -c:a pcm_s16le");
    const auto video = media("stt_video.mp4", "-f lavfi -i testsrc=size=64x36:rate=25:duration=1 -pix_fmt yuv420p");
    open({voice, video});
    const auto first = value("extract_audio_for_stt", {{"filePath", voice.file_path}});
    const auto second = value("extract_audio_for_stt", {{"filePath", voice.file_path}});
    ASSERT_TRUE(first.is_string() && second.is_string()) << first << second;
    EXPECT_NE(first, second);
    const fs::path file = first.get<std::string>();
    EXPECT_TRUE(stt_audio::is_owned_stt_audio_path(file)) << file;
    struct ::stat st {};
    ASSERT_EQ(::lstat(file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(test::shell_output("ffprobe -v error -show_entries stream=codec_name,channels,sample_rate "
                                 "-show_entries format=format_name -of csv=p=0 " + test::shell_quote(file.string())),
              std::optional<std::string>("opus,48000,1\nogg\n"));
    auto info = test::shell_output("opusinfo " + test::shell_quote(file.string()) +
                                   " | sed -n 's/.*Average bitrate: *\\([0-9.]*\\) kb.*/\\1/p'");
    ASSERT_TRUE(info && !info->empty());
    EXPECT_NEAR(std::stod(*info), 32.0, 8.0);  // a variable bit rate around the target
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        EXPECT_FALSE(entry.path().string().ends_with(".partial.opus")) << entry.path();
    }

    const std::string silent = call("extract_audio_for_stt", {{"filePath", video.file_path}});
    EXPECT_NE(silent.find("media \\\"stt_video.mp4\\\" has no audio for transcription"), std::string::npos) << silent;

    EXPECT_EQ(call("cleanup_stt_audio", {{"filePath", file.string()}}), "json:null");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(call("cleanup_stt_audio", {{"filePath", file.string()}}), "json:null");
    const std::string refused = call("cleanup_stt_audio", {{"filePath", voice.file_path}});
    EXPECT_NE(refused.find("refusing to remove a path outside Tavik's STT temp directory"), std::string::npos);
    EXPECT_TRUE(fs::exists(voice.file_path));
}

types::clip::Clip clip_of(int n, const types::MediaItem& item, std::int64_t from, std::int64_t to) {
    types::clip::Clip c;
    c.id = fx::id(n);
    c.media_ref = item.id;
    c.timeline_in = {from, 1};
    c.timeline_out = {to, 1};
    c.source_in = {0, 1};
    c.source_out = {to - from, 1};
    c.speed = types::Static<double>{1};
    c.opacity = types::Static<double>{1};
    c.audio_volume = types::Static<double>{1};
    return c;
}

types::MediaItem sine(const std::string& name, int frequency) {
    return media(name, "-f lavfi -i sine=frequency=" + std::to_string(frequency) +
                           ":sample_rate=48000:duration=4 -af volume=0.5,aformat=channel_layouts=stereo -c:a pcm_s16le");
}

TEST_F(AudioFilesCommands, MixdownHearsTheAudibleTrackAndSkipsMutedAndMissingMedia) {
    const auto heard = sine("mix_heard.wav", 440);
    const auto muted = sine("mix_muted.wav", 1000);
    auto missing = sine("mix_missing.wav", 700);
    const fs::path moved = missing.file_path + ".moved";
    fs::rename(missing.file_path, moved);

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
    open(std::move(project));

    const auto path = value("mixdown_sequence_audio_for_stt", nlohmann::json::object());
    fs::rename(moved, missing.file_path);
    ASSERT_TRUE(path.is_string()) << path;
    const fs::path file = path.get<std::string>();
    EXPECT_TRUE(stt_audio::is_owned_stt_audio_path(file)) << file;
    EXPECT_EQ(test::shell_output("ffprobe -v error -select_streams a:0 -show_entries "
                                 "stream=codec_name,sample_rate,channels -of csv=p=0 " + test::shell_quote(file.string())),
              std::optional<std::string>("opus,48000,1\n"));
    // The heard sine: ffmpeg's sine of amplitude 1/8, halved, on both
    // channels: -27.1 dBFS RMS in mono. The muted and the missing ones would
    // add to it.
    auto level = rms_dbfs(file);
    ASSERT_TRUE(level);
    EXPECT_NEAR(*level, 20 * std::log10(0.5 / 8 / std::sqrt(2.0)), 1.0);
    EXPECT_EQ(call("cleanup_stt_audio", {{"filePath", file.string()}}), "json:null");
}

TEST_F(AudioFilesCommands, MixdownWithNothingToHearWritesNothing) {
    const auto heard = sine("mix_only.wav", 440);
    types::ProjectState project;
    project.media_items = {heard};
    auto seq = fx::sequence(10);
    auto a = fx::track(types::TrackType::Audio, 11);
    a.clips.push_back(clip_of(21, heard, 0, 2));
    seq.tracks = {a};
    project.active_sequence_id = seq.id;
    auto empty = seq;
    empty.id = fx::id(31);
    empty.tracks[0].clips.clear();
    auto muted = seq;
    muted.id = fx::id(32);
    muted.tracks[0].is_muted = true;
    project.sequences = {empty, muted, seq};
    open(std::move(project));

    struct Case {
        utils::Uuid sequence;
        nlohmann::json args;
        const char* reason;
    };
    const Case cases[] = {
        {empty.id, nlohmann::json::object(), "the timeline is empty — place a clip before generating captions"},
        {muted.id, nlohmann::json::object(), "no audible clips on the timeline — add a clip with audio, or unmute one"},
        {seq.id, {{"startSecs", 10}, {"endSecs", 5}}, "the timeline is empty — place a clip before generating captions"},
        {seq.id, {{"startSecs", 5}}, "the timeline is empty — place a clip before generating captions"},
    };
    for (const auto& c : cases) {
        runtime::block_on([&]() -> runtime::Task<void> {
            auto project_state = co_await state_->project.project.write();
            project_state->active_sequence_id = c.sequence;
        }());
        const std::string answer = call("mixdown_sequence_audio_for_stt", c.args);
        EXPECT_NE(answer.find(c.reason), std::string::npos) << answer;
    }
    auto dir = stt_audio::stt_dir_path();
    ASSERT_TRUE(dir);
    std::error_code ec;
    EXPECT_TRUE(!fs::exists(*dir, ec) || fs::is_empty(*dir));
}

}  // namespace
}  // namespace tavik::commands
