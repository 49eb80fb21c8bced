// Program audio on live graphs of a tone ffmpeg made at test time, played
// through SDL's disk driver: what it writes is compared with the source by
// sox; the replacement transaction, the stop guards, the tail drain and the
// clock-stall watch run against the same playbacks, with the tail timer's
// clock and the coordinator's queue in the test's hands.

#include "mlt_engine/session/program_audio.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <regex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "src/mlt_engine/session/sequence_id.hpp"
#include "support/shell_command.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "tests/tavik-mlt/timeline/contract_fixture.hpp"

namespace tavik::mlt_engine::session {
namespace {

namespace tl = mlt::timeline;
using Clock = std::chrono::steady_clock;

const utils::Uuid kOther = utils::Uuid::v4();
constexpr std::uint32_t kFrames = 50;  // 2 s at 25 fps

const std::filesystem::path& tone() {
    static const auto file = mlt::test::make_media(
        "program tone.wav", "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=4 -ac 2 -c:a pcm_s16le");
    return file;
}

// SDL's disk driver writes what it plays into this file of the test's own
// media folder.
const std::filesystem::path& disk_output() {
    static const auto path = [] {
        auto p = mlt::test::media_dir() / "program audio.raw";
        setenv("SDL_DISKAUDIOFILE", p.c_str(), 1);
        setenv("SDL_AUDIODRIVER", "disk", 1);
        return p;
    }();
    return path;
}

tl::TimelineSpec tone_timeline() {
    tl::TimelineSpec spec;
    spec.profile = tl::testing::hd_profile();
    spec.profile.width = 320;
    spec.profile.height = 180;
    tl::TrackSpec track;
    track.kind = tl::TrackKind::AudioOnly;
    track.clips.push_back(tl::testing::media_clip(0, kFrames, tone().string()));
    spec.tracks.push_back(std::move(track));
    return spec;
}

void add_graph(CachedGraphs& graphs, const utils::Uuid& sequence_id) {
    const auto spec = tone_timeline();
    auto graph = tl::CompiledTimeline::compile(mlt::test::real_runtime(), spec);
    ASSERT_TRUE(graph) << graph.error().message();
    graphs.emplace(sequence_id, CachedGraph{std::move(*graph), spec, {}, 1, 1, utils::Uuid::v4(), {}});
}

AudioPlaybackParameters disk_parameters() {
    (void)disk_output();
    AudioPlaybackParameters parameters;
    parameters.audio_driver = "disk";
    return parameters;
}

GraphRef ref(const utils::Uuid& sequence_id = kSequence, std::uint64_t revision = 1) {
    return GraphRef{sequence_id, revision, {}};
}

std::string code_of(const MltSessionError& error) { return error.code(); }

// The graph worker's side of one test: the graph cache, the program audio
// with a hand-driven tail clock, and the coordinator's end of the clock
// reports.
struct AudioBench {
    // With `hold`, the output is held as during a recovery: playbacks run on
    // the wall clock and open no device.
    explicit AudioBench(mlt::HoldFlag hold = nullptr) {
        auto [sender, receiver] = mlt::Channel<mlt::coordinator::Command>::make();
        reports.emplace(std::move(receiver));
        audio.emplace(hold ? mlt::test::real_runtime().with_output_hold(hold) : mlt::test::real_runtime(),
                      mlt::OutputEvents(std::move(sender), 7), [this] { return now; });
        add_graph(graphs, kSequence);
    }

    // The clock reports sent since the last call: "stalled@<frame>" or
    // "recovered".
    std::vector<std::string> take_reports() {
        std::vector<std::string> seen;
        for (;;) {
            auto next = reports->receive(Clock::time_point::min());
            auto* command = std::get_if<mlt::coordinator::Command>(&next);
            if (command == nullptr) break;
            const auto& event = std::get<mlt::OutputEvent>(*command);
            if (const auto* stalled = std::get_if<mlt::output_event::ClockStalled>(&event)) {
                EXPECT_EQ(stalled->owner, 7u);
                seen.push_back("stalled@" + std::to_string(stalled->at_frame.frame));
            } else if (std::holds_alternative<mlt::output_event::ClockRecovered>(event)) {
                seen.push_back("recovered");
            }
        }
        return seen;
    }

    // Prepared, then made audible and committed under `transaction`.
    void commit_playing(std::uint64_t transaction, double seconds) {
        ASSERT_TRUE(audio->begin_replacement(graphs, ref(), transaction, seconds, disk_parameters()));
        ASSERT_TRUE(audio->activate_replacement(graphs, ref(), transaction));
        ASSERT_TRUE(audio->finish_replacement(graphs, ref(), transaction, true));
    }

    CachedGraph& cached() { return graphs.at(kSequence); }

    Clock::time_point now = Clock::now();
    CachedGraphs graphs;
    std::optional<mlt::coordinator::CommandReceiver> reports;
    std::optional<ProgramAudio> audio;
};

double sox_figure(const std::string& stat, const char* label) {
    std::smatch match;
    const std::regex pattern(std::string(label) + R"(:\s+(-?[0-9.]+))");
    EXPECT_TRUE(std::regex_search(stat, match, pattern)) << label << "\n" << stat;
    return match.empty() ? -1.0 : std::stod(match[1].str());
}

TEST(ProgramAudio, PlaysTheSequenceAsTheSourceSounds) {
    const auto output = disk_output();
    std::filesystem::remove(output);
    CachedGraphs graphs;
    add_graph(graphs, kSequence);
    ProgramAudio audio(mlt::test::real_runtime(), std::nullopt);

    ASSERT_EQ(audio.prepare(graphs, ref(), 0.0, disk_parameters()), true);
    auto status = audio.status(graphs, ref());
    ASSERT_TRUE(status && *status);
    EXPECT_FALSE((*status)->playing);
    EXPECT_EQ((*status)->position_frame, 0u);
    EXPECT_EQ((*status)->sequence_id, kSequence);
    EXPECT_EQ(ProgramAudio::playing(graphs), 0u);

    ASSERT_EQ(audio.resume(graphs, ref(), 0), true);
    EXPECT_EQ(ProgramAudio::playing(graphs), 1u);
    // Played to its end: the tail drains, then the status says ended one
    // frame past the last.
    bool drained = false;
    const auto give_up = Clock::now() + std::chrono::seconds(20);
    for (;;) {
        status = audio.status(graphs, ref());
        ASSERT_TRUE(status && *status) << (status ? "" : status.error().message());
        ASSERT_FALSE((*status)->output_failed);
        drained = drained || (*status)->draining;
        if ((*status)->at_end || Clock::now() > give_up) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE((*status)->at_end);
    EXPECT_FALSE((*status)->draining);
    EXPECT_TRUE(drained);
    EXPECT_EQ((*status)->position_frame, kFrames - 1);
    EXPECT_DOUBLE_EQ((*status)->position_seconds, 2.0);
    // The device still holds the last frames it was given when the status
    // says ended: give it time to write them out before stopping.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    ASSERT_EQ(audio.stop_checked(graphs, ref(), std::nullopt), true);
    EXPECT_FALSE(graphs.at(kSequence).audio);
    ASSERT_TRUE(audio.status(graphs, ref()));
    EXPECT_FALSE(*audio.status(graphs, ref()));

    // What the device got is the clip's two seconds of the tone, as sox
    // measures the source itself.
    const auto played = tavik::test::shell_output(
        "sox -t raw -r 48000 -e signed -b 16 -c 2 " + tavik::test::shell_quote(output.string()) +
        " -n silence 1 0.05 1% reverse silence 1 0.05 1% reverse stat 2>&1");
    const auto source =
        tavik::test::shell_output("sox " + tavik::test::shell_quote(tone().string()) + " -n trim 0 2 stat 2>&1");
    ASSERT_TRUE(played && source);
    const std::pair<const char*, double> figures[] = {{"Maximum amplitude", 0.005},
                                                      {"RMS     amplitude", 0.005},
                                                      {"Mean    norm", 0.005},
                                                      {"Rough   frequency", 5.0},
                                                      {"Length \\(seconds\\)", 0.05}};
    for (const auto& [figure, tolerance] : figures) {
        EXPECT_NEAR(sox_figure(*played, figure), sox_figure(*source, figure), tolerance)
            << figure << "\n" << *played;
    }
}

TEST(ProgramAudio, GraphChecksAndRequestsWithoutAudio) {
    AudioBench bench;
    ProgramAudio& audio = *bench.audio;
    auto& graphs = bench.graphs;

    EXPECT_EQ(code_of(audio.prepare(graphs, ref(kOther), 0.0, disk_parameters()).error()), "graphNotFound");
    EXPECT_EQ(audio.pause(graphs, ref(kSequence, 2)).error().message(),
              "sequence " + kSequence.to_string() + " graph revision is stale: requested 2, compiled 1");
    compiler::MltCompileOptions other;
    other.effects = !other.effects;
    EXPECT_EQ(code_of(audio.status(graphs, GraphRef{kSequence, 1, other}).error()), "staleGraphOptions");
    const auto negative = audio.prepare(graphs, ref(), -1.0, disk_parameters());
    ASSERT_FALSE(negative);
    EXPECT_TRUE(negative.error().is<session_error::Render>());
    EXPECT_FALSE(bench.cached().audio);

    EXPECT_EQ(audio.pause(graphs, ref()), false);
    EXPECT_EQ(audio.resume(graphs, ref(), 3), false);
    ASSERT_TRUE(audio.status(graphs, ref()));
    EXPECT_FALSE(*audio.status(graphs, ref()));
    EXPECT_EQ(audio.stop_checked(graphs, ref(), std::nullopt), true);

    // Prepared stopped, then moved while stopped; playing, a prepare
    // changes nothing.
    ASSERT_EQ(audio.prepare(graphs, ref(), 0.4, disk_parameters()), true);
    EXPECT_EQ(bench.cached().audio->position_frames(), 10u);
    ASSERT_EQ(audio.prepare(graphs, ref(), 0.8, disk_parameters()), true);
    EXPECT_EQ(bench.cached().audio->position_frames(), 20u);
    bench.commit_playing(3, 1.2);
    ASSERT_EQ(bench.cached().audio_state.committed_transaction, 3u);
    ASSERT_TRUE(bench.cached().audio->playing());
    EXPECT_EQ(audio.prepare(graphs, ref(), 0.0, disk_parameters()), false);
    EXPECT_GE(bench.cached().audio->position_frames(), 30u);
    EXPECT_EQ(bench.cached().audio_state.committed_transaction, 3u);
    EXPECT_EQ(audio.pause(graphs, ref()), true);
    EXPECT_FALSE(bench.cached().audio->playing());
    // A prepare of stopped audio starts a new life: nothing committed.
    ASSERT_EQ(audio.prepare(graphs, ref(), 0.0, disk_parameters()), true);
    EXPECT_FALSE(bench.cached().audio_state.committed_transaction);
}

// The replacement transaction, one scenario per row: each step's answer
// and what the graph holds afterwards.
enum class Op { Begin, Activate, Commit, Rollback, Pause, Resume, Prepare };
enum class Stage { None, OverExisting, New, Activated };
enum class Audio { None, Stopped, Playing };

struct Step {
    Op op;
    std::uint64_t transaction = 0;
    const char* code = nullptr;  // null: success
    Stage stage = Stage::None;
    Audio audio = Audio::None;
    std::optional<std::uint64_t> committed;
};

struct Scenario {
    const char* name;
    Audio before;  // stopped audio sits at frame 10, playing audio started there
    std::vector<Step> steps;
};

Stage stage_of(const CachedGraph& cached) {
    const auto& pending = cached.audio_state.pending;
    if (!pending) return Stage::None;
    if (std::holds_alternative<audio_replacement::StagedOverExisting>(pending->stage)) return Stage::OverExisting;
    if (std::holds_alternative<audio_replacement::StagedNew>(pending->stage)) return Stage::New;
    return Stage::Activated;
}

Audio audio_of(const CachedGraph& cached) {
    if (!cached.audio) return Audio::None;
    return cached.audio->playing() ? Audio::Playing : Audio::Stopped;
}

TEST(ProgramAudio, ReplacementTransactionTable) {
    constexpr const char* kPending = "audioReplacementPending";
    constexpr const char* kNotFound = "audioReplacementNotFound";
    const std::vector<Scenario> scenarios = {
        {"new audio staged, activated, committed",
         Audio::None,
         {{Op::Begin, 7, nullptr, Stage::New, Audio::None},
          {Op::Begin, 5, kPending, Stage::New, Audio::None},
          {Op::Activate, 5, kNotFound, Stage::New, Audio::None},
          {Op::Pause, 0, kPending, Stage::New, Audio::None},
          {Op::Resume, 0, kPending, Stage::New, Audio::None},
          {Op::Prepare, 0, kPending, Stage::New, Audio::None},
          {Op::Commit, 7, kPending, Stage::New, Audio::None},
          {Op::Activate, 7, nullptr, Stage::Activated, Audio::Playing},
          {Op::Activate, 7, kPending, Stage::Activated, Audio::Playing},
          {Op::Commit, 7, nullptr, Stage::None, Audio::Playing, 7}}},
        {"a newer transaction rolls the older one back",
         Audio::None,
         {{Op::Begin, 7, nullptr, Stage::New, Audio::None},
          {Op::Begin, 9, nullptr, Stage::New, Audio::None},
          {Op::Activate, 7, kNotFound, Stage::New, Audio::None},
          {Op::Rollback, 9, nullptr, Stage::None, Audio::None},
          {Op::Rollback, 9, kNotFound, Stage::None, Audio::None}}},
        {"rolling back started new audio removes it",
         Audio::None,
         {{Op::Begin, 2, nullptr, Stage::New, Audio::None},
          {Op::Activate, 2, nullptr, Stage::Activated, Audio::Playing},
          {Op::Rollback, 2, nullptr, Stage::None, Audio::None}}},
        {"stopped audio is moved, then put back stopped",
         Audio::Stopped,
         {{Op::Begin, 3, nullptr, Stage::OverExisting, Audio::Stopped},
          {Op::Activate, 3, nullptr, Stage::Activated, Audio::Playing},
          {Op::Rollback, 3, nullptr, Stage::None, Audio::Stopped}}},
        {"playing audio is moved, then put back playing",
         Audio::Playing,
         {{Op::Begin, 4, nullptr, Stage::OverExisting, Audio::Playing},
          {Op::Activate, 4, nullptr, Stage::Activated, Audio::Playing},
          {Op::Rollback, 4, nullptr, Stage::None, Audio::Playing}}},
        {"moved audio committed stays where it went",
         Audio::Stopped,
         {{Op::Begin, 6, nullptr, Stage::OverExisting, Audio::Stopped},
          {Op::Rollback, 6, nullptr, Stage::None, Audio::Stopped},
          {Op::Begin, 6, nullptr, Stage::OverExisting, Audio::Stopped},
          {Op::Activate, 6, nullptr, Stage::Activated, Audio::Playing},
          {Op::Commit, 6, nullptr, Stage::None, Audio::Playing, 6}}},
    };
    constexpr double kTarget = 1.2;  // frame 30
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        AudioBench bench;
        ProgramAudio& audio = *bench.audio;
        auto& graphs = bench.graphs;
        if (scenario.before != Audio::None) {
            ASSERT_EQ(audio.prepare(graphs, ref(), 0.4, disk_parameters()), true);
            if (scenario.before == Audio::Playing) {
                ASSERT_EQ(audio.resume(graphs, ref(), 10), true);
            }
        }
        for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
            const Step& step = scenario.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            std::optional<MltSessionError> failed;
            const auto keep = [&](auto result) {
                if (!result) failed.emplace(std::move(result.error()));
            };
            switch (step.op) {
                case Op::Begin:
                    keep(audio.begin_replacement(graphs, ref(), step.transaction, kTarget, disk_parameters()));
                    break;
                case Op::Activate: keep(audio.activate_replacement(graphs, ref(), step.transaction)); break;
                case Op::Commit: keep(audio.finish_replacement(graphs, ref(), step.transaction, true)); break;
                case Op::Rollback: keep(audio.finish_replacement(graphs, ref(), step.transaction, false)); break;
                case Op::Pause: keep(audio.pause(graphs, ref())); break;
                case Op::Resume: keep(audio.resume(graphs, ref(), 0)); break;
                case Op::Prepare: keep(audio.prepare(graphs, ref(), 0.0, disk_parameters())); break;
            }
            if (step.code == nullptr) {
                EXPECT_FALSE(failed) << failed->message();
            } else {
                ASSERT_TRUE(failed);
                EXPECT_EQ(failed->code(), step.code) << failed->message();
                if (step.op == Op::Activate && std::string(step.code) == kNotFound) {
                    EXPECT_EQ(failed->message(), "sequence " + kSequence.to_string() +
                                                     " has no audio replacement transaction " +
                                                     std::to_string(step.transaction));
                }
            }
            const CachedGraph& cached = bench.cached();
            EXPECT_EQ(stage_of(cached), step.stage);
            EXPECT_EQ(audio_of(cached), step.audio);
            EXPECT_EQ(cached.audio_state.committed_transaction, step.committed);
            // Audible new or moved audio starts at the target; rolled back
            // audio is at its frame before the move again.
            if (step.op == Op::Activate && step.code == nullptr) {
                EXPECT_GE(bench.cached().audio->position_frames(), 30u);
            }
            if (step.op == Op::Rollback && step.code == nullptr && cached.audio) {
                const auto position = bench.cached().audio->position_frames();
                EXPECT_GE(position, 10u);
                EXPECT_LT(position, 30u);
            }
        }
    }
}

// Stops under the caller's guard, each row on a graph whose audio was
// committed under transaction 4, some with transaction 6 staged on top.
TEST(ProgramAudio, StopGuardTable) {
    struct Case {
        const char* name;
        bool staged_six;
        std::optional<AudioStopGuard> guard;
        bool stopped;
    };
    const Case cases[] = {
        {"unguarded", false, std::nullopt, true},
        {"another transaction committed", false, AudioStopGuard{3, std::nullopt}, false},
        {"the committed transaction", false, AudioStopGuard{4, std::nullopt}, true},
        {"a newer replacement pending", true, AudioStopGuard{4, std::nullopt}, false},
        {"pending at the bound", true, AudioStopGuard{4, 6}, false},
        {"pending below the bound", true, AudioStopGuard{4, 7}, true},
        {"unguarded over a pending one", true, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioBench bench;
        bench.commit_playing(4, 0.4);
        if (c.staged_six) {
            ASSERT_TRUE(bench.audio->begin_replacement(bench.graphs, ref(), 6, 1.0, disk_parameters()));
        }
        const auto answer = bench.audio->stop_checked(bench.graphs, ref(), c.guard);
        ASSERT_TRUE(answer) << answer.error().message();
        EXPECT_EQ(*answer, c.stopped);
        const CachedGraph& cached = bench.cached();
        if (c.stopped) {
            EXPECT_FALSE(cached.audio);
            EXPECT_FALSE(cached.audio_state.pending);
            EXPECT_FALSE(cached.audio_state.committed_transaction);
        } else {
            EXPECT_EQ(audio_of(cached), Audio::Playing);
            EXPECT_EQ(cached.audio_state.committed_transaction, 4u);
            EXPECT_EQ(cached.audio_state.pending.has_value(), c.staged_six);
        }
    }
}

TEST(ProgramAudio, TailDrainsOnTheInjectedClock) {
    AudioBench bench;
    ProgramAudio& audio = *bench.audio;
    // Past the end: stopped at the last frame.
    ASSERT_EQ(audio.prepare(bench.graphs, ref(), 10.0, disk_parameters()), true);
    const auto drain = std::chrono::ceil<Clock::duration>(bench.cached().audio->tail_drain_duration());
    const auto read = [&] {
        auto status = audio.status(bench.graphs, ref());
        EXPECT_TRUE(status && *status);
        return **status;
    };
    auto status = read();
    EXPECT_TRUE(status.draining);
    EXPECT_FALSE(status.at_end);
    EXPECT_EQ(status.position_frame, kFrames - 1);
    EXPECT_DOUBLE_EQ(status.position_seconds, (kFrames - 1) / 25.0);
    bench.now += drain - std::chrono::milliseconds(1);
    EXPECT_TRUE(read().draining);
    bench.now += std::chrono::milliseconds(1);
    status = read();
    EXPECT_FALSE(status.draining);
    EXPECT_TRUE(status.at_end);
    EXPECT_EQ(status.position_frame, kFrames - 1);
    EXPECT_DOUBLE_EQ(status.position_seconds, kFrames / 25.0);
    // A pause restarts the timer.
    ASSERT_EQ(audio.pause(bench.graphs, ref()), true);
    EXPECT_TRUE(read().draining);
    // Before the last frame there is no tail.
    ASSERT_EQ(audio.prepare(bench.graphs, ref(), 1.0, disk_parameters()), true);
    bench.now += drain * 2;
    status = read();
    EXPECT_FALSE(status.draining || status.at_end);
    EXPECT_DOUBLE_EQ(status.position_seconds, 1.0);
}

// A playback whose operations fail as scripted.
struct ScriptedPlayback {
    std::uint32_t position = 12;
    bool stop_fails = false;
    std::vector<bool> resume_fails;  // per call
    bool restore_fails = false;
    std::vector<std::string> calls;

    std::uint32_t position_frames() const { return position; }
    std::expected<void, mlt::MltError> stop() {
        calls.push_back("stop");
        if (stop_fails) return std::unexpected(mlt::MltError::operation("producer_set_speed", -1));
        return {};
    }
    std::expected<void, mlt::MltError> resume_from_frame(std::uint32_t frame) {
        calls.push_back("resume " + std::to_string(frame));
        const std::size_t call = std::count_if(calls.begin(), calls.end(),
                                               [](const std::string& c) { return c.starts_with("resume"); });
        if (call <= resume_fails.size() && resume_fails[call - 1]) {
            return std::unexpected(mlt::MltError::invalid_timeline("resume " + std::to_string(frame) + " refused"));
        }
        position = frame;
        return {};
    }
    std::expected<void, mlt::MltError> restore_stopped_frame(std::uint32_t frame) {
        calls.push_back("restore " + std::to_string(frame));
        if (restore_fails) return std::unexpected(mlt::MltError::invalid_timeline("restore refused"));
        position = frame;
        return {};
    }
};

TEST(ProgramAudio, TransactionalSeekTable) {
    struct Case {
        const char* name;
        ScriptedPlayback playback;
        bool resume_on_rollback;
        const char* error;  // null: answers the frame before, 12
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {"moved", {12, false, {false}}, true, nullptr, {"stop", "resume 30"}},
        {"stop fails", {12, true, {}}, true, "MLT operation `producer_set_speed` failed with code -1", {"stop"}},
        {"back playing", {12, false, {true, false}}, true, "invalid timeline: resume 30 refused",
         {"stop", "resume 30", "resume 12"}},
        {"back stopped", {12, false, {true}}, false, "invalid timeline: resume 30 refused",
         {"stop", "resume 30", "restore 12"}},
        {"no way back playing", {12, false, {true, true}}, true,
         "audio replacement failed (invalid timeline: resume 30 refused); restoring the prior audio also failed "
         "(invalid timeline: resume 12 refused)",
         {"stop", "resume 30", "resume 12"}},
        {"no way back stopped", {12, false, {true}, true}, false,
         "audio replacement failed (invalid timeline: resume 30 refused); restoring the prior audio also failed "
         "(invalid timeline: restore refused)",
         {"stop", "resume 30", "restore 12"}},
    };
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        const auto moved = seek_audio_transactionally(c.playback, 30, c.resume_on_rollback);
        if (c.error == nullptr) {
            ASSERT_TRUE(moved) << moved.error().message();
            EXPECT_EQ(*moved, 12u);
            EXPECT_EQ(c.playback.position, 30u);
        } else {
            ASSERT_FALSE(moved);
            EXPECT_EQ(moved.error().message(), c.error);
            const bool both = std::string(c.error).starts_with("audio replacement failed");
            EXPECT_EQ(moved.error().is<session_error::AudioReplacementRollback>(), both);
            EXPECT_EQ(moved.error().is<session_error::Render>(), !both);
        }
        EXPECT_EQ(c.playback.calls, c.calls);
    }
}

request::AudioClockStall stall(std::uint64_t transaction, std::uint32_t frame, Clock::time_point seen_at,
                               std::uint64_t revision = 1) {
    return request::AudioClockStall{mlt::Position{frame, seen_at}, seen_at, ref(kSequence, revision), transaction};
}

TEST(ProgramAudio, ClockStallIsReportedOnceAndRecoveredOnce) {
    AudioBench bench;
    ProgramAudio& audio = *bench.audio;
    auto& graphs = bench.graphs;
    bench.commit_playing(2, 0.4);
    const auto seen = Clock::now();

    // Stale graphs, other transactions and paused audio are not reported.
    audio.observe_clock_stall(graphs, stall(2, 12, seen, 5));
    audio.observe_clock_stall(graphs, stall(1, 12, seen));
    ASSERT_EQ(audio.pause(graphs, ref()), true);
    audio.observe_clock_stall(graphs, stall(2, 12, seen));
    EXPECT_TRUE(bench.take_reports().empty());
    EXPECT_FALSE(audio.clock_stall_watch());

    ASSERT_EQ(audio.resume(graphs, ref(), 10), true);
    audio.observe_clock_stall(graphs, stall(2, 12, seen));
    EXPECT_EQ(bench.take_reports(), std::vector<std::string>{"stalled@12"});
    ASSERT_TRUE(audio.clock_stall_watch());
    EXPECT_EQ(audio.clock_stall_watch()->transaction_id, 2u);

    // The clock moves (a resume elsewhere): one recovery report, then none.
    ASSERT_EQ(audio.resume(graphs, ref(), 40), true);
    audio.check_clock_stall_watch(graphs);
    audio.check_clock_stall_watch(graphs);
    EXPECT_EQ(bench.take_reports(), std::vector<std::string>{"recovered"});
    EXPECT_FALSE(audio.clock_stall_watch());

    // Audio stopped under the watch ends it too.
    audio.observe_clock_stall(graphs, stall(2, 41, seen));
    ASSERT_TRUE(audio.clock_stall_watch());
    ASSERT_EQ(audio.stop_checked(graphs, ref(), AudioStopGuard{2, std::nullopt}), true);
    audio.check_clock_stall_watch(graphs);
    EXPECT_EQ(bench.take_reports(), (std::vector<std::string>{"stalled@41", "recovered"}));
}

// The observer as the session manager subscribes it: changes travel in the
// worker's own request queue.
WorkerOutputObserver forwarding_to(const RequestSender& requests) {
    return WorkerOutputObserver(OutputChangeForwarder{
        [requests](OutputChangeRequest change) { return requests.send(request::AudioOutputEvent{std::move(change)}); }});
}

// Two playbacks of one process must not both hold a device: MLT's SDL
// consumer initialises SDL's audio afresh on every start, which closes any
// other open device under its feet. The output is held instead, as it is
// while the coordinator recovers it.
TEST(ProgramAudio, OutputChangesReachEveryPlaybackThroughTheObserver) {
    AudioBench bench(std::make_shared<std::atomic<bool>>(true));
    ProgramAudio& audio = *bench.audio;
    auto& graphs = bench.graphs;
    add_graph(graphs, kOther);
    bench.commit_playing(2, 0.4);
    ASSERT_EQ(audio.prepare(graphs, ref(kOther), 2.4, disk_parameters()), true);
    ASSERT_EQ(audio.resume(graphs, ref(kOther), 45), true);
    audio.observe_clock_stall(graphs, stall(2, 11, Clock::now()));
    ASSERT_EQ(bench.take_reports(), std::vector<std::string>{"stalled@11"});

    // The coordinator's observer hands each change to the worker thread and
    // waits for its acknowledgement. The worker notes what it holds after
    // each change; the test reads that once the worker has ended.
    struct Seen {
        bool watching = false;
        bool suspended = false;
        std::uint32_t position = 0;
        std::uint32_t other_position = 0;
    };
    std::vector<Seen> seen;
    auto [sender, requests] = mlt::Channel<Request>::make();
    WorkerOutputObserver observer = forwarding_to(sender);
    std::thread worker([&, requests = std::move(requests)]() mutable {
        for (int served = 0; served < 2; ++served) {
            auto next = requests.receive();
            ASSERT_TRUE(std::holds_alternative<Request>(next));
            EXPECT_TRUE(audio.serve(graphs, std::get<Request>(next)));
            audio.check_clock_stall_watch(graphs);
            const auto& watch = audio.clock_stall_watch();
            seen.push_back(Seen{watch.has_value(), watch && watch->suspended,
                                bench.cached().audio->position_frames(), graphs.at(kOther).audio->position_frames()});
        }
    });
    // Suspended, the watch outlasts the moving clock; then the stalled
    // graph resumes where the coordinator says, the other one where it was
    // suspended, and the watch ends without a recovery report.
    ASSERT_TRUE(observer.apply(mlt::OutputChange::suspend()));
    ASSERT_TRUE(observer.apply(mlt::OutputChange::resume(mlt::Position{20, Clock::now()})));
    worker.join();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].watching && seen[0].suspended);
    EXPECT_FALSE(seen[1].watching);
    EXPECT_TRUE(bench.take_reports().empty());
    EXPECT_GE(seen[1].position, 20u);
    EXPECT_LT(seen[1].position, 40u);
    EXPECT_GE(seen[1].other_position, 45u);
    EXPECT_TRUE(bench.cached().audio->playing() && graphs.at(kOther).audio->playing());

    // A worker that is gone answers the coordinator with the channel's text.
    sender = RequestSender(mlt::Channel<Request>::make().first);
    WorkerOutputObserver orphan = forwarding_to(sender);
    EXPECT_EQ(orphan.apply(mlt::OutputChange::suspend()).error(), "sending on a closed channel");

    // Requests of other kinds are not the program audio's.
    Request status = request::Status{kSequence, mlt::Channel<std::optional<MltGraphStatus>>::make().first};
    EXPECT_FALSE(audio.serve(graphs, status));
}

}  // namespace
}  // namespace tavik::mlt_engine::session
