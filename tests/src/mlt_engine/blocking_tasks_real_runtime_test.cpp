// The observed MLT export on the real runtime: what it writes, and what the
// diagnostics record of it.

#include <filesystem>

#include <gtest/gtest.h>

#include "mlt_engine/blocking_tasks.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "tests/tavik-mlt/timeline/contract_fixture.hpp"
#include "tests/tavik-mlt/timeline/graph_harness.hpp"

namespace tavik::mlt_engine::blocking_tasks {
namespace {

namespace fs = std::filesystem;
namespace tl = mlt::timeline;

// Ten frames of the pattern clip at 320x180.
tl::TimelineSpec pattern_spec() {
    tl::TimelineSpec spec;
    spec.profile = tl::testing::hd_profile();
    spec.profile.width = 320;
    spec.profile.height = 180;
    tl::TrackSpec track;
    tl::ClipSpec clip = tl::testing::media_clip(0, 10, tl::testing::pattern_clip().string());
    clip.transform = tl::testing::identity_transform(320, 180);
    track.clips.push_back(clip);
    spec.tracks.push_back(track);
    return spec;
}

const MltSessionDiagnostic& proxy_session(const MltDiagnosticsSnapshot& snapshot) {
    EXPECT_EQ(snapshot.sessions.size(), 1u);
    EXPECT_EQ(snapshot.sessions.at(0).kind, MltSessionKind::Proxy);
    return snapshot.sessions.at(0);
}

TEST(ObservedExportOnTheRealRuntime, ExportsTheCompiledContractAsAProxySession) {
    const MltDiagnostics diagnostics;
    const fs::path output = mlt::test::media_dir() / "observed reference fit.mp4";
    const auto exported = observed_export(mlt::test::real_runtime(), diagnostics, ObservedExport::ReferenceFit,
                                          pattern_spec(), output, tl::ExportOptions{});
    ASSERT_TRUE(exported) << exported.error().message();
    EXPECT_EQ(mlt::test::ffprobe(output, "-count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                                         "-of default=nw=1"),
              "nb_read_frames=10");
    const auto snapshot = diagnostics.snapshot();
    const auto& proxy = proxy_session(snapshot);
    EXPECT_EQ(proxy.completed, 1u);
    EXPECT_EQ(proxy.errors, 0u);
    EXPECT_EQ(proxy.active_sessions, 0u) << "the session ends with the task";
    EXPECT_EQ(proxy.last_operation, std::optional<std::string>("referenceFit"));
}

TEST(ObservedExportOnTheRealRuntime, ACompileFailureEndsTheTaskBeforeAnyExport) {
    const MltDiagnostics diagnostics;
    const fs::path output = mlt::test::media_dir() / "observed never.mp4";
    tl::TimelineSpec broken = pattern_spec();
    broken.profile.frame_rate_den = 0;
    const auto exported = observed_export(mlt::test::real_runtime(), diagnostics, ObservedExport::WatchProxy, broken,
                                          output, tl::ExportOptions{});
    ASSERT_FALSE(exported);
    EXPECT_FALSE(fs::exists(output));
    const auto snapshot = diagnostics.snapshot();
    EXPECT_EQ(proxy_session(snapshot).errors, 1u);
    ASSERT_EQ(snapshot.recent_errors.size(), 1u);
    EXPECT_EQ(snapshot.recent_errors[0].operation, "watchProxy");
    EXPECT_EQ(snapshot.recent_errors[0].message, exported.error().message());
    EXPECT_EQ(snapshot.recent_errors[0].code, "invalidTimeline");
}

TEST(ObservedExportOnTheRealRuntime, AnExportFailureIsRecordedWithItsCode) {
    const MltDiagnostics diagnostics;
    tl::ExportOptions quick;
    quick.timeout = std::chrono::nanoseconds(1);
    const auto exported =
        observed_export(mlt::test::real_runtime(), diagnostics, ObservedExport::DescribeProxy, pattern_spec(),
                        mlt::test::media_dir() / "observed timed out.mp4", quick);
    ASSERT_FALSE(exported);
    EXPECT_TRUE(exported.error().is<mlt::mlt_error_kind::ExportTimeout>()) << exported.error().message();
    const auto snapshot = diagnostics.snapshot();
    ASSERT_EQ(snapshot.recent_errors.size(), 1u);
    EXPECT_EQ(snapshot.recent_errors[0].code, "exportTimeout");
    EXPECT_EQ(proxy_session(snapshot).active_sessions, 0u);
}

}  // namespace
}  // namespace tavik::mlt_engine::blocking_tasks
