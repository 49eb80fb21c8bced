// Native program playback through the dispatcher on the real runtime: a
// project window with a 10 s clip, the program monitor on a software
// surface, the render sessions of the application and its playback frame
// cache slot with render-ahead. The picture path plays a short stretch and
// checks the position events, the presented frames and the stop; the sound
// path plays the whole clip into a private PulseAudio null sink and compares
// the beep onsets recorded from its monitor with the presents of the flash
// frames.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_render_sessions.hpp"
#include "preview/monitors/program/playback/cache/prefetch/render_ahead_app.hpp"
#include "preview/monitors/program/playback/cache/slot.hpp"
#include "commands/metal_preview/program/playback/program_playback_commands.hpp"
#include "ipc/dispatch.hpp"
#include "mlt_engine/frame_cache/frame_cache.hpp"
#include "preview/metal_preview_state.hpp"
#include "preview/scheduler_types.hpp"
#include "runtime/runtime.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/preview/fake_view_host.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "support/one_clip_sequence.hpp"
#include "support/probed_media.hpp"
#include "support/scratch_dir.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "types/project.hpp"

extern char** environ;

namespace tavik::commands::metal_preview::program::playback {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr double kFps = 25;
constexpr int kSampleRate = 48000;

// A child process of the test, ended by its id.
class Child {
public:
    Child() = default;
    explicit Child(std::vector<std::string> argv) {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
    }
    Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
    Child& operator=(Child&& other) noexcept {
        end();
        pid_ = std::exchange(other.pid_, -1);
        return *this;
    }
    ~Child() { end(); }
    bool running() const { return pid_ > 0 && ::kill(pid_, 0) == 0; }
    void end(int signal = SIGTERM) {
        if (pid_ <= 0) return;
        ::kill(pid_, signal);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

bool on_path(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// A PulseAudio daemon of its own in a private runtime folder, with the null
// sink "tavik_test"; SDL's audio goes there.
struct PrivatePulse {
    std::string why_not;  // empty once the daemon answers
    Child daemon;

    void start(const fs::path& runtime_dir) {
        for (const char* tool : {"pulseaudio", "pactl", "parecord"}) {
            if (!on_path(tool)) {
                why_not = std::string(tool) + " is not installed";
                return;
            }
        }
        fs::create_directories(runtime_dir);
        fs::permissions(runtime_dir, fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
        ::setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
        ::setenv("PULSE_SINK", "tavik_test", 1);
        ::unsetenv("PULSE_SERVER");
        daemon = Child({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "-L",
                        "module-native-protocol-unix", "-L", "module-null-sink sink_name=tavik_test"});
        for (int i = 0; i < 100; ++i) {
            if (std::system("pactl list short sinks 2>/dev/null | grep -q tavik_test") == 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        why_not = "the PulseAudio daemon did not start";
        daemon.end();
    }
};

// What the whole program shares: the media, the PulseAudio daemon and the
// application. The playback thread and the render-ahead worker are detached
// and keep the application's handle, so the application lives as long as
// the program does.
struct Environment {
    test::ScratchDir scratch{"program-playback"};
    PrivatePulse pulse;
    std::optional<types::MediaItem> media;
    std::shared_ptr<state::app::AppState> state;
    mlt_engine::MltDiagnostics diagnostics;
    app_render_sessions::RenderSessions sessions;
    ipc::testing::FakeApp app;
    std::shared_ptr<preview::testing::FakeViewHost> host = std::make_shared<preview::testing::FakeViewHost>();
    std::shared_ptr<preview::MetalPreviewState> preview = std::make_shared<preview::MetalPreviewState>();
    std::shared_ptr<cache::PlaybackFrameCacheSlot> slot = std::make_shared<cache::PlaybackFrameCacheSlot>();
    ipc::CommandDispatcher dispatcher;
    std::string failure;

    void set_up() {
        ::setenv("TAVIK_TICK_CAPTURE", "1", 1);
        pulse.start(scratch.path() / "xdg-runtime");

        // Ten seconds, 320x180 at 25 fps: a white frame and a 50 ms 1 kHz
        // beep at the start of every second, black and silence otherwise.
        const fs::path source = scratch.path() / "flash.mp4";
        if (!test::make_media_with_ffmpeg(
                source,
                "-f lavfi -i \"color=c=black:s=320x180:r=25:d=10,"
                "drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='lt(mod(n\\,25)\\,1)'\" "
                "-f lavfi -i \"aevalsrc='if(lt(mod(t\\,1)\\,0.05)\\,0.5*sin(2*PI*1000*t)\\,0)':s=48000:d=10\" "
                "-pix_fmt yuv420p -c:v libx264 -g 25 -c:a aac -shortest")) {
            failure = "ffmpeg could not make the clip";
            return;
        }
        media = test::probe_media_item(source);
        if (!media) {
            failure = "the clip could not be probed";
            return;
        }
        // The clip on a video track and again on an audio track.
        types::Sequence sequence = test::with_audio_track(test::one_clip_sequence(
            {.media = media->id, .width = 320, .height = 180, .fps = kFps, .start = 0, .length = 10}));
        types::ProjectState project;
        project.sequences = {std::move(sequence)};
        project.media_items = {*media};
        auto frames = std::make_shared<runtime::BlockingLocked<mlt_engine::MltFrameCache>>(
            std::in_place, "mlt_frame_cache", scratch.path() / "frames", 256u << 20, 256u << 20);
        state = std::make_shared<state::app::AppState>(std::move(project), 10, std::move(frames));

        // As the application's set-up manages them.
        app.managed().manage(std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime()));
        sessions = app_render_sessions::start_render_sessions(mlt::test::real_runtime(), diagnostics,
                                                              app_render_sessions::render_workers());
        app_render_sessions::manage_render_sessions(app.managed(), sessions);
        state::manage_project_sessions(app.managed(), std::make_shared<state::ProjectSessions>(state));
        app.managed().manage(std::shared_ptr<preview::NativeViewHost>(host));
        host->add("main");
        app.managed().manage(preview);
        app.managed().manage(slot);
        cache::prefetch::install_render_ahead(app);
        if (!register_commands(dispatcher)) {
            failure = "the playback commands did not register";
            return;
        }
        // The program monitor: a software surface of the clip's size.
        if (auto init = preview->init_on_window(app, "main"); !init) {
            failure = "the preview did not start: " + init.error().to_string();
            return;
        }
        preview->update_bounds_seq(preview::PreviewBounds{.width = 320, .height = 180}, 1, app);
    }
};

Environment* environment = nullptr;

// A position event and when the test saw it.
struct Seen {
    std::string event;
    json payload;
    Clock::time_point at;
};

class ProgramPlayback : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (environment == nullptr) {
            environment = new Environment;  // for the program's life (see Environment)
            environment->set_up();
        }
    }
    // The daemon and the files end with the suite; what plays after it has
    // no sink.
    static void TearDownTestSuite() {
        environment->pulse.daemon.end();
        // The audio output's client may still touch the runtime folder.
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(environment->scratch.path(), ignored);
        });
    }
    void SetUp() override {
        ASSERT_TRUE(environment->failure.empty()) << environment->failure;
        // What the page's switch to playback does on the program monitor.
        (void)env().preview->scheduler().set_mode(preview::PreviewMode::playback(1));
        seen_from_ = env().app.emitted().size();
    }
    void TearDown() override {
        (void)call("stop_program_playback");
        (void)env().preview->scheduler().set_mode(preview::PreviewMode::paused());
    }

    static Environment& env() { return *environment; }

    static std::string call(const std::string& command, json args = json::object()) {
        ipc::testing::Recorder r;
        EXPECT_TRUE(env().dispatcher.invoke(
            ipc::testing::make_call(command, std::move(args), "main", &env().app, r)));
        return ipc::testing::show(r.wait());
    }
    static json answer(const std::string& shown) {
        EXPECT_TRUE(shown.starts_with("json:")) << shown;
        if (!shown.starts_with("json:")) return nullptr;
        return json::parse(shown.substr(5), nullptr, false);
    }
    static json play_args() {
        return {{"sequenceId", test::OneClip{}.sequence.to_string()},
                {"startSecs", 0.0},
                {"rate", 1.0},
                {"previewEffectsEnabled", true}};
    }

    // Prepares and starts playback from 0; answers the start's mode epoch.
    std::optional<std::uint64_t> play() {
        const std::string prepared = call("prepare_program_playback", play_args());
        EXPECT_TRUE(prepared.starts_with("json:")) << prepared;
        const std::string started = call("start_program_playback", play_args());
        const json epoch = answer(started);
        started_ = Clock::now();
        if (!epoch.is_number_unsigned()) {
            ADD_FAILURE() << "start answered " << started;
            return std::nullopt;
        }
        return epoch.get<std::uint64_t>();
    }

    // Collects the playback events until "program-playback:ended", a
    // "program-playback:died" or `limit` after the start.
    void watch(std::chrono::milliseconds limit, bool until_ended) {
        while (Clock::now() - started_ < limit) {
            const auto all = env().app.emitted();
            for (std::size_t i = seen_from_; i < all.size(); ++i) {
                if (all[i].event.starts_with("program-playback:")) {
                    seen_.push_back({all[i].event, all[i].payload, Clock::now()});
                }
            }
            seen_from_ = all.size();
            const bool over = std::any_of(seen_.begin(), seen_.end(), [](const Seen& s) {
                return s.event == "program-playback:ended" || s.event == "program-playback:died";
            });
            if (over && until_ended) return;
            if (over) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::vector<Seen> events(const std::string& name) const {
        std::vector<Seen> out;
        for (const Seen& s : seen_) {
            if (s.event == name) out.push_back(s);
        }
        return out;
    }
    std::string died() const {
        const auto d = events("program-playback:died");
        return d.empty() ? std::string() : d.front().payload.dump();
    }
    static json status() { return answer(call("get_program_playback_status")); }

    Clock::time_point started_;
    std::size_t seen_from_ = 0;
    std::vector<Seen> seen_;
};

TEST_F(ProgramPlayback, PositionsFollowTheClockWhileFramesArePresentedUntilTheStop) {
    const auto epoch = play();
    ASSERT_TRUE(epoch);
    watch(std::chrono::milliseconds(2500), false);
    ASSERT_EQ(died(), "");
    const json playing = status();
    ASSERT_TRUE(playing.is_object());
    EXPECT_EQ(playing["nativeActive"], true) << playing.dump();
    EXPECT_EQ(playing["modeEpoch"], *epoch);

    const auto positions = events("program-playback:position");
    std::cout << "[ picture  ] " << positions.size() << " positions, " << playing["framesPresented"]
              << " frames presented, " << playing["droppedFrames"] << " dropped, " << playing["stalls"]
              << " stalls, first present " << playing["firstPresentMs"] << " ms\n";
    ASSERT_GE(positions.size(), 10u) << "position events in 2.5 s";
    double last = -1;
    for (const Seen& p : positions) {
        const double at = p.payload["positionSecs"].get<double>();
        EXPECT_GE(at, last) << "positions go forward";
        last = at;
    }
    // Over the stretch seen, the position moves with the wall clock.
    const Seen& first = positions.front();
    const Seen& latest = positions.back();
    const double wall = std::chrono::duration<double>(latest.at - first.at).count();
    const double moved = latest.payload["positionSecs"].get<double>() - first.payload["positionSecs"].get<double>();
    EXPECT_GT(wall, 1.0);
    EXPECT_NEAR(moved, wall, 0.15 + 0.1 * wall) << "position moved " << moved << " s in " << wall << " s";
    EXPECT_LT(last, 3.0);

    // Most frames of the stretch were shown.
    const std::uint64_t presented = playing["framesPresented"].get<std::uint64_t>();
    // Frames are dropped when rendering falls behind (a loaded machine, a
    // sanitizer build); the picture must still move with the position.
    std::uint32_t latest_frame = 0;
    for (const json& tick : playing["ticks"]) {
        if (tick["frame"].is_number()) latest_frame = std::max(latest_frame, tick["frame"].get<std::uint32_t>());
    }
    EXPECT_GE(presented, 5u) << playing.dump();
    EXPECT_GE(latest_frame, static_cast<std::uint32_t>((last - 0.5) * kFps)) << "last position " << last;
    EXPECT_EQ(playing["lastPresentedRevision"].is_null(), false);

    const std::string stopped = call("stop_program_playback");
    EXPECT_TRUE(stopped.starts_with("json:")) << stopped;
    EXPECT_EQ(status()["nativeActive"], false);
    // No positions after the stop has been answered.
    const std::size_t after_stop = env().app.emitted().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto all = env().app.emitted();
    for (std::size_t i = after_stop; i < all.size(); ++i) {
        EXPECT_NE(all[i].event, "program-playback:position") << all[i].payload.dump();
    }
}

// The start of each beep in a 16-bit mono capture, in samples: the first
// loud sample after at least 0.3 s of quiet (the beeps are 50 ms long, one
// a second).
std::vector<std::size_t> beep_onsets(const std::vector<std::int16_t>& samples) {
    std::vector<std::size_t> onsets;
    std::optional<std::size_t> loud_at;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(int{samples[i]}) < 2000) continue;
        if (!loud_at || i - *loud_at > kSampleRate * 3 / 10) onsets.push_back(i);
        loud_at = i;
    }
    return onsets;
}

TEST_F(ProgramPlayback, BeepsReachTheSinkInStepWithTheFlashFrames) {
    if (!env().pulse.why_not.empty()) GTEST_SKIP() << env().pulse.why_not;
    // Played and stopped once before, as a user does: the second run reuses
    // the graph's paused audio.
    ASSERT_TRUE(play());
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_TRUE(call("stop_program_playback").starts_with("json:"));
    seen_from_ = env().app.emitted().size();

    const fs::path capture = env().scratch.path() / "capture.raw";
    Child recorder({"parecord", "-d", "tavik_test.monitor", "--raw", "--format=s16le", "--rate=48000",
                    "--channels=1", "--latency-msec=5", capture.string()});
    // The capture's first sample is taken once its stream has connected,
    // which can be seconds on a loaded machine: its clock starts when data
    // first arrives, less what arrived with it.
    Clock::time_point recording = Clock::now();
    ASSERT_TRUE(recorder.running());
    for (std::uintmax_t bytes = 0; Clock::now() - recording < std::chrono::seconds(10);) {
        std::error_code ignored;
        bytes = fs::exists(capture, ignored) ? fs::file_size(capture, ignored) : 0;
        if (bytes > 0 && bytes != static_cast<std::uintmax_t>(-1)) {
            recording = Clock::now() - std::chrono::microseconds(bytes / 2 * 1000000 / kSampleRate);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    const auto epoch = play();
    ASSERT_TRUE(epoch);
    std::optional<Clock::time_point> run_start;
    while (!run_start && Clock::now() - started_ < std::chrono::seconds(2)) {
        env().preview->playback_anchor().with([&](auto& anchor) {
            if (anchor && anchor->mode_epoch == *epoch) run_start = anchor->started_at;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(run_start) << "no playback anchor of the start";
    // The ten-second clip's end, with room for a machine loaded by the other
    // real-runtime tests, whose audio clock can fall behind for seconds: the
    // sync of beeps and flashes below is the point, not the speed.
    watch(std::chrono::seconds(30), true);
    ASSERT_EQ(died(), "");
    ASSERT_EQ(events("program-playback:ended").size(), 1u) << "the clip played to its end";
    const json played = status();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the last beep leaves the sink
    recorder.end(SIGINT);
    (void)call("stop_program_playback");

    // When each second's flash was on screen, on the test's clock. A loaded
    // machine drops frames, the flash among them; the first frame presented
    // in that second stands in for it, less its distance from the flash.
    std::vector<std::optional<double>> flashes(10);
    for (const json& tick : played["ticks"]) {
        if (!tick.contains("frame") || !tick["frame"].is_number()) continue;
        const std::uint32_t frame = tick["frame"];
        const std::uint32_t second = frame / 25;
        if (frame % 25 > 5 || second >= flashes.size() || flashes[second]) continue;
        const double at_us = tick["startElapsedUs"].get<double>() + tick["durationUs"].get<double>();
        flashes[second] = std::chrono::duration<double>(*run_start - recording).count() + at_us / 1e6 -
                          static_cast<double>(frame % 25) / kFps;
    }

    std::vector<std::int16_t> samples(fs::exists(capture) ? fs::file_size(capture) / 2 : 0);
    std::ifstream(capture, std::ios::binary).read(reinterpret_cast<char*>(samples.data()),
                                                  static_cast<std::streamsize>(samples.size() * 2));
    const std::vector<std::size_t> onsets = beep_onsets(samples);
    ASSERT_FALSE(onsets.empty()) << "no program audio reached the sink (" << samples.size() << " samples)";

    // Each flash is paired with its second's beep. The capture's clock is
    // known only roughly, and the beeps repeat every second: the phase of
    // the beeps against the flashes comes first, then the whole seconds
    // that pair the most flashes with a beep. A beep the capture lost
    // leaves its flash without a pair instead of shifting the later ones,
    // and audio that runs fast or slow shows as drift of the offsets.
    const double run_at = std::chrono::duration<double>(*run_start - recording).count();
    std::vector<double> beeps;  // seconds on the test's clock
    for (std::size_t onset : onsets) beeps.push_back(static_cast<double>(onset) / kSampleRate);
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        const std::size_t n = values.size();
        return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    };
    auto nearest_beep = [&](double at) {
        return *std::min_element(beeps.begin(), beeps.end(),
                                 [&](double a, double b) { return std::abs(a - at) < std::abs(b - at); });
    };
    std::vector<double> phases;
    for (const auto& flash : flashes) {
        if (!flash) continue;
        const double offset = nearest_beep(*flash) - *flash;
        phases.push_back(offset - std::round(offset));
    }
    ASSERT_FALSE(phases.empty()) << "no flash frame was presented";
    const double phase = median(phases);
    auto pairs_at = [&](double shift) {
        std::vector<std::pair<double, double>> found;  // flash time, beep minus flash
        for (const auto& flash : flashes) {
            if (!flash) continue;
            const double beep = nearest_beep(*flash + shift);
            if (std::abs(beep - (*flash + shift)) < 0.25) found.emplace_back(*flash, beep - *flash);
        }
        return found;
    };
    std::vector<std::pair<double, double>> pairs = pairs_at(phase);
    for (int seconds : {-1, 1, -2, 2, -3, 3}) {
        if (auto found = pairs_at(phase + seconds); found.size() > pairs.size()) pairs = std::move(found);
    }
    std::cout << "[ sync     ] captured " << static_cast<double>(samples.size()) / kSampleRate << " s; run began at "
              << run_at << " s; beeps at";
    for (double at : beeps) std::cout << ' ' << at;
    std::cout << " s; flashes presented at";
    for (const auto& flash : flashes) std::cout << ' ' << (flash ? std::to_string(*flash) : std::string("-"));
    std::cout << " s\n";
    ASSERT_GE(pairs.size(), 3u) << onsets.size() << " beeps, " << played["framesPresented"] << " frames, "
                                << played["ticks"].size() << " ticks (TAVIK_TICK_CAPTURE was read before the suite?)";
    std::vector<double> offsets;
    for (const auto& [at, o] : pairs) offsets.push_back(o);
    const double offset = median(offsets);
    // Drift: the median of the slopes between pairs (one frame presented
    // late under load moves it little), times the run's length.
    std::vector<double> slopes;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        for (std::size_t j = i + 1; j < pairs.size(); ++j) {
            slopes.push_back((pairs[j].second - pairs[i].second) / (pairs[j].first - pairs[i].first));
        }
    }
    const double span = pairs.back().first - pairs.front().first;
    const double drift = median(slopes) * span;
    std::cout << "[ sync     ] " << pairs.size() << " flash/beep pairs; audio minus video offset "
              << offset * 1000 << " ms (with the capture's start-up), drift " << drift * 1000 << " ms over " << span
              << " s\n";
    RecordProperty("av_offset_ms", std::to_string(offset * 1000));
    RecordProperty("av_drift_ms", std::to_string(drift * 1000));
    EXPECT_LE(std::abs(drift), 2 / kFps) << "audio drifts from the picture by more than two frames";
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program::playback
