// Program cache warming through the dispatcher, over a fake capture and a
// fake frame run: which frames warm, which requests give up, what the
// coverage records, and what reaches the page or the log.

#include "preview/cache/warming_coordinator.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/cache/cache_warming_commands.hpp"
#include "mlt_engine/frame/capture.hpp"
#include "ipc/dispatch.hpp"
#include "src/commands/cache/frame_range.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "support/one_clip_sequence.hpp"
#include "support/scoped_env.hpp"
#include "types/transition.hpp"
#include "utils/json/json.hpp"
#include "utils/log.hpp"

namespace tavik::commands::cache {
namespace {

using mlt_frame::MltFrameInput;
constexpr std::uint64_t GiB = 1073741824ull;

// What the fakes answer and what they saw.
struct World {
    std::mutex mutex;
    std::condition_variable changed;
    types::Sequence sequence = test::one_clip_sequence({.width = 64, .height = 36, .fps = 25, .length = 12});
    std::uint32_t frame_count = 300;
    std::uint32_t fps_num = 25;
    bool owned = true;
    DiskFigures figures{100 * GiB, 0, 100 * GiB};
    Frames warmed;                         // every warm_at_index, in order
    std::vector<std::uint32_t> parked;     // every park_at_index
    std::function<void(std::uint32_t)> on_warm;  // runs before a frame is answered
    int in_flight = 0;
    int most_in_flight = 0;
    int emitted = 0;
};
World* g_world = nullptr;

// A status emission the coordinator spawned may still run after its test
// has ended, so each test's world stays alive for the rest of the run.
World& kept_world() {
    static std::deque<World> worlds;
    return worlds.emplace_back();
}

MltFrameInput fake_input(platform::AppHandle* app, utils::Uuid id, bool effects) {
    auto state = mlt_frame::foreground_state(*app);
    MltFrameInput input;
    input.sequence_version = state->cache.sequence_version();
    input.cache_epoch = state->cache.generation();
    std::lock_guard held(g_world->mutex);
    input.sequence = g_world->sequence;
    input.sequence.id = id;
    input.sequence.width = 64;
    input.sequence.height = 36;
    input.fps_num = g_world->fps_num;
    input.fps_den = 1;
    input.frame_count = g_world->frame_count;
    input.preview_effects_enabled = effects;
    return input;
}

class FakeRun final : public WarmRun {
public:
    Result<mlt_engine::MltFrameCacheKey> warm_at_index(platform::AppHandle*, std::uint32_t index) override {
        std::function<void(std::uint32_t)> hook;
        {
            std::lock_guard held(g_world->mutex);
            ++g_world->in_flight;
            g_world->most_in_flight = std::max(g_world->most_in_flight, g_world->in_flight);
            hook = g_world->on_warm;
        }
        if (hook) hook(index);
        std::lock_guard held(g_world->mutex);
        --g_world->in_flight;
        g_world->warmed.push_back(index);
        g_world->changed.notify_all();
        utils::Digest32 digest{};
        digest[0] = static_cast<std::uint8_t>(index);
        digest[1] = static_cast<std::uint8_t>(index >> 8);
        return mlt_engine::MltFrameCacheKey(digest);
    }
};

class CacheWarming : public ::testing::Test {
protected:
    void SetUp() override {
        g_world = &world_;
        state::manage_project_sessions(app_.managed(), sessions_);
        ASSERT_TRUE(register_warming_commands(dispatcher_));
        WarmingServices services = default_warming_services();
        services.capture = [](platform::AppHandle* app, utils::Uuid id,
                              bool effects) -> runtime::Task<Result<MltFrameInput>> {
            co_return fake_input(app, id, effects);
        };
        services.new_run = [](const MltFrameInput&) -> Result<std::unique_ptr<WarmRun>> {
            return std::make_unique<FakeRun>();
        };
        services.park = [](platform::AppHandle*, const MltFrameInput& input, std::uint32_t index) -> Result<bool> {
            if (!input.cancel) return std::unexpected(TavikError::io("no cancel flag"));
            std::lock_guard held(g_world->mutex);
            g_world->parked.push_back(index);
            return true;
        };
        services.disk_owned = [](state::app::AppState&) {
            std::lock_guard held(g_world->mutex);
            return g_world->owned;
        };
        services.disk_figures = [](state::app::AppState&) -> Result<DiskFigures> {
            std::lock_guard held(g_world->mutex);
            return g_world->figures;
        };
        services.emit_status = [](platform::AppHandle*) -> runtime::Task<void> {
            std::lock_guard held(g_world->mutex);
            ++g_world->emitted;
            co_return;
        };
        previous_ = set_warming_services(std::move(services));
    }
    void TearDown() override {
        cancel_program_cache_warming();
        wait_idle();
        set_warming_services(std::move(previous_));
    }

    void wait_idle() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (program_cache_warming_running() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_FALSE(program_cache_warming_running());
    }

    void send(const std::string& command, nlohmann::json args, ipc::testing::Recorder& recorder) {
        ASSERT_TRUE(dispatcher_.invoke(ipc::testing::make_call(command, std::move(args), "main", &app_, recorder)));
    }
    std::string call(const std::string& command, nlohmann::json args) {
        ipc::testing::Recorder recorder;
        send(command, std::move(args), recorder);
        return ipc::testing::show(recorder.wait());
    }
    static nlohmann::json args(std::optional<std::string> id, double time) {
        nlohmann::json a = {{"timeSecs", time}, {"previewEffectsEnabled", true}};
        a["sequenceId"] = id ? nlohmann::json(*id) : nlohmann::json(nullptr);
        return a;
    }
    static nlohmann::json segment_args(double time, std::optional<std::uint64_t> radius) {
        nlohmann::json a = {{"sequenceId", kSequence}, {"timeSecs", time}};
        if (radius) a["radius"] = *radius;
        return a;
    }
    static std::string rejected(const std::string& text) {
        return "error:{\"code\":\"EditRejected\",\"details\":" + nlohmann::json(text).dump() + "}";
    }
    static std::string failed(const std::string& code, const std::string& text) {
        return "error:{\"code\":\"" + code + "\",\"details\":" + nlohmann::json(text).dump() + "}";
    }

    Frames warmed() {
        std::lock_guard held(world_.mutex);
        return world_.warmed;
    }
    // Ready segments of the foreground window, by index, with their key counts.
    std::vector<std::pair<std::size_t, std::size_t>> ready() {
        auto coverage = default_warming_services().coverage(state());
        auto covered = coverage->lock();
        std::vector<std::pair<std::size_t, std::size_t>> out;
        for (const auto& [index, keys] : covered->ready()) out.emplace_back(index, keys.size());
        return out;
    }
    std::optional<state::app::PrerenderPlan> plan() {
        auto coverage = default_warming_services().coverage(state());
        return coverage->lock()->plan();
    }
    state::app::AppState& state() const { return sessions_->main()->state(); }

    static constexpr const char* kSequence = "00000000-0000-4000-8000-0000000000b1";
    World& world_ = kept_world();
    WarmingServices previous_;
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
    std::shared_ptr<state::ProjectSessions> sessions_ =
        std::make_shared<state::ProjectSessions>(state::app::testing::make_main_state());
};

TEST_F(CacheWarming, ArgumentsAreCheckedBeforeAnyWork) {
    const std::string bad_uuid = json::detail::uuid_parse_error("nope");
    const struct {
        const char* command;
        nlohmann::json args;
        std::string answer;
    } cases[] = {
        {"set_program_cache_warming", args(std::nullopt, 1), "json:null"},
        {"set_program_cache_warming", args(kSequence, -1), rejected("invalid prerender time: -1")},
        {"set_program_cache_warming", args(kSequence, -1.5), rejected("invalid prerender time: -1.5")},
        {"set_program_cache_warming", args("nope", 1), rejected(bad_uuid)},
        {"restore_program_scrub_cache", args(kSequence, -2), rejected("invalid prerender time: -2")},
        {"park_program_decoders", args(kSequence, -1), rejected("invalid prerender time: -1")},
        {"park_program_decoders", args("nope", 1), rejected(bad_uuid)},
        {"prerender_segments", segment_args(-1, std::nullopt), rejected("invalid prerender time: -1")},
        {"prerender_segments", segment_args(1, 13), rejected("prerender radius must be <= 12")},
        {"prerender_segments", {{"sequenceId", "nope"}, {"timeSecs", 1}}, rejected("invalid sequence_id: " + bad_uuid)},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args), c.answer) << c.command << " " << c.args.dump();
    wait_idle();
    EXPECT_TRUE(warmed().empty());
}

TEST_F(CacheWarming, SegmentRequestsWarmTheirSegmentsAndRecordThem) {
    const struct {
        double time;
        std::optional<std::uint64_t> radius;
        Frames frames;
        std::vector<std::pair<std::size_t, std::size_t>> ready;
    } cases[] = {
        {7, 0, range(125, 249), {{1, 125}}},
        {100, 0, range(250, 299), {{1, 125}, {2, 50}}},  // the centre is clamped to the last segment
        {7, std::nullopt, range(0, 299), {{0, 125}, {1, 125}, {2, 50}}},  // radius 2 by default
    };
    for (const auto& c : cases) {
        {
            std::lock_guard held(world_.mutex);
            world_.warmed.clear();
        }
        EXPECT_EQ(call("prerender_segments", segment_args(c.time, c.radius)), "json:null") << c.time;
        EXPECT_EQ(warmed(), c.frames) << c.time;
        EXPECT_EQ(ready(), c.ready) << c.time;
    }
    const auto p = plan();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->segment_count, 3u);
    EXPECT_DOUBLE_EQ(p->duration, 12.0);
    EXPECT_EQ(p->key.to_string(), kSequence);
    wait_idle();
    std::lock_guard held(world_.mutex);
    EXPECT_GT(world_.emitted, 0);
}

TEST_F(CacheWarming, AnEditStopsTheRequestAfterTheFrameBeingWarmed) {
    world_.on_warm = [this](std::uint32_t f) {
        if (f == 130) state().bump_sequence_version();
    };
    EXPECT_EQ(call("prerender_segments", segment_args(7, 0)),
              failed("PlaybackError", "MLT prerender cancelled or superseded"));
    EXPECT_EQ(warmed(), range(125, 130));
    EXPECT_TRUE(ready().empty());

    // The next request warms under the new version and replaces the plan.
    {
        std::lock_guard held(world_.mutex);
        world_.on_warm = nullptr;
    }
    EXPECT_EQ(call("prerender_segments", segment_args(7, 0)), "json:null");
    ASSERT_TRUE(plan());
    EXPECT_EQ(plan()->sequence_version, state().cache.sequence_version());
    EXPECT_EQ(ready(), (std::vector<std::pair<std::size_t, std::size_t>>{{1, 125}}));
}

TEST_F(CacheWarming, ANewerRequestSupersedesTheOneBeingWarmed) {
    std::mutex gate_mutex;
    std::condition_variable gate;
    bool open = false;
    bool first_reached = false;
    world_.on_warm = [&](std::uint32_t f) {
        if (f != 125) return;
        std::unique_lock lock(gate_mutex);
        if (first_reached) return;  // the second request passes
        first_reached = true;
        gate.notify_all();
        gate.wait_for(lock, std::chrono::seconds(10), [&] { return open; });
    };
    ipc::testing::Recorder first;
    send("prerender_segments", segment_args(7, 0), first);
    {
        std::unique_lock lock(gate_mutex);
        ASSERT_TRUE(gate.wait_for(lock, std::chrono::seconds(10), [&] { return first_reached; }));
    }
    ipc::testing::Recorder second;
    send("prerender_segments", segment_args(0, 0), second);
    // Commands run concurrently: the first is let go only once the second
    // has been submitted and has superseded it.
    while (!program_cache_warming_waiting()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    {
        std::lock_guard lock(gate_mutex);
        open = true;
    }
    gate.notify_all();
    EXPECT_EQ(ipc::testing::show(first.wait()), failed("PlaybackError", "MLT prerender cancelled or superseded"));
    EXPECT_EQ(ipc::testing::show(second.wait()), "json:null");
    EXPECT_EQ(ready(), (std::vector<std::pair<std::size_t, std::size_t>>{{0, 125}}));
    std::lock_guard held(world_.mutex);
    EXPECT_EQ(world_.most_in_flight, 1);  // one request at a time
}

TEST_F(CacheWarming, AWaitingRequestThatIsReplacedAnswersSuperseded) {
    // Hold the worker in its first request so the next two wait in the slot.
    std::atomic<bool> release{false};
    std::atomic<bool> reached{false};
    world_.on_warm = [&](std::uint32_t) {
        reached = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    ipc::testing::Recorder busy, waiting, last;
    send("prerender_segments", segment_args(0, 0), busy);
    while (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    send("prerender_segments", segment_args(0, 0), waiting);
    // Commands run concurrently: the replacement must come after the request it replaces.
    while (!program_cache_warming_waiting()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    send("set_program_cache_warming", args(kSequence, 0), last);
    EXPECT_EQ(ipc::testing::show(last.wait()), "json:null");  // background warming never waits
    EXPECT_EQ(ipc::testing::show(waiting.wait()), failed("PlaybackError", "MLT prerender cancelled or superseded"));
    {
        std::lock_guard held(world_.mutex);
        world_.on_warm = nullptr;
    }
    release = true;
    EXPECT_EQ(ipc::testing::show(busy.wait()), failed("PlaybackError", "MLT prerender cancelled or superseded"));
}

TEST_F(CacheWarming, ShortCapacityAndUnownedStorage) {
    log::Capture logs;
    world_.figures = {3 * GiB, 0, 20 * GiB};
    EXPECT_EQ(call("prerender_segments", segment_args(7, 0)),
              failed("PlaybackError",
                     "MLT prerender incomplete: insufficient cache/disk capacity while reserving 4 GiB free space"));
    EXPECT_EQ(call("set_program_cache_warming", args(kSequence, 7)), "json:null");
    wait_idle();
    const auto preserving = logs.with_message("Program cache warming stopped: preserving 4 GiB free disk space");
    ASSERT_EQ(preserving.size(), 1u);
    EXPECT_EQ(preserving[0].field("available"), std::to_string(3 * GiB));
    EXPECT_TRUE(logs.with_message("Program lossless cache warming stopped").empty());  // success, not a failure

    world_.figures = {100 * GiB, 0, 100 * GiB};
    world_.owned = false;
    const std::string unowned = "Lossless cache storage is unavailable or not owned; background warming stopped";
    EXPECT_EQ(call("prerender_segments", segment_args(7, 0)), failed("Io", unowned));
    EXPECT_EQ(call("set_program_cache_warming", args(kSequence, 7)), "json:null");
    wait_idle();
    const auto stopped = logs.with_message("Program lossless cache warming stopped");
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].field("error"), "IO error: " + unowned);
    EXPECT_TRUE(warmed().empty());
}

TEST_F(CacheWarming, BackgroundWarmingTakesTransitionFramesFirstWithinCapacity) {
    auto& clip = *world_.sequence.tracks.at(0).clips.at(0).get_if<types::clip::Clip>();
    types::Transition edge;
    edge.alignment = types::TransitionAlign::Center;
    edge.duration = {2, 25};  // windows [-0.04, 0.04) and [11.96, 12.04)
    clip.transition_in = edge;
    clip.transition_out = edge;
    const std::uint64_t frame = 64 * 36 * 4 + 84;
    world_.figures = {4 * GiB + 5 * frame, 0, 100 * GiB};  // room for five frames
    EXPECT_EQ(call("set_program_cache_warming", args(kSequence, 4)), "json:null");
    wait_idle();
    EXPECT_EQ(warmed(), (Frames{299, 0, 100, 101, 102}));
}

TEST_F(CacheWarming, TheEnvironmentSwitchOnlyStopsOnExactlyZero) {
    const struct {
        const char* value;
        bool warms;
    } cases[] = {{"0", false}, {"00", true}, {"false", true}};
    world_.frame_count = 10;
    for (const auto& c : cases) {
        {
            std::lock_guard held(world_.mutex);
            world_.warmed.clear();
        }
        test::ScopedEnv env("TAVIK_PROGRAM_CACHE_WARMING", c.value);
        EXPECT_EQ(call("set_program_cache_warming", args(kSequence, 0)), "json:null");
        wait_idle();
        EXPECT_EQ(!warmed().empty(), c.warms) << c.value;
    }
}

TEST_F(CacheWarming, ParkingPositionsAtTheFrameOfTheTime) {
    EXPECT_EQ(call("park_program_decoders", args(kSequence, 2)), "json:true");
    EXPECT_EQ(call("park_program_decoders", args(kSequence, 100)), "json:true");
    world_.fps_num = 0;
    EXPECT_EQ(call("park_program_decoders", args(kSequence, 1)), failed("Io", "invalid MLT frame rate 0/1"));
    world_.fps_num = 25;
    world_.frame_count = 0;
    EXPECT_EQ(call("park_program_decoders", args(kSequence, 1)), failed("Io", "MLT sequence has no renderable frames"));
    std::lock_guard held(world_.mutex);
    EXPECT_EQ(world_.parked, (std::vector<std::uint32_t>{50, 299}));
}

TEST_F(CacheWarming, GenerationIsCurrentFollowsEditsAndInvalidations) {
    auto input = fake_input(&app_, *utils::Uuid::parse(kSequence), true);
    EXPECT_TRUE(generation_is_current(app_, input));
    state().bump_sequence_version();
    EXPECT_FALSE(generation_is_current(app_, input));
    input = fake_input(&app_, *utils::Uuid::parse(kSequence), true);
    (void)state().cache.invalidate_mlt_frame_cache();
    EXPECT_FALSE(generation_is_current(app_, input));
}

}  // namespace
}  // namespace tavik::commands::cache
