// The program graph worker on live MLT graphs of a clip ffmpeg made at test
// time. Most cases drive the worker through its own request queue, so that
// what waits behind a held request is exactly what the test put there; the
// worker is held by a prime whose still-wanted check blocks until released.

#include "mlt_engine/session/graph_worker.hpp"

#include <atomic>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "mlt_engine/session/session_manager.hpp"
#include "support/one_clip_sequence.hpp"
#include "support/probed_media.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "types/clip/item.hpp"
#include "types/sequence.hpp"
#include "types/track.hpp"

namespace tavik::mlt_engine::session {
namespace {

namespace tl = mlt::timeline;

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 180;
const utils::Uuid kMedia = *utils::Uuid::parse("00000000-0000-4000-8000-0000000000a1");
const utils::Uuid kOneClipSequence = *utils::Uuid::parse("00000000-0000-4000-8000-0000000000b1");

const types::MediaItem& clip_media() {
    static const types::MediaItem item = [] {
        const auto file = mlt::test::make_media(
            "graph worker clip.mp4",
            "-f lavfi -i testsrc=size=320x180:rate=25:duration=4 -c:v libx264 -g 1 -crf 18 -pix_fmt yuv420p");
        auto probed = test::probe_media_item(file);
        EXPECT_TRUE(probed) << file;
        types::MediaItem out = probed.value_or(types::MediaItem{});
        out.id = kMedia;
        return out;
    }();
    return item;
}

// One video track with the clip over [start, start + 2 s).
types::Sequence sequence(std::int64_t start = 0, double fps = 25) {
    return test::one_clip_sequence({.media = kMedia,
                                    .width = kWidth,
                                    .height = kHeight,
                                    .fps = fps,
                                    .start = start,
                                    .length = 2,
                                    .sequence = kOneClipSequence});
}

// Program audio whose pending replacement the test decides.
class StubAudio final : public GraphAudio {
public:
    explicit StubAudio(std::shared_ptr<std::atomic<bool>> pending) : pending_(std::move(pending)) {}
    bool serve(CachedGraphs&, Request&) override { return false; }
    bool replacement_pending(const CachedGraph&) const override { return pending_->load(); }
    void after_request(CachedGraphs&) override {}
    std::size_t playing(const CachedGraphs&) const override { return 0; }

private:
    std::shared_ptr<std::atomic<bool>> pending_;
};

// The answer on a reply channel; a dropped request ends the test program,
// as nothing sensible can follow it.
template <typename Receiver>
auto take(Receiver& answer) {
    auto got = answer.receive();
    using T = std::variant_alternative_t<0, decltype(got)>;
    if (!std::holds_alternative<T>(got)) {
        ADD_FAILURE() << "the worker dropped the request";
        std::abort();
    }
    return std::move(std::get<T>(got));
}

// A held request: the worker waits in it until `release`.
struct Hold {
    std::shared_ptr<std::promise<void>> entered = std::make_shared<std::promise<void>>();
    std::promise<void> released;
    std::future<void> in_service = entered->get_future();
    std::shared_future<void> gate = released.get_future().share();
    std::optional<mlt::Channel<SessionResult<void>>::Receiver> answer;

    void wait_in_service() { in_service.wait(); }
    void release() { released.set_value(); }
};

// A graph worker on a thread of the test's own, fed through its queue.
class DirectWorker {
public:
    explicit DirectWorker(MltSessionKind kind = MltSessionKind::ProgramPreview) {
        auto [sender, receiver] = mlt::Channel<Request>::make();
        sender_.emplace(std::move(sender));
        WorkerContext context{std::move(receiver), mlt::test::real_runtime(), generation_, diagnostics_, kind,
                              std::nullopt};
        thread_ = std::thread([context = std::move(context), pending = pending_]() mutable {
            GraphWorker worker(std::move(context), std::make_unique<StubAudio>(pending));
            worker.run();
        });
    }
    ~DirectWorker() {
        sender_->send(request::Shutdown{});
        thread_.join();
    }

    template <typename T, typename Make>
    typename mlt::Channel<SessionResult<T>>::Receiver send(Make make) {
        auto [reply, answer] = mlt::Channel<SessionResult<T>>::make();
        EXPECT_TRUE(sender_->send(make(std::move(reply))));
        return std::move(answer);
    }

    mlt::Channel<SessionResult<MltGraphStatus>>::Receiver send_compile(std::uint64_t revision,
                                                                     types::Sequence s = sequence(),
                                                                     MltCompileOptions options = {},
                                                                     CancelFlag cancel = nullptr) {
        auto request = std::make_unique<MltSessionCompileRequest>();
        request->sequence = std::move(s);
        request->media_items = {clip_media()};
        request->revision = revision;
        request->options = options;
        request->cancel = std::move(cancel);
        request->generation = generation_->load();
        return send<MltGraphStatus>([&](auto reply) { return request::Compile{std::move(request), std::move(reply)}; });
    }
    SessionResult<MltGraphStatus> compile(std::uint64_t revision, types::Sequence s = sequence(),
                                          MltCompileOptions options = {}, CancelFlag cancel = nullptr) {
        auto answer = send_compile(revision, std::move(s), options, std::move(cancel));
        return take(answer);
    }

    std::optional<MltGraphStatus> status() {
        auto [reply, answer] = mlt::Channel<std::optional<MltGraphStatus>>::make();
        sender_->send(request::Status{kOneClipSequence, std::move(reply)});
        return take(answer);
    }

    // Queues a prime whose first still-wanted check blocks until released,
    // then answers not wanted.
    void hold(Hold& hold) {
        auto gate = hold.gate;
        auto entered = hold.entered;
        hold.answer = send<void>([&](auto reply) {
            return request::PrimeFrame{GraphRef{kOneClipSequence, 1, GraphOptions::any()},
                                       0,
                                       0,
                                       0,
                                       FrameSize{kWidth, kHeight},
                                       [gate, entered] {
                                           entered->set_value();
                                           gate.wait();
                                           return false;
                                       },
                                       std::move(reply)};
        });
    }

    mlt::Channel<SessionResult<FrameAtSeconds>>::Receiver at_seconds(
        std::uint64_t revision, double seconds, CancelFlag cancel, std::optional<std::uint32_t> skip = std::nullopt,
        std::optional<preview::GpuPresentTarget> present = std::nullopt) {
        return send<FrameAtSeconds>([&](auto reply) {
            return request::RenderAtSeconds{
                SecondsRequest{kOneClipSequence, revision, skip, FrameSize{kWidth / 2, kHeight / 2}, GraphOptions::any(),
                               std::move(cancel), seconds, std::move(present)},
                std::move(reply)};
        });
    }

    mlt::Channel<SessionResult<preview::RenderedFrame>>::Receiver render(std::uint64_t revision, std::uint32_t frame,
                                                                       GraphOptions options = GraphOptions::any(),
                                                                       CancelFlag cancel = nullptr,
                                                                       FrameTarget target = CpuTarget{}) {
        return send<preview::RenderedFrame>([&](auto reply) {
            return request::RenderFrame{GraphRef{kOneClipSequence, revision, options}, frame, std::move(target),
                                        std::move(cancel), std::nullopt, std::move(reply)};
        });
    }

    // What the manager's invalidate-all does, in two steps: the generation
    // is raised before the request is queued.
    void raise_generation() { generation_->fetch_add(1); }
    mlt::Channel<Acknowledged>::Receiver send_invalidate_all() {
        auto [reply, answer] = mlt::Channel<Acknowledged>::make();
        sender_->send(request::InvalidateAll{std::move(reply)});
        return std::move(answer);
    }

    std::shared_ptr<std::atomic<bool>> pending_replacement() const { return pending_; }
    const MltDiagnostics& diagnostics() const { return diagnostics_; }

private:
    MltDiagnostics diagnostics_;
    std::shared_ptr<std::atomic<std::uint64_t>> generation_ = std::make_shared<std::atomic<std::uint64_t>>(1);
    std::shared_ptr<std::atomic<bool>> pending_ = std::make_shared<std::atomic<bool>>(false);
    std::optional<RequestSender> sender_;
    std::thread thread_;
};

MltSessionDiagnostic kind_of(const MltDiagnostics& diagnostics, MltSessionKind kind) {
    for (const auto& session : diagnostics.snapshot().sessions) {
        if (session.kind == kind) return session;
    }
    return {};
}

bool is_cancelled(const MltSessionError& error) { return error.is<session_error::Cancelled>(); }

TEST(GraphWorker, ACompileOfTheCachedRevisionAndOptionsReusesTheGraph) {
    DirectWorker worker;
    const auto first = worker.compile(1);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_FALSE(first->reused);
    EXPECT_EQ(first->frame_count, 50u);
    EXPECT_EQ(first->revision, 1u);

    const auto again = worker.compile(1);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_TRUE(again->reused);
    EXPECT_EQ(again->graph_id, first->graph_id);
    const auto status = worker.status();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->reused);
    EXPECT_EQ(status->graph_id, first->graph_id);
    EXPECT_EQ(kind_of(worker.diagnostics(), MltSessionKind::ProgramPreview).active_sessions, 1u);

    // Other options are another graph: compiled afresh.
    MltCompileOptions other;
    other.effects = !other.effects;
    const auto rebuilt = worker.compile(1, sequence(), other);
    ASSERT_TRUE(rebuilt) << rebuilt.error().message();
    EXPECT_FALSE(rebuilt->reused);
    EXPECT_NE(rebuilt->graph_id, first->graph_id);
}

TEST(GraphWorker, NewerRevisionsRetargetAndOlderOnesRecompile) {
    DirectWorker worker;
    const auto fifth = worker.compile(5);
    ASSERT_TRUE(fifth) << fifth.error().message();

    // The same contract at a newer revision: the graph only advances.
    const auto sixth = worker.compile(6);
    ASSERT_TRUE(sixth) << sixth.error().message();
    EXPECT_FALSE(sixth->reused);
    EXPECT_EQ(sixth->graph_id, fifth->graph_id);
    EXPECT_EQ(sixth->revision, 6u);
    EXPECT_EQ(sixth->physical_revision, 5u);

    // The clip moved: a new identity, at the new revision.
    const auto moved = worker.compile(7, sequence(1));
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_NE(moved->graph_id, fifth->graph_id);
    EXPECT_EQ(moved->revision, 7u);

    const auto older = worker.compile(3);
    ASSERT_TRUE(older) << older.error().message();
    EXPECT_FALSE(older->reused);
    EXPECT_NE(older->graph_id, moved->graph_id);
    EXPECT_EQ(older->revision, 3u);
    EXPECT_EQ(older->physical_revision, 3u);
    EXPECT_EQ(worker.status()->graph_id, older->graph_id);
}

TEST(GraphWorker, ACompilePreparedBeforeInvalidateAllIsCancelled) {
    DirectWorker worker;
    ASSERT_TRUE(worker.compile(1));
    Hold hold;
    worker.hold(hold);
    hold.wait_in_service();
    auto before = worker.send_compile(2);
    worker.raise_generation();
    auto invalidated = worker.send_invalidate_all();
    hold.release();
    const auto stale = take(before);
    take(invalidated);
    ASSERT_FALSE(stale);
    EXPECT_TRUE(is_cancelled(stale.error())) << stale.error().message();
    EXPECT_FALSE(worker.status()) << "the invalidation dropped the graph and nothing replaced it";

    const auto after = worker.compile(2);
    ASSERT_TRUE(after) << after.error().message();
    EXPECT_FALSE(after->reused);
}

// The source lease lookup runs inside an MLT compile, after the worker's
// first epoch check and before its second: a test hooks it to act while
// the graph compiles. Only the clip's own path fires the hook, once.
std::mutex g_during_compile_lock;
std::function<void()> g_during_compile;

void during_next_compile(std::function<void()> act) {
    static const bool installed = [] {
        mlt::timeline::install_source_lease_provider([](std::string_view path) -> mlt::timeline::SourceLease {
            std::function<void()> hook;
            {
                const std::lock_guard lock(g_during_compile_lock);
                if (!path.ends_with("graph worker clip.mp4")) return nullptr;
                hook = std::exchange(g_during_compile, nullptr);
            }
            if (hook) hook();
            return nullptr;
        });
        return true;
    }();
    (void)installed;
    const std::lock_guard lock(g_during_compile_lock);
    g_during_compile = std::move(act);
}

// Superseded while it compiled, by an invalidation or by its caller: the
// new graph is dropped and the one cached before stays as it was.
TEST(GraphWorker, ACompileSupersededWhileItCompilesLeavesTheCachedGraph) {
    struct Case {
        const char* name;
        bool by_epoch;
    };
    for (const Case& c : {Case{"epoch raised", true}, Case{"cancel flag raised", false}}) {
        SCOPED_TRACE(c.name);
        DirectWorker worker;
        const auto first = worker.compile(1);
        ASSERT_TRUE(first) << first.error().message();

        auto cancel = std::make_shared<std::atomic<bool>>(false);
        bool fired = false;
        during_next_compile([&] {
            fired = true;
            if (c.by_epoch) {
                worker.raise_generation();
            } else {
                cancel->store(true);
            }
        });
        // Other options cannot be retargeted: a full MLT compile.
        MltCompileOptions other;
        other.effects = !other.effects;
        const auto superseded = worker.compile(2, sequence(), other, cancel);
        during_next_compile(nullptr);
        ASSERT_TRUE(fired) << "the hook never ran inside the compile";
        ASSERT_FALSE(superseded);
        EXPECT_TRUE(is_cancelled(superseded.error())) << superseded.error().message();

        const auto status = worker.status();
        ASSERT_TRUE(status);
        EXPECT_EQ(status->graph_id, first->graph_id);
        EXPECT_EQ(status->revision, 1u);
        EXPECT_EQ(status->options, first->options);
        EXPECT_EQ(kind_of(worker.diagnostics(), MltSessionKind::ProgramPreview).active_sessions, 1u);
        auto kept = worker.render(1, 3);
        const auto frame = take(kept);
        ASSERT_TRUE(frame) << frame.error().message();
        EXPECT_EQ(std::get<tl::BgraFrame>(*frame).frame, 3u);
    }
}

TEST(GraphWorker, OfQueuedInteractiveRendersOnlyTheNewestIsRendered) {
    DirectWorker worker;
    ASSERT_TRUE(worker.compile(1));
    Hold hold;
    worker.hold(hold);
    hold.wait_in_service();
    std::vector<mlt::Channel<SessionResult<FrameAtSeconds>>::Receiver> answers;
    for (const double seconds : {0.2, 0.4, 0.6}) {
        answers.push_back(worker.at_seconds(1, seconds, std::make_shared<std::atomic<bool>>(false)));
    }
    // A render without a flag is not interactive: never superseded.
    auto plain = worker.at_seconds(1, 0.8, nullptr);
    hold.release();

    for (std::size_t i = 0; i < 2; ++i) {
        const auto dropped = take(answers[i]);
        ASSERT_FALSE(dropped) << i;
        EXPECT_TRUE(is_cancelled(dropped.error())) << i;
    }
    const auto newest = take(answers[2]);
    ASSERT_TRUE(newest) << newest.error().message();
    EXPECT_EQ(newest->index, 15u);
    ASSERT_TRUE(newest->frame);
    EXPECT_EQ(std::get<tl::BgraFrame>(*newest->frame).width, kWidth / 2);
    const auto last = take(plain);
    ASSERT_TRUE(last) << last.error().message();
    EXPECT_EQ(last->index, 20u);
}

TEST(GraphWorker, FrameRequestsCheckTheGraphAndHonourFlags) {
    DirectWorker worker;
    {
        auto none = worker.render(1, 0);
        const auto missing = take(none);
        ASSERT_FALSE(missing);
        EXPECT_TRUE(missing.error().is<session_error::GraphNotFound>());
    }
    ASSERT_TRUE(worker.compile(2));
    {
        auto stale = worker.render(1, 0);
        const auto answer = take(stale);
        ASSERT_FALSE(answer);
        const auto* error = answer.error().as<session_error::StaleGraph>();
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->requested, 1u);
        EXPECT_EQ(error->compiled, 2u);
    }
    {
        MltCompileOptions other;
        other.effects = !other.effects;
        auto answer = worker.render(2, 0, other);
        const auto got = take(answer);
        ASSERT_FALSE(got);
        EXPECT_TRUE(got.error().is<session_error::StaleGraphOptions>());
    }
    {
        auto raised = std::make_shared<std::atomic<bool>>(true);
        auto answer = worker.render(2, 3, GraphOptions::any(), raised);
        const auto got = take(answer);
        ASSERT_FALSE(got);
        EXPECT_TRUE(is_cancelled(got.error()));
    }
    {
        auto answer = worker.render(2, 7);
        const auto got = take(answer);
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(std::get<tl::BgraFrame>(*got).frame, 7u);
        EXPECT_EQ(std::get<tl::BgraFrame>(*got).width, kWidth);
    }
    {
        // The time still maps to the caller's frame: nothing is rendered.
        auto answer = worker.at_seconds(2, 7.0 / 25, nullptr, 7);
        const auto got = take(answer);
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(got->index, 7u);
        EXPECT_FALSE(got->frame);
    }
    {
        auto answer = worker.at_seconds(2, -1.0, nullptr);
        const auto got = take(answer);
        ASSERT_FALSE(got);
        EXPECT_NE(got.error().message().find("preview time must be finite and non-negative"), std::string::npos);
    }
    {
        // Past the end renders the last frame.
        auto answer = worker.at_seconds(2, 60.0, nullptr);
        const auto got = take(answer);
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(got->index, 49u);
    }
}

TEST(GraphWorker, APrimeInsideItsWindowRendersNothing) {
    DirectWorker worker;
    ASSERT_TRUE(worker.compile(1));
    // Rendering frame 10 sets the position; a prime whose window holds it
    // asks no more than its first still-wanted check.
    auto tenth = worker.render(1, 10);
    ASSERT_TRUE(take(tenth));
    const auto prime = [&](std::uint32_t frame, std::uint32_t first, std::uint32_t last) {
        auto checks = std::make_shared<std::atomic<int>>(0);
        auto answer = worker.send<void>([&](auto reply) {
            return request::PrimeFrame{GraphRef{kOneClipSequence, 1, GraphOptions::any()},
                                       frame,
                                       first,
                                       last,
                                       FrameSize{kWidth, kHeight},
                                       [checks] {
                                           ++*checks;
                                           return true;
                                       },
                                       std::move(reply)};
        });
        const auto got = take(answer);
        EXPECT_TRUE(got) << got.error().message();
        return checks->load();
    };
    EXPECT_EQ(prime(12, 8, 10), 1);
    EXPECT_GT(prime(12, 11, 14), 1) << "outside the window the prime renders and polls its check";
    EXPECT_EQ(prime(30, 12, 12), 1) << "the render moved the position to 12";
    // A render at seconds forgets the position, even one it skips.
    auto skipped = worker.at_seconds(1, 12.0 / 25, nullptr, 12);
    const auto skip = take(skipped);
    ASSERT_TRUE(skip);
    EXPECT_FALSE(skip->frame);
    EXPECT_GT(prime(12, 12, 12), 1);
}

TEST(GraphWorker, ACompileUnderAPendingAudioReplacementIsRefused) {
    DirectWorker worker;
    const auto first = worker.compile(1);
    ASSERT_TRUE(first);
    worker.pending_replacement()->store(true);
    const auto refused = worker.compile(2, sequence(1));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is<session_error::AudioReplacementPending>()) << refused.error().message();
    const auto same = worker.compile(1);
    ASSERT_TRUE(same) << same.error().message();
    EXPECT_TRUE(same->reused);
    EXPECT_EQ(same->graph_id, first->graph_id);
}

TEST(GraphWorker, AFailedContractBuildLeavesNoGraph) {
    DirectWorker worker;
    ASSERT_TRUE(worker.compile(1));
    const auto failed = worker.compile(2, sequence(0, 0.0));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is<session_error::Compile>()) << failed.error().message();
    EXPECT_EQ(failed.error().code(), "compileFailed");
    auto answer = worker.render(1, 0);
    const auto got = take(answer);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is<session_error::GraphNotFound>());
    EXPECT_EQ(kind_of(worker.diagnostics(), MltSessionKind::ProgramPreview).active_sessions, 0u);
}

TEST(GraphWorker, PlaybackStageStatisticsPrintEvery120Renders) {
    FrameTraceSwitches switches;
    switches.stage_diagnostics = true;
    set_frame_trace_switches_for_testing(switches);
    {
        DirectWorker worker(MltSessionKind::FrameBypass);
        ASSERT_TRUE(worker.compile(1));
        testing::internal::CaptureStderr();
        for (std::uint32_t i = 0; i < 121; ++i) {
            auto answer = worker.render(1, i % 50);
            ASSERT_TRUE(take(answer));
        }
        const std::string printed = testing::internal::GetCapturedStderr();
        const auto at = printed.find("playback_stage worker kind=FrameBypass count=120 mean_ms=");
        ASSERT_NE(at, std::string::npos) << printed;
        EXPECT_EQ(printed.find("playback_stage worker", at + 1), std::string::npos) << "one line per 120";
        EXPECT_NE(printed.find(" max_ms=", at), std::string::npos);
    }
    set_frame_trace_switches_for_testing(std::nullopt);
}

TEST(GraphWorker, APlaybackLaneFinishesTheImageBeforeHonouringACancel) {
    // A flag already up renders nothing; one raised during the render
    // drops the finished frame.
    const auto cancelled = finish_image_before_cancelling(
        std::make_shared<std::atomic<bool>>(true), []() -> std::expected<int, MltSessionError> {
            ADD_FAILURE() << "rendered although the flag was up";
            return 1;
        });
    EXPECT_FALSE(cancelled);
    auto flag = std::make_shared<std::atomic<bool>>(false);
    bool rendered = false;
    const auto late = finish_image_before_cancelling(flag, [&]() -> std::expected<int, MltSessionError> {
        rendered = true;
        flag->store(true);
        return 1;
    });
    EXPECT_TRUE(rendered);
    ASSERT_FALSE(late);
    EXPECT_TRUE(is_cancelled(late.error()));
}

// A present target's surface receives the finished picture inside the
// render; raising the flag there is a cancel in the middle of it. A
// prefetch lane finishes the picture and then answers Cancelled, for frame
// indexes and for times alike; without a cancel the same request succeeds.
TEST(GraphWorker, APrefetchRenderCancelledMidRenderFinishesThePictureAndAnswersCancelled) {
    DirectWorker worker(MltSessionKind::PlaybackPrefetch);
    ASSERT_TRUE(worker.compile(1));
    struct Presented {
        std::vector<std::uint32_t> frames;
        std::vector<std::uint32_t> widths;
    };
    const auto target = [](Presented& seen, const CancelFlag& raise_on_present) {
        auto surface = std::make_shared<const preview::GpuPresentTarget::Surface>(
            [&seen, raise_on_present](const tl::BgraFrame& frame) {
                seen.frames.push_back(frame.frame);
                seen.widths.push_back(frame.width);
                EXPECT_GE(frame.bytes.size(), std::size_t{frame.width} * frame.height * 4);
                if (raise_on_present) raise_on_present->store(true);
            });
        return preview::GpuPresentTarget{std::move(surface), kWidth / 4, kHeight / 4};
    };

    for (const bool cancel_mid_render : {true, false}) {
        SCOPED_TRACE(cancel_mid_render ? "cancelled mid-render" : "not cancelled");
        auto flag = std::make_shared<std::atomic<bool>>(false);
        Presented by_index;
        auto indexed = worker.render(1, 9, GraphOptions::any(), flag,
                                     target(by_index, cancel_mid_render ? flag : nullptr));
        const auto indexed_answer = take(indexed);
        EXPECT_EQ(by_index.frames, std::vector<std::uint32_t>{9}) << "the picture was finished";
        EXPECT_EQ(by_index.widths, std::vector<std::uint32_t>{kWidth / 4});

        auto seconds_flag = std::make_shared<std::atomic<bool>>(false);
        Presented by_time;
        auto timed = worker.at_seconds(1, 0.48, seconds_flag, std::nullopt,
                                       target(by_time, cancel_mid_render ? seconds_flag : nullptr));
        const auto timed_answer = take(timed);
        EXPECT_EQ(by_time.frames, std::vector<std::uint32_t>{12});

        if (cancel_mid_render) {
            ASSERT_FALSE(indexed_answer);
            EXPECT_TRUE(is_cancelled(indexed_answer.error())) << indexed_answer.error().message();
            ASSERT_FALSE(timed_answer);
            EXPECT_TRUE(is_cancelled(timed_answer.error())) << timed_answer.error().message();
        } else {
            ASSERT_TRUE(indexed_answer) << indexed_answer.error().message();
            EXPECT_TRUE(std::holds_alternative<preview::GpuResidentFrame>(*indexed_answer));
            ASSERT_TRUE(timed_answer) << timed_answer.error().message();
            EXPECT_EQ(timed_answer->index, 12u);
        }
    }
}

TEST(GraphWorker, AGraphDumpPlaysInMeltWithTheSameFrameCount) {
    test::ScratchDir scratch("graph-worker-dump");
    ASSERT_FALSE(scratch.path().empty());
    {
        // A folder that does not exist only costs a warning.
        test::ScopedEnv dump("TAVIK_MLT_DUMP_DIR", (scratch.path() / "missing").string());
        DirectWorker worker;
        ASSERT_TRUE(worker.compile(1));
    }
    test::ScopedEnv dump("TAVIK_MLT_DUMP_DIR", scratch.path().string());
    DirectWorker worker(MltSessionKind::MotionProxy);
    const auto compiled = worker.compile(4);
    ASSERT_TRUE(compiled) << compiled.error().message();
    const auto file = scratch.path() / ("MotionProxy-" + kOneClipSequence.to_string() + "-4.mlt");
    ASSERT_TRUE(std::filesystem::exists(file));

    const auto out = scratch.path() / "frames.rgba";
    const std::string command =
        std::string(TAVIK_PEER_ENV) + "MLT_REPOSITORY=" + test::shell_quote(TAVIK_MLT_REPOSITORY) +
        " MLT_DATA=" + test::shell_quote(TAVIK_MLT_DATA) + " FREI0R_PATH=/nonexistent melt -quiet " +
        test::shell_quote(file.string()) + " -consumer " + test::shell_quote("avformat:" + out.string()) +
        " f=rawvideo vcodec=rawvideo pix_fmt=rgba an=1 real_time=0 2>&1";
    const auto ran = test::shell_output(command);
    ASSERT_TRUE(ran.has_value()) << command;
    const auto bytes = std::filesystem::file_size(out);
    const std::uintmax_t frame_bytes = std::uintmax_t{kWidth} * kHeight * 4;
    EXPECT_EQ(bytes % frame_bytes, 0u) << *ran;
    EXPECT_EQ(bytes / frame_bytes, compiled->frame_count) << *ran;
}

TEST(GraphWorker, DroppingAManagerWaitsForTheRequestInService) {
    auto manager = MltSessionManager::start_without_audio(
        MltDiagnostics{}, MltSessionKind::ProgramPreview, [](WorkerContext context) {
            context.runtime = mlt::test::real_runtime();
            GraphWorker worker(std::move(context), make_graph_audio(std::nullopt, std::nullopt));
            worker.run();
        });
    ASSERT_TRUE(manager);
    auto owner = std::make_unique<MltSessionManager>(std::move(*manager));
    MltSessionCompileRequest request;
    request.sequence = sequence();
    request.media_items = {clip_media()};
    request.revision = 1;
    request.generation = owner->generation();
    ASSERT_TRUE(owner->compile_request(std::move(request)));

    std::promise<void> entered;
    std::promise<void> released;
    auto gate = released.get_future().share();
    auto served = std::async(std::launch::async, [&] {
        return owner->prime_frame_with_options(kOneClipSequence, 1, 5, 0, 0, FrameSize{kWidth, kHeight},
                                               GraphOptions::any(), [&, gate, first = true]() mutable {
                                                   if (first) {
                                                       first = false;
                                                       entered.set_value();
                                                       gate.wait();
                                                   }
                                                   return true;
                                               });
    });
    entered.get_future().wait();
    auto dropped = std::async(std::launch::async, [&] { owner.reset(); });
    released.set_value();
    dropped.get();
    const auto answer = served.get();
    EXPECT_TRUE(answer) << answer.error().message();

    // Audio requests are refused while program audio is not wired in.
    EXPECT_EQ(program_audio_unavailable().code(), "audioOutputCoordinatorFailed");
}

}  // namespace
}  // namespace tavik::mlt_engine::session
