// What a user waits for on the Program monitor, through its commands on the
// real render sessions and the tests' fake window host, on a 1080p30 H.264
// sequence of two clips with a plain cut between them (media made by
// ffmpeg), each figure against FFmpeg's libraries on the same frames in the
// same run:
//  - a click on the ruler: one settled `metal_scrub` of a frame never shown
//    (the frame caches emptied first) against seeking to and decoding that
//    frame and converting it to BGRA at the monitor's size, with one
//    decoding thread (libavcodec's default) and with the ffmpeg tool's
//    "auto" threads;
//  - a drag: 21 playhead positions a pointer frame apart, sent as the page
//    sends them (realtime, one in flight, only the newest waiting); the lag
//    from the last position to its picture against the render of that
//    frame by the frame session alone plus two frame times;
//  - playback: six seconds across the cut through the playback commands,
//    the time per presented frame against a plain ffmpeg player of the same
//    frames at the sequence's rate, and the frames dropped (none is).
// The monitor's view takes each present as the desktop shell's widget does
// (shell_view_host.hpp). Every picture measured is compared with the decoded
// frame: a timing of a wrong or missing frame stops the program with an
// error. Each figure is the median of repetitions run alternately with its
// reference's; the machine's load average is printed before and after, since
// it moves every figure.

#if defined(TAVIK_MLT_DATA) && __has_include("src/ipc/ipc_test_support.hpp")

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include "app/app_render_sessions.hpp"
#include "preview/monitors/program/mlt_path/compile.hpp"
#include "preview/monitors/program/playback/cache/prefetch/render_ahead_app.hpp"
#include "preview/monitors/program/playback/cache/slot.hpp"
#include "commands/metal_preview/program/playback/program_playback_commands.hpp"
#include "commands/metal_preview/program/router.hpp"
#include "libav_keyframe.hpp"
#include "mlt_bench_support.hpp"
#include "mlt_engine/frame_cache/frame_cache.hpp"
#include "mlt_engine/session/frame_session.hpp"
#include "preview/metal_preview_state.hpp"
#include "preview/scheduler_types.hpp"
#include "interleaved_ratios.hpp"
#include "shell_view_host.hpp"
#include "runtime/runtime.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "support/one_clip_sequence.hpp"
#include "support/probed_media.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "types/project.hpp"

extern "C" {
#include <libavutil/avutil.h>
}

namespace {

namespace router = tavik::commands::metal_preview::program::router;
namespace mlt_path = tavik::commands::metal_preview::program::mlt_path;
namespace playback = tavik::commands::metal_preview::program::playback;
using Clock = std::chrono::steady_clock;

constexpr int kFps = 30;
constexpr int kSeconds = 30;
constexpr int kCutSecond = 15;
constexpr int kFrames = kFps * kSeconds;
constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;
constexpr double kFrameSecs = 1.0 / kFps;

constexpr int kClicks = 30;
constexpr int kDrags = 5;
constexpr int kDragPositions = 21;
// A pointer move each 60 Hz display frame, two sequence frames apart.
constexpr auto kPointerStep = std::chrono::microseconds(16'667);
constexpr int kDragFrameStep = 2;
constexpr double kPlaySecs = 6;
constexpr double kPlayFrom = kCutSecond - 3;

// A shown picture is the decoded frame when its mean difference from it is
// at most this (the two conversions from YUV differ in rounding and
// filtering), and it is closer to it than to the frames beside it.
constexpr double kTolerance = 6;

double seconds_of(int frame) { return (frame + 0.5) / kFps; }

struct App {
    tavik::ipc::testing::FakeApp app;
    std::shared_ptr<tavik::bench::ShellViewHost> host = std::make_shared<tavik::bench::ShellViewHost>();
    std::shared_ptr<tavik::preview::MetalPreviewState> preview = std::make_shared<tavik::preview::MetalPreviewState>();
    std::shared_ptr<playback::cache::PlaybackFrameCacheSlot> slot =
        std::make_shared<playback::cache::PlaybackFrameCacheSlot>();
    tavik::mlt_engine::MltDiagnostics diagnostics;
    tavik::app_render_sessions::RenderSessions sessions;
    std::shared_ptr<tavik::state::app::AppState> state;
    std::shared_ptr<tavik::state::ProjectSession> session;
    std::string file;
    tavik::utils::Uuid sequence;
    std::string failure = "not set up";

    // What the Program monitor shows now; empty before its first present.
    tavik::bench::ShownPicture shown() const {
        const auto view = host->program_view();
        return view ? view->last() : tavik::bench::ShownPicture{};
    }
};

// Two clips of one file butted at kCutSecond: the second a clip of its own,
// so the graph plays across a cut between two producers.
tavik::types::Sequence plain_cut(const tavik::utils::Uuid& media) {
    auto s = tavik::test::one_clip_sequence(
        {.media = media, .width = kWidth, .height = kHeight, .fps = kFps, .length = kCutSecond});
    tavik::types::Track& track = s.tracks[0];
    tavik::types::clip::Clip second = *track.clips[0].get_if<tavik::types::clip::Clip>();
    second.id = tavik::utils::Uuid::v4();
    second.timeline_in = {kCutSecond, 1};
    second.timeline_out = {kSeconds, 1};
    second.source_in = {kCutSecond, 1};
    second.source_out = {kSeconds, 1};
    track.clips.push_back(std::move(second));
    return s;
}

// Kept for the whole run: the sessions' workers and the playback threads
// outlive every benchmark.
App& app() {
    static App* made = [] {
        auto* held = new App;
        App& a = *held;
        a.file = (tavik_bench::mlt_work_dir() / "cut_1080p30.mp4").string();
        if (!tavik::test::make_media_with_ffmpeg(a.file, "-f lavfi -i testsrc2=size=1920x1080:rate=30:duration=" +
                                                             std::to_string(kSeconds) +
                                                             " -c:v libx264 -preset veryfast -g 30 -pix_fmt yuv420p")) {
            a.failure = "ffmpeg could not make the clip";
            return held;
        }
        auto media = tavik::test::probe_media_item(a.file);
        if (!media) {
            a.failure = "ffprobe could not read the clip";
            return held;
        }
        tavik::types::ProjectState project;
        project.sequences = {plain_cut(media->id)};
        project.media_items = {*media};
        a.sequence = project.sequences[0].id;
        auto frames = std::make_shared<tavik::runtime::BlockingLocked<tavik::mlt_engine::MltFrameCache>>(
            std::in_place, "mlt_frame_cache", tavik_bench::mlt_work_dir() / "frames", 256u << 20, 512u << 20);
        a.state = std::make_shared<tavik::state::app::AppState>(std::move(project), 10, std::move(frames));

        // As the application's set-up manages them, the seek pre-roll
        // turned off first as its start-up does, before any graph's clip
        // producers are made.
        tavik::mlt::set_seek_preroll_disabled(true);
        a.app.managed().manage(std::make_shared<tavik::mlt::MltRuntime>(tavik_bench::mlt_runtime()));
        a.sessions = tavik::app_render_sessions::start_render_sessions(
            tavik_bench::mlt_runtime(), a.diagnostics, tavik::app_render_sessions::render_workers());
        tavik::app_render_sessions::manage_render_sessions(a.app.managed(), a.sessions);
        auto registry = std::make_shared<tavik::state::ProjectSessions>(a.state);
        tavik::state::manage_project_sessions(a.app.managed(), registry);
        a.session = registry->foreground();
        a.app.managed().manage(std::shared_ptr<tavik::preview::NativeViewHost>(a.host));
        a.app.managed().manage(a.preview);
        a.app.managed().manage(a.slot);
        playback::cache::prefetch::install_render_ahead(a.app);
        if (auto init = a.preview->init_on_window(a.app, "main"); !init) {
            a.failure = "the preview did not start: " + init.error().to_string();
            return held;
        }
        a.preview->update_bounds_seq(tavik::preview::PreviewBounds{.width = kWidth, .height = kHeight}, 1, a.app);
        a.failure.clear();
        return held;
    }();
    return *made;
}

// The matrix a conversion of untagged YUV to BGRA takes: MLT's profile
// for 1080 lines (the settled picture) and the fast drag lane take BT.709;
// swscale's own default is BT.601, and a picture converted that way is
// counted apart (as_bt601).
enum class Matrix { Hd709, Sd601 };

// Sets the decoder's scaler, made by its first conversion, to `matrix`.
bool convert_with(tavik::bench::PlainDecoder& d, Matrix matrix) {
    int* inv_table = nullptr;
    int* table = nullptr;
    int src_range = 0;
    int dst_range = 0;
    int brightness = 0;
    int contrast = 0;
    int saturation = 0;
    if (d.scaler == nullptr || sws_getColorspaceDetails(d.scaler, &inv_table, &src_range, &table, &dst_range,
                                                        &brightness, &contrast, &saturation) < 0) {
        return false;
    }
    const int* coefficients = sws_getCoefficients(matrix == Matrix::Hd709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
    return sws_setColorspaceDetails(d.scaler, coefficients, src_range, table, dst_range, brightness, contrast,
                                    saturation) >= 0;
}

// The plain decoder's open with a thread count: 1 is libavcodec's own
// default, 0 the ffmpeg tool's ("auto": frame threads over every core).
bool open_with_threads(tavik::bench::PlainDecoder& d, const char* path, int threads) {
    if (avformat_open_input(&d.format, path, nullptr, nullptr) < 0 || avformat_find_stream_info(d.format, nullptr) < 0) {
        return false;
    }
    const AVCodec* decoder = nullptr;
    d.stream = av_find_best_stream(d.format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (d.stream < 0) return false;
    d.codec = avcodec_alloc_context3(decoder);
    if (d.codec == nullptr || avcodec_parameters_to_context(d.codec, d.format->streams[d.stream]->codecpar) < 0) {
        return false;
    }
    d.codec->thread_count = threads;
    return avcodec_open2(d.codec, decoder, nullptr) == 0;
}

// One open decoder per use, as a reader that keeps its file open would;
// its scaler is made (and set to its matrix) before any use is timed.
struct Decoded {
    tavik::bench::PlainDecoder decoder;
    bool opened = false;
    explicit Decoded(const std::string& file, Matrix matrix = Matrix::Hd709, int threads = 1) {
        std::vector<std::uint8_t> first(std::size_t{kWidth} * kHeight * 4);
        opened = open_with_threads(decoder, file.c_str(), threads) &&
                 decoder.exact_picture_at(0, kWidth, kHeight, first.data()) && convert_with(decoder, matrix);
    }
    bool frame(int index, std::vector<std::uint8_t>& out) {
        out.resize(std::size_t{kWidth} * kHeight * 4);
        const auto ms = static_cast<std::uint32_t>(std::lround(seconds_of(index) * 1000));
        return opened && decoder.exact_picture_at(ms, kWidth, kHeight, out.data());
    }
};

// The frames a shown picture is checked against, in either matrix: which
// frame it shows is the question here, the matrix is counted apart.
struct References {
    Decoded hd;
    Decoded sd;
    int shown_as_sd = 0;
    explicit References(const std::string& file) : hd(file, Matrix::Hd709), sd(file, Matrix::Sd601) {}
};

// The mean difference of the colour channels over a grid of pixels.
double mean_difference(const std::vector<std::uint8_t>& shown, const std::vector<std::uint8_t>& decoded) {
    if (shown.size() != decoded.size() || shown.empty()) return 255;
    std::uint64_t sum = 0;
    std::uint64_t count = 0;
    for (std::uint32_t y = 1; y < kHeight; y += 5) {
        for (std::uint32_t x = 2; x < kWidth; x += 5) {
            const std::size_t at = (std::size_t{y} * kWidth + x) * 4;
            for (int c = 0; c < 3; ++c) sum += static_cast<std::uint64_t>(std::abs(int{shown[at + c]} - int{decoded[at + c]}));
            count += 3;
        }
    }
    return static_cast<double>(sum) / static_cast<double>(count);
}

// Empty when the monitor shows sequence frame `index`, else why not.
std::string check_shown(App& a, References& references, int index) {
    tavik::bench::ShownPicture picture = a.shown();
    if (picture.bgra.empty()) return "the monitor shows nothing";
    if (picture.width != kWidth || picture.height != kHeight) {
        return "the monitor shows a " + std::to_string(picture.width) + "x" + std::to_string(picture.height) + " frame";
    }
    picture.bgra.resize(std::size_t{kWidth} * kHeight * 4);
    const std::vector<std::uint8_t>& shown = picture.bgra;
    std::vector<std::uint8_t> decoded;
    if (!references.hd.frame(index, decoded)) return "ffmpeg could not decode frame " + std::to_string(index);
    const double as_hd = mean_difference(shown, decoded);
    if (!references.sd.frame(index, decoded)) return "ffmpeg could not decode frame " + std::to_string(index);
    const double as_sd = mean_difference(shown, decoded);
    Decoded& reference = as_sd < as_hd ? references.sd : references.hd;
    const double own = std::min(as_hd, as_sd);
    if (own > kTolerance) return "frame " + std::to_string(index) + " differs by " + std::to_string(own);
    for (int beside : {index - 1, index + 1}) {
        if (beside < 0 || beside >= kFrames || !reference.frame(beside, decoded)) continue;
        const double other = mean_difference(shown, decoded);
        if (other < own) {
            return "the picture asked as frame " + std::to_string(index) + " is closer to frame " +
                   std::to_string(beside) + " (" + std::to_string(other) + " < " + std::to_string(own) + ")";
        }
    }
    if (&reference == &references.sd) ++references.shown_as_sd;
    return {};
}

tavik::Result<router::MetalScrubResult> scrub(App& a, double t, bool dragging, std::uint64_t seq = 0) {
    router::MetalScrubArgs args;
    if (dragging) args.render_intent = "realtime";
    if (seq > 0) {
        args.dispatch_page = 1;
        args.dispatch_seq = seq;
    }
    return tavik::runtime::block_on(
        router::metal_scrub(&a.app, a.session, a.preview, a.sequence.to_string(), t, std::move(args)));
}

// Distinct frames spread over the sequence, never next to another one.
const std::vector<int>& click_frames() {
    static const std::vector<int> frames = [] {
        std::mt19937 random(14);
        std::vector<int> all;
        for (int f = 10; f < kFrames - 10; f += 3) all.push_back(f);
        std::shuffle(all.begin(), all.end(), random);
        all.resize(kClicks);
        return all;
    }();
    return frames;
}

// The first position of each drag: regions of their own, away from the
// clicks' frames (which are on every third frame) only by chance, so the
// frame caches are emptied before each drag as well.
int drag_start(int drag) { return 20 + drag * (kFrames - 80) / kDrags; }
int drag_frame(int drag, int position) { return drag_start(drag) + position * kDragFrameStep; }
int drag_last(int drag) { return drag_frame(drag, kDragPositions - 1); }

bool compiled_once(App& a, benchmark::State& state) {
    if (!a.failure.empty()) {
        state.SkipWithError(a.failure.c_str());
        return false;
    }
    // The graph compiled once, as the first frame of a session does.
    if (auto first = scrub(a, 0.02, false); !first || !first->painted) {
        state.SkipWithError("the first scrub failed");
        return false;
    }
    return true;
}

void click_to_frame(benchmark::State& state) {
    App& a = app();
    if (!compiled_once(a, state)) return;
    References reference(a.file);
    std::size_t next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        a.state->cache.invalidate_mlt_frame_cache();
        const int frame = click_frames()[next++ % kClicks];
        state.ResumeTiming();
        auto painted = scrub(a, seconds_of(frame), false);
        state.PauseTiming();
        if (!painted || !painted->painted) {
            state.SkipWithError(painted ? "the click did not paint" : painted.error().to_string().c_str());
            break;
        }
        if (const std::string wrong = check_shown(a, reference, frame); !wrong.empty()) {
            state.SkipWithError(("click: " + wrong).c_str());
            break;
        }
        state.ResumeTiming();
    }
    state.counters["as_bt601"] = reference.shown_as_sd;
}

// Seeking to each clicked frame, decoding it and converting it to BGRA at
// the monitor's size, with `threads` decoding threads.
void ffmpeg_decode_frame(benchmark::State& state, int threads) {
    App& a = app();
    Decoded reference(a.file, Matrix::Hd709, threads);
    if (!reference.opened) {
        state.SkipWithError("ffmpeg could not open the clip");
        return;
    }
    // Threaded decoding gives the frames one thread gives, or its time is
    // not the decode's.
    std::optional<Decoded> one_thread;
    if (threads != 1) one_thread.emplace(a.file);
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint8_t> expected;
    std::size_t next = 0;
    for (auto _ : state) {
        const int frame = click_frames()[next++ % kClicks];
        if (!reference.frame(frame, pixels)) {
            state.SkipWithError("ffmpeg could not decode the frame");
            break;
        }
        benchmark::DoNotOptimize(pixels.data());
        if (one_thread) {
            state.PauseTiming();
            if (!one_thread->frame(frame, expected) || mean_difference(pixels, expected) != 0) {
                state.SkipWithError("threaded decoding gave another picture");
                break;
            }
            state.ResumeTiming();
        }
    }
}

// The page's scrub queue: one request in flight, the newest position
// waiting, older waiting ones replaced.
class DragQueue {
public:
    DragQueue(App& a) : app_(a), sender_([this] { drain(); }) {}
    ~DragQueue() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        wake_.notify_all();
        sender_.join();
    }
    void move_to(int frame) {
        {
            std::lock_guard lock(mutex_);
            waiting_ = frame;
            asked_at_[frame] = Clock::now();
        }
        wake_.notify_all();
    }
    // Once nothing waits and nothing is in flight.
    void settle() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [&] { return !waiting_ && !in_flight_; });
    }
    struct Paint {
        int frame;
        Clock::time_point at;
    };
    std::vector<Paint> paints;       // read after settle()
    std::string failure;             // read after settle()
    std::map<int, Clock::time_point> asked_at_;  // guarded by mutex_ until settle()

private:
    void drain() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return closing_ || waiting_; });
            if (closing_) return;
            const int frame = *std::exchange(waiting_, std::nullopt);
            in_flight_ = true;
            lock.unlock();
            auto painted = scrub(app_, seconds_of(frame), true, ++seq_);
            const Clock::time_point at = Clock::now();
            lock.lock();
            if (!painted) failure = painted.error().to_string();
            if (painted && painted->painted) paints.push_back({frame, at});
            in_flight_ = false;
            if (!waiting_) idle_.notify_all();
        }
    }

    App& app_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::optional<int> waiting_;  // guarded by mutex_
    bool in_flight_ = false;      // guarded by mutex_
    bool closing_ = false;        // guarded by mutex_
    std::uint64_t seq_ = 1000;    // the sender's
    std::thread sender_;
};

void drag_scrub(benchmark::State& state) {
    App& a = app();
    if (!compiled_once(a, state)) return;
    References reference(a.file);
    int drag = 0;
    double painted_positions = 0;
    double worst_lag_ms = 0;
    for (auto _ : state) {
        a.state->cache.invalidate_mlt_frame_cache();
        DragQueue queue(a);
        const Clock::time_point start = Clock::now();
        for (int p = 0; p < kDragPositions; ++p) {
            std::this_thread::sleep_until(start + p * kPointerStep);
            queue.move_to(drag_frame(drag, p));
        }
        queue.settle();
        const int last = drag_last(drag);
        if (!queue.failure.empty()) {
            state.SkipWithError(("drag: " + queue.failure).c_str());
            break;
        }
        if (queue.paints.empty() || queue.paints.back().frame != last) {
            state.SkipWithError("the drag did not end on its last position");
            break;
        }
        const double lag = std::chrono::duration<double>(queue.paints.back().at - queue.asked_at_[last]).count();
        state.SetIterationTime(lag);
        worst_lag_ms = std::max(worst_lag_ms, lag * 1000);
        painted_positions += static_cast<double>(queue.paints.size());
        if (const std::string wrong = check_shown(a, reference, last); !wrong.empty()) {
            state.SkipWithError(("drag: " + wrong).c_str());
            break;
        }
        ++drag;
    }
    state.counters["painted_of_21"] = painted_positions / std::max(drag, 1);
    state.counters["worst_lag_ms"] = worst_lag_ms;
    state.counters["as_bt601"] = reference.shown_as_sd;
}

// The render of each drag's last frame by the frame session alone, on the
// graph the scrub compiled, plus two frame times.
void drag_budget(benchmark::State& state) {
    App& a = app();
    if (!compiled_once(a, state)) return;
    mlt_path::CompileGraphInputs inputs;
    inputs.app = &a.app;
    inputs.sequence_id = a.sequence.to_string();
    inputs.lane = mlt_path::ScrubGraphLane::Preview;
    auto compiling = mlt_path::compile_graph(inputs);
    auto ticket = tavik::runtime::block_on(std::move(compiling));
    if (!ticket || !*ticket) {
        state.SkipWithError("the scrub graph did not compile");
        return;
    }
    const auto options = mlt_path::scrub_compile_options(mlt_path::ScrubGraphLane::Preview, 1, false, true);
    int drag = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        auto frame = a.sessions.frames->render_preview_frame_at_seconds_cancellable(
            a.sequence, (*ticket)->revision, kWidth, kHeight, nullptr, options, seconds_of(drag_last(drag++ % kDrags)));
        const double render = std::chrono::duration<double>(Clock::now() - start).count();
        if (!frame) {
            state.SkipWithError(frame.error().message().c_str());
            break;
        }
        state.SetIterationTime(render + 2 * kFrameSecs);
        state.counters["render_ms"] = render * 1000;
    }
}

struct PlaybackFigures {
    double fps = 0;
    std::uint64_t presented = 0;
    std::uint64_t dropped = 0;
    std::uint64_t stalls = 0;
    double worst_gap_ms = 0;
    double played_secs = 0;
    bool ran = false;
};
PlaybackFigures played;

// The playback loop's presents, as its ticks name them: the rate is read
// between the first and the last present, so neither the start's latency
// (the click's figure) nor the status poll's moment moves it.
struct Presents {
    std::size_t count = 0;
    double span_secs = 0;
    std::optional<std::uint32_t> first_frame;
    std::optional<std::uint32_t> last_frame;
};
Presents presents_of(const std::vector<tavik::preview::TickRecord>& ticks) {
    Presents p;
    std::uint64_t first_us = 0;
    for (const auto& tick : ticks) {
        if (!tick.frame) continue;
        if (p.count == 0) {
            first_us = tick.start_elapsed_us;
            p.first_frame = tick.frame;
        }
        ++p.count;
        p.last_frame = tick.frame;
        p.span_secs = static_cast<double>(tick.start_elapsed_us - first_us) / 1e6;
    }
    return p;
}

void playback_plain_cut(benchmark::State& state) {
    App& a = app();
    if (!compiled_once(a, state)) return;
    References reference(a.file);
    for (auto _ : state) {
        (void)a.preview->scheduler().set_mode(tavik::preview::PreviewMode::playback(1));
        const std::string id = a.sequence.to_string();
        auto prepared = tavik::runtime::block_on(playback::prepare_program_playback(
            &a.app, a.preview, id, kPlayFrom, 1.0, true, std::nullopt, std::nullopt, std::nullopt, std::nullopt));
        auto started = prepared ? tavik::runtime::block_on(playback::start_program_playback(
                                      &a.app, a.preview, id, kPlayFrom, 1.0, true, std::nullopt, std::nullopt,
                                      std::nullopt, std::nullopt, std::nullopt))
                                : tavik::Result<std::uint64_t>(std::unexpected(prepared.error()));
        if (!started) {
            state.SkipWithError(("playback did not start: " + started.error().to_string()).c_str());
            break;
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(kPlaySecs));
        auto status = tavik::runtime::block_on(playback::get_program_playback_status(&a.app, a.preview));
        auto stopped = tavik::runtime::block_on(playback::stop_program_playback(&a.app, a.preview, std::nullopt));
        (void)a.preview->scheduler().set_mode(tavik::preview::PreviewMode::paused());
        if (!status || !stopped) {
            state.SkipWithError("the playback status or stop failed");
            break;
        }
        if (!status->native_active) {
            state.SkipWithError("playback was not running at the status poll");
            break;
        }
        // A present racing the stop lands in the history before the loop
        // lets go of the monitor: the last one named is the one shown.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto t = a.preview->telemetry().snapshot();
        const Presents p = presents_of(t.ticks);
        if (p.count < 2 || p.span_secs <= 0 || !p.last_frame) {
            state.SkipWithError("playback presented too little to measure (are ticks captured?)");
            break;
        }
        const double per_frame = p.span_secs / static_cast<double>(p.count - 1);
        played = {.fps = 1 / per_frame,
                  .presented = t.frames_presented,
                  .dropped = t.dropped_frames,
                  .stalls = t.stalls,
                  .worst_gap_ms = t.worst_gap_ms,
                  .played_secs = status->time_secs - kPlayFrom,
                  .ran = true};
        state.SetIterationTime(per_frame);
        if (const std::string wrong = check_shown(a, reference, static_cast<int>(*p.last_frame)); !wrong.empty()) {
            state.SkipWithError(("playback: " + wrong).c_str());
            break;
        }
        // The run crossed the cut and moved with the clock.
        const int cut = kCutSecond * kFps;
        if (static_cast<int>(*p.first_frame) >= cut || static_cast<int>(*p.last_frame) <= cut) {
            state.SkipWithError("the playback run did not cross the cut");
            break;
        }
    }
    state.counters["as_bt601"] = reference.shown_as_sd;
}

// The frame after the last one the decoder gave, in presentation order,
// converted to BGRA at the monitor's size.
bool next_picture(tavik::bench::PlainDecoder& d, std::uint8_t* out) {
    for (;;) {
        const int got = avcodec_receive_frame(d.codec, d.frame);
        if (got == 0) break;
        if (got != AVERROR(EAGAIN)) return false;
        if (av_read_frame(d.format, d.packet) < 0) {
            avcodec_send_packet(d.codec, nullptr);
            continue;
        }
        if (d.packet->stream_index == d.stream) avcodec_send_packet(d.codec, d.packet);
        av_packet_unref(d.packet);
    }
    d.scaler = sws_getCachedContext(d.scaler, d.frame->width, d.frame->height,
                                    static_cast<AVPixelFormat>(d.frame->format), kWidth, kHeight, AV_PIX_FMT_BGRA,
                                    SWS_BILINEAR, nullptr, nullptr, nullptr);
    std::uint8_t* planes[4] = {out, nullptr, nullptr, nullptr};
    const int strides[4] = {static_cast<int>(kWidth) * 4, 0, 0, 0};
    const bool scaled =
        d.scaler != nullptr && sws_scale(d.scaler, d.frame->data, d.frame->linesize, 0, d.frame->height, planes,
                                         strides) == static_cast<int>(kHeight);
    av_frame_unref(d.frame);
    return scaled;
}

// A plain player of the same stretch: one seek, then each frame decoded in
// order, converted to BGRA at the monitor's size and held until its time.
// Its time per frame is what playback has to match; a frame ready after
// its time counts as late.
void ffmpeg_play_run(benchmark::State& state) {
    App& a = app();
    const int first = static_cast<int>(kPlayFrom * kFps);
    const int count = static_cast<int>(kPlaySecs * kFps);
    Decoded reference(a.file);
    for (auto _ : state) {
        tavik::bench::PlainDecoder decoder;
        if (!decoder.open(a.file.c_str())) {
            state.SkipWithError("ffmpeg could not open the clip");
            break;
        }
        std::vector<std::uint8_t> pixels(std::size_t{kWidth} * kHeight * 4);
        const auto first_ms = static_cast<std::uint32_t>(std::lround(seconds_of(first) * 1000));
        if (!decoder.exact_picture_at(first_ms, kWidth, kHeight, pixels.data()) || !convert_with(decoder, Matrix::Hd709)) {
            state.SkipWithError("ffmpeg could not seek to the run");
            break;
        }
        const Clock::time_point start = Clock::now();
        const auto frame_time = std::chrono::duration<double>(kFrameSecs);
        double decoding = 0;
        int late = 0;
        bool decoded = true;
        for (int f = 1; f < count && decoded; ++f) {
            const Clock::time_point begin = Clock::now();
            decoded = next_picture(decoder, pixels.data());
            const Clock::time_point ready = Clock::now();
            decoding += std::chrono::duration<double>(ready - begin).count();
            const auto due = start + std::chrono::duration_cast<Clock::duration>(f * frame_time);
            if (ready > due + std::chrono::duration_cast<Clock::duration>(frame_time)) ++late;
            std::this_thread::sleep_until(due);
        }
        const double span = std::chrono::duration<double>(Clock::now() - start).count();
        if (!decoded) {
            state.SkipWithError("ffmpeg could not decode the run");
            break;
        }
        // The last frame decoded is the run's last frame.
        std::vector<std::uint8_t> expected;
        if (!reference.frame(first + count - 1, expected) || mean_difference(pixels, expected) != 0) {
            state.SkipWithError("the plain player did not end on the run's last frame");
            break;
        }
        state.SetIterationTime(span / (count - 1));
        state.counters["decode_ms"] = decoding * 1000 / (count - 1);
        state.counters["late"] = late;
    }
}

void print_load(const char* when) {
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3) {
        std::printf("load average %s: %.2f %.2f %.2f (%u cores)\n", when, load[0], load[1], load[2],
                    std::thread::hardware_concurrency());
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The playback ticks name the frames they presented only with this.
    setenv("TAVIK_TICK_CAPTURE", "1", 1);
    print_load("before");
    benchmark::RegisterBenchmark("click_to_frame", click_to_frame)->Unit(benchmark::kMillisecond)->Iterations(kClicks);
    benchmark::RegisterBenchmark("ffmpeg_decode_frame", ffmpeg_decode_frame, 1)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(kClicks);
    benchmark::RegisterBenchmark("ffmpeg_decode_frame_threads", ffmpeg_decode_frame, 0)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(kClicks);
    benchmark::RegisterBenchmark("drag_scrub", drag_scrub)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(kDrags);
    benchmark::RegisterBenchmark("drag_budget", drag_budget)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(kDrags);
    benchmark::RegisterBenchmark("playback_plain_cut", playback_plain_cut)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
    benchmark::RegisterBenchmark("ffmpeg_play_run", ffmpeg_play_run)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
    const int done = tavik::bench::run_with_interleaved_ratios(
        argc, argv,
        {{"click_to_frame", "ffmpeg_decode_frame",
          "click: settled metal_scrub of a new 1080p30 frame / ffmpeg seeking to and decoding it (one thread)", 1.5},
         {"click_to_frame", "ffmpeg_decode_frame_threads",
          "click: settled metal_scrub of a new 1080p30 frame / ffmpeg seeking to and decoding it (threads auto)", 1.5},
         {"drag_scrub", "drag_budget",
          "drag: last position's lag (21 positions, 60 Hz) / its render by the frame session + two frame times", 1.0},
         {"playback_plain_cut", "ffmpeg_play_run",
          "playback: time per presented frame / a plain ffmpeg player of the same frames at 30 fps", 1.01}},
        5, [] {
            if (played.ran) {
                std::printf("playback of a plain 1080p30 cut: %.1f fps of %d (ratio %.3f, target >= 1.00), %llu dropped "
                            "(target 0), %llu presented, %.2f s played, %llu stalls, worst gap %.1f ms\n",
                            played.fps, kFps, played.fps / kFps, static_cast<unsigned long long>(played.dropped),
                            static_cast<unsigned long long>(played.presented), played.played_secs,
                            static_cast<unsigned long long>(played.stalls), played.worst_gap_ms);
            }
            print_load("after");
            std::printf("MLT %s, FFmpeg %s\n", tavik_bench::mlt_runtime().version().c_str(), av_version_info());
        });
    return done;
}

#else

#include <cstdio>

int main() {
    std::puts("program_monitor_bench: built without the MLT repository and the tests' folder");
    return 0;
}

#endif
