// The render sessions as start-up makes them: started on the real runtime,
// reporting to the first state's diagnostics, and managed by type where a
// project close's release tasks find them.

#include "app/app_render_sessions.hpp"

#include <gtest/gtest.h>

#include "mlt_engine/blocking_tasks.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"

namespace tavik::app_render_sessions {
namespace {

std::uint32_t workers_of(const mlt_engine::MltDiagnosticsSnapshot& snapshot, mlt_engine::MltSessionKind kind) {
    for (const auto& session : snapshot.sessions) {
        if (session.kind == kind) return session.workers;
    }
    return 0;
}

TEST(RenderSessionsAtStartUp, TheGraphSessionsStartAndAreManagedByType) {
    using mlt_engine::MltSessionKind;
    mlt_engine::MltDiagnostics diagnostics;
    {
        const auto sessions = start_render_sessions(mlt::test::real_runtime(), diagnostics, render_workers());
        ASSERT_TRUE(sessions.program);
        ASSERT_TRUE(sessions.frames);

        state::ManagedState managed;
        manage_render_sessions(managed, sessions);
        EXPECT_EQ(managed.get<mlt_engine::session::MltSessionManager>(), sessions.program);
        EXPECT_EQ(managed.get<mlt_engine::session::MltFrameSessionManager>(), sessions.frames);
        // A project close drops every graph through these.
        EXPECT_TRUE(mlt_engine::blocking_tasks::release_program_graphs(managed));
        EXPECT_TRUE(mlt_engine::blocking_tasks::release_frame_session_graphs(managed));

        // Every worker has answered by now, so each has reported its start.
        const auto snapshot = diagnostics.snapshot();
        EXPECT_EQ(workers_of(snapshot, MltSessionKind::ProgramPreview), 1u);
        EXPECT_EQ(workers_of(snapshot, MltSessionKind::FrameEffects), 1u);
        EXPECT_EQ(workers_of(snapshot, MltSessionKind::FrameBypass), 1u);
        EXPECT_EQ(workers_of(snapshot, MltSessionKind::MotionProxy), 1u);
        EXPECT_EQ(workers_of(snapshot, MltSessionKind::PlaybackPrefetch), 2u);
    }
    // Every worker has been joined with its session.
    const auto after = diagnostics.snapshot();
    EXPECT_EQ(workers_of(after, MltSessionKind::ProgramPreview), 0u);
    EXPECT_EQ(workers_of(after, MltSessionKind::PlaybackPrefetch), 0u);
}

}  // namespace
}  // namespace tavik::app_render_sessions
