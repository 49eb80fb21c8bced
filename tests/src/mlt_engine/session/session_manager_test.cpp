#include "mlt_engine/session/session_manager.hpp"

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "utils/named_thread.hpp"
#include "src/mlt_engine/session/sequence_id.hpp"
#include "support/scripted_worker.hpp"

namespace tavik::mlt_engine::session {
namespace {

using namespace std::chrono_literals;
using test::ScriptedWorker;
using test::ScriptedWorkerScript;

MltSessionManager start(const ScriptedWorker& worker, const MltDiagnostics& diagnostics,
                        MltSessionKind kind = MltSessionKind::ProgramPreview) {
    auto manager = MltSessionManager::start_without_audio(diagnostics, kind, worker.entry());
    EXPECT_TRUE(manager.has_value());
    return std::move(*manager);
}

MltSessionCompileRequest compile_for(const MltSessionManager& manager, std::uint64_t revision) {
    MltSessionCompileRequest request;
    request.sequence.id = kSequence;
    request.revision = revision;
    request.generation = manager.generation();
    return request;
}

MltSessionDiagnostic kind_of(const MltDiagnosticsSnapshot& snapshot, MltSessionKind kind) {
    for (const auto& session : snapshot.sessions) {
        if (session.kind == kind) return session;
    }
    ADD_FAILURE() << "kind not in the snapshot";
    return {};
}

// Runs `call` on another thread; fails the test instead of hanging when it
// blocks.
template <typename F>
auto within_a_second(F call) {
    auto done = std::async(std::launch::async, std::move(call));
    EXPECT_EQ(done.wait_for(1s), std::future_status::ready) << "the call blocked";
    return done.get();
}

TEST(MltSessionManager, EveryCallerGetsItsOwnReply) {
    ScriptedWorker worker;
    MltDiagnostics diagnostics;
    auto manager = start(worker, diagnostics);
    std::vector<std::thread> callers;
    std::atomic<int> mismatches = 0;
    for (std::uint32_t t = 0; t < 8; ++t) {
        callers.emplace_back([&, t] {
            for (std::uint32_t i = 0; i < 40; ++i) {
                const std::uint32_t frame = t * 1000 + i;
                auto rendered = manager.render_frame_with_options(kSequence, 1, frame, MltCompileOptions{});
                if (!rendered || rendered->frame != frame) ++mismatches;
            }
        });
    }
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(mismatches, 0);
    const auto preview = kind_of(diagnostics.snapshot(), MltSessionKind::ProgramPreview);
    // startWorker plus 320 frames, all recorded, none still in flight.
    EXPECT_EQ(preview.requests, 321u);
    EXPECT_EQ(preview.completed, 321u);
    EXPECT_EQ(preview.in_flight, 0u);
    EXPECT_EQ(preview.frame_timing.count, 320u);
    EXPECT_EQ(preview.workers, 1u);
}

TEST(MltSessionManager, TheWorkerThreadCarriesTheSharedNameCutToFifteenBytes) {
    ScriptedWorker worker;
    MltDiagnostics diagnostics;
    {
        auto manager = start(worker, diagnostics);
        ASSERT_TRUE(manager.status(kSequence));
    }
    EXPECT_EQ(worker.thread_name(), "tavik-mlt-graph");
    EXPECT_EQ(kernel_thread_name("tavik-mlt-thumbnails"), "tavik-mlt-thumb");
    EXPECT_EQ(kernel_thread_name("tavik-mlt-source"), "tavik-mlt-sourc");
    // A cut never splits a character.
    EXPECT_EQ(kernel_thread_name("tavik-mlt-grap\xc3\xa4hs"), "tavik-mlt-grap");
}

TEST(MltSessionManager, AGoneWorkerAnswersWorkerStoppedWithoutBlocking) {
    ScriptedWorker worker;
    MltDiagnostics diagnostics;
    auto manager = start(worker, diagnostics);
    worker.die_at_next_request();
    // The request the worker dies on is dropped unanswered.
    const auto first = manager.render_frame_with_options(kSequence, 1, 0, MltCompileOptions{});
    ASSERT_FALSE(first);
    EXPECT_TRUE(first.error().is<session_error::WorkerStopped>());
    worker.wait_until_ended();

    const auto stopped = [](const auto& result) {
        return !result && result.error().template is<session_error::WorkerStopped>();
    };
    EXPECT_TRUE(within_a_second([&] { return stopped(manager.compile_request(compile_for(manager, 2))); }));
    EXPECT_TRUE(within_a_second([&] { return stopped(manager.status(kSequence)); }));
    EXPECT_TRUE(within_a_second([&] { return stopped(manager.invalidate(kSequence)); }));
    EXPECT_TRUE(within_a_second([&] { return stopped(manager.invalidate_all()); }));
    EXPECT_TRUE(within_a_second([&] {
        return stopped(manager.audio_status_with_options_within(kSequence, 1, MltCompileOptions{}, 5s));
    }));
    EXPECT_TRUE(within_a_second([&] {
        return stopped(manager.prime_frame_with_options(kSequence, 1, 0, 0, 10, FrameSize{4, 4}, MltCompileOptions{},
                                                        [] { return true; }));
    }));

    const auto snapshot = diagnostics.snapshot();
    const auto preview = kind_of(snapshot, MltSessionKind::ProgramPreview);
    EXPECT_EQ(preview.workers, 0u);
    EXPECT_EQ(snapshot.health, MltHealth::failed);
    ASSERT_FALSE(snapshot.recent_errors.empty());
    EXPECT_EQ(snapshot.recent_errors.back().code, "workerStopped");
    EXPECT_EQ(snapshot.recent_errors.back().message, "the MLT graph worker stopped unexpectedly");
    EXPECT_TRUE(snapshot.recent_errors.back().fatal);
    EXPECT_FALSE(snapshot.recent_errors.back().retryable);
}

TEST(MltSessionManager, InvalidateReturnsBeforeTheWorkerGetsToIt) {
    ScriptedWorker worker;
    MltDiagnostics diagnostics;
    auto manager = start(worker, diagnostics);
    worker.hold();
    // The worker takes the status request and waits at the hold.
    auto status = std::async(std::launch::async, [&] { return manager.status(kSequence); });
    worker.wait_until_held();
    EXPECT_TRUE(within_a_second([&] { return manager.invalidate(kSequence).has_value(); }));
    EXPECT_TRUE(worker.invalidated().empty());
    worker.release();
    ASSERT_TRUE(status.get());
    EXPECT_TRUE(manager.status(kSequence));  // the invalidate was served before this
    EXPECT_EQ(worker.invalidated(), std::vector{kSequence});
}

TEST(MltSessionManager, AudioStatusPastItsLimitIsBusyAndTheLateAnswerIsDiscarded) {
    ScriptedWorker worker;
    MltDiagnostics diagnostics;
    auto manager = start(worker, diagnostics);
    worker.hold();
    const auto status = manager.audio_status_with_options_within(kSequence, 1, MltCompileOptions{}, 50ms);
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().is<session_error::Busy>());
    EXPECT_EQ(status.error().message(), "MLT session worker busy");
    worker.release();
    // The worker answers into a channel nobody reads; the next query gets
    // its own answer.
    const auto next = manager.audio_status_with_options_within(kSequence, 1, MltCompileOptions{}, 5s);
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->has_value());

    const auto snapshot = diagnostics.snapshot();
    ASSERT_EQ(snapshot.recent_errors.size(), 1u);
    EXPECT_EQ(snapshot.recent_errors[0].code, "busy");
    EXPECT_EQ(snapshot.recent_errors[0].operation, "audioStatus");
    EXPECT_TRUE(snapshot.recent_errors[0].retryable);
    EXPECT_EQ(snapshot.health, MltHealth::healthy);
}

TEST(MltSessionManager, InvalidateAllRaisesTheGenerationBeforeItIsQueued) {
    ScriptedWorker worker;
    MltDiagnostics diagnostics;
    auto manager = start(worker, diagnostics);
    EXPECT_EQ(manager.generation(), 1u);

    // A compile prepared before the invalidation waits behind a held worker.
    worker.hold();
    auto before = compile_for(manager, 3);
    auto status = std::async(std::launch::async, [&] { return manager.status(kSequence); });
    worker.wait_until_held();
    auto stale = std::async(std::launch::async, [&] { return manager.compile_request(std::move(before)); });
    auto invalidated = std::async(std::launch::async, [&] { return manager.invalidate_all(); });
    while (manager.generation() == 1) std::this_thread::yield();
    worker.release();
    ASSERT_TRUE(invalidated.get());
    ASSERT_TRUE(status.get());
    const auto compiled = stale.get();
    ASSERT_FALSE(compiled);
    EXPECT_TRUE(compiled.error().is<session_error::Cancelled>());
    EXPECT_EQ(worker.generations_at_invalidate_all(), std::vector<std::uint64_t>{2});
    // A compile prepared after it carries the new generation.
    EXPECT_TRUE(manager.compile_request(compile_for(manager, 4)));

    const auto preview = kind_of(diagnostics.snapshot(), MltSessionKind::ProgramPreview);
    EXPECT_EQ(preview.cancelled, 1u);
    EXPECT_EQ(preview.errors, 0u);
}

// How each answer of the worker is recorded.
struct OutcomeCase {
    const char* name;
    std::function<MltSessionError()> answer;
    MltOperationOutcome::Kind outcome;
    const char* code;
    bool retryable;
};

TEST(MltSessionManager, OutcomesAreRecordedAsTheSessionErrorTableSays) {
    namespace k = mlt::mlt_error_kind;
    const std::vector<OutcomeCase> cases = {
        {"cancelled", [] { return MltSessionError::cancelled(); }, MltOperationOutcome::Kind::Cancelled, "", false},
        {"export cancelled", [] { return MltSessionError(mlt::MltError(k::ExportCancelled{})); },
         MltOperationOutcome::Kind::Cancelled, "", false},
        {"audio analysis cancelled", [] { return MltSessionError(mlt::MltError(k::AudioAnalysisCancelled{})); },
         MltOperationOutcome::Kind::Cancelled, "", false},
        {"render aborted", [] { return MltSessionError(mlt::MltError(k::RenderAborted{})); },
         MltOperationOutcome::Kind::Error, "renderAborted", true},
        {"graph not found", [] { return MltSessionError(session_error::GraphNotFound{kSequence}); },
         MltOperationOutcome::Kind::Error, "graphNotFound", true},
        {"stale graph", [] { return MltSessionError(session_error::StaleGraph{kSequence, 5, 4}); },
         MltOperationOutcome::Kind::Error, "staleGraph", true},
        {"operation failed", [] { return MltSessionError(mlt::MltError::operation("mlt_frame_get_image", 1)); },
         MltOperationOutcome::Kind::Error, "operationFailed", false},
        {"source unavailable", [] { return MltSessionError(mlt::MltError::service_creation("producer", "loader", "a.mov")); },
         MltOperationOutcome::Kind::Error, "sourceUnavailable", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedWorkerScript script;
        script.render = [&c](const request::RenderFrame&) -> SessionResult<preview::RenderedFrame> {
            return std::unexpected(c.answer());
        };
        ScriptedWorker worker(script);
        MltDiagnostics diagnostics;
        {
            auto manager = start(worker, diagnostics);
            const auto rendered = manager.render_frame_with_options(kSequence, 1, 7, MltCompileOptions{});
            ASSERT_FALSE(rendered);
            EXPECT_EQ(rendered.error().message(), c.answer().message());
        }
        const auto snapshot = diagnostics.snapshot();
        const auto preview = kind_of(snapshot, MltSessionKind::ProgramPreview);
        if (c.outcome == MltOperationOutcome::Kind::Cancelled) {
            EXPECT_EQ(preview.cancelled, 1u);
            EXPECT_TRUE(snapshot.recent_errors.empty());
        } else {
            ASSERT_EQ(snapshot.recent_errors.size(), 1u);
            const auto& error = snapshot.recent_errors[0];
            EXPECT_EQ(error.code, c.code);
            EXPECT_EQ(error.retryable, c.retryable);
            EXPECT_FALSE(error.fatal);
            EXPECT_EQ(error.operation, "renderFrame");
            EXPECT_EQ(error.message, c.answer().message());
        }
    }
}

TEST(MltSessionManager, AGpuFrameForACpuRequestFails) {
    ScriptedWorkerScript script;
    script.render = [](const request::RenderFrame& r) -> SessionResult<preview::RenderedFrame> {
        return preview::RenderedFrame(preview::GpuResidentFrame{r.frame, 4, 4});
    };
    ScriptedWorker worker(script);
    MltDiagnostics diagnostics;
    auto manager = start(worker, diagnostics);
    const auto rendered = manager.render_preview_frame_with_options_cancellable(
        kSequence, 1, 3, 64, 36, MltCompileOptions{}, std::make_shared<std::atomic<bool>>(false));
    ASSERT_FALSE(rendered);
    EXPECT_NE(rendered.error().message().find("GPU-resident frame for a CPU render request"), std::string::npos);
    // The GPU form of the same request is answered as it came.
    const auto gpu = manager.render_frame_request(kSequence, 1, 3, MltCompileOptions{},
                                                  preview::GpuPresentTarget{nullptr, 4, 4}, nullptr,
                                                  "renderPreviewFrame");
    ASSERT_TRUE(gpu);
    EXPECT_TRUE(std::holds_alternative<preview::GpuResidentFrame>(*gpu));
}

TEST(MltSessionManager, RequestsCarryWhatTheCallerAsked) {
    ScriptedWorkerScript script;
    std::optional<FrameSize> size;
    bool had_cancel = false;
    script.render = [&](const request::RenderFrame& r) -> SessionResult<preview::RenderedFrame> {
        size = std::get<CpuTarget>(r.target).size;
        had_cancel = r.cancel != nullptr;
        mlt::timeline::BgraFrame frame;
        frame.frame = r.frame;
        return preview::RenderedFrame(std::move(frame));
    };
    ScriptedWorker worker(script);
    MltDiagnostics diagnostics;
    auto manager = start(worker, diagnostics);
    ASSERT_TRUE(manager.render_frame_with_options(kSequence, 1, 3, MltCompileOptions{}));
    EXPECT_FALSE(size);
    EXPECT_FALSE(had_cancel);
    ASSERT_TRUE(manager.render_preview_frame_with_options_cancellable(kSequence, 1, 3, 64, 36, MltCompileOptions{},
                                                                      std::make_shared<std::atomic<bool>>(false)));
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 64u);
    EXPECT_EQ(size->height, 36u);
    EXPECT_TRUE(had_cancel);
    // The worker saw the requests in the order they were made.
    EXPECT_EQ(worker.served(), (std::vector<std::string>{"renderFrame", "renderFrame"}));
}

}  // namespace
}  // namespace tavik::mlt_engine::session
