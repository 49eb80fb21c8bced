// Scene changes on the real runtime: lavfi shots cut at known times, drawn
// through the real thumbnail worker, are found at the first sample after
// each cut, where ffmpeg's scdet also finds them; a single shot has none.

#include "media_embeddings/scene_changes.hpp"

#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mlt_engine/thumbnail_session.hpp"
#include "src/mlt_engine/media_worker_fixture.hpp"
#include "support/probed_media.hpp"
#include "support/shell_command.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"

namespace tavik::commands::scene_detect {
namespace {

namespace fs = std::filesystem;

// The times at which ffmpeg's scene detector reports a change in `file`.
std::vector<double> scdet_times(const fs::path& file) {
    const auto out = test::shell_output("ffmpeg -hide_banner -nostats -i " + test::shell_quote(file.string()) +
                                        " -vf scdet=threshold=10 -f null - 2>&1 | "
                                        "sed -n 's/.*lavfi.scd.time: *\\([0-9.]*\\).*/\\1/p'");
    EXPECT_TRUE(out);
    std::vector<double> times;
    std::istringstream lines(out.value_or(""));
    double t = 0;
    while (lines >> t) times.push_back(t);
    return times;
}

class SceneChangesRealRuntime : public ::testing::Test {
protected:
    void SetUp() override {
        mlt_engine::MediaWorkerOptions options;
        options.indexes = indexes_.get();
        options.background_priority = false;
        // Nothing plays here; the worker never has to give way.
        options.give_way = [] { return false; };
        auto started = mlt_engine::start_thumbnail_session(mlt::test::real_runtime(), diagnostics_, std::move(options));
        ASSERT_TRUE(started) << started.error().message();
        sessions_ = std::make_shared<mlt_engine::session::MltThumbnailSessionManager>(std::move(*started));
    }
    void TearDown() override {
        sessions_.reset();
        indexes_->wait_for_background();
    }
    types::MediaItem media(const std::string& name, const std::string& arguments) {
        auto item = test::probe_media_item(mlt::test::make_media(name, arguments));
        EXPECT_TRUE(item) << name;
        return item.value_or(types::MediaItem{});
    }
    Result<std::vector<double>> detect(const types::MediaItem& item, double in, double out) {
        return runtime::block_on(detect_scene_changes(sessions_->client(), item, in, out));
    }

    mlt_engine::MltDiagnostics diagnostics_;
    std::unique_ptr<mlt_engine::ProbeScheduler> indexes_ = mlt_engine::testing::private_indexes();
    std::shared_ptr<mlt_engine::session::MltThumbnailSessionManager> sessions_;
};

TEST_F(SceneChangesRealRuntime, ShotsCutAtKnownTimesAreFoundWhereScdetFindsThem) {
    // Three shots of 31, 30 and 39 frames at 25 fps: cuts at 1.24 s and 2.44 s,
    // between the samples at 10 a second.
    const auto shots = media("scene_shots.mp4",
                             "-f lavfi -i color=c=0xc02020:s=320x180:r=25:d=1.24 "
                             "-f lavfi -i testsrc=s=320x180:r=25:d=1.2 "
                             "-f lavfi -i color=c=0x204080:s=320x180:r=25:d=1.56 "
                             "-filter_complex concat=n=3:v=1:a=0 -pix_fmt yuv420p -c:v libx264 -g 25");
    const std::vector<double> cuts{1.24, 2.44};
    const auto oracle = scdet_times(shots.file_path);
    ASSERT_EQ(oracle.size(), cuts.size());
    for (std::size_t i = 0; i < cuts.size(); ++i) EXPECT_NEAR(oracle[i], cuts[i], 0.001);

    const auto changes = detect(shots, 0, shots.media_info.duration);
    ASSERT_TRUE(changes) << changes.error().to_json().dump();
    ASSERT_EQ(changes->size(), cuts.size());
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        // The first sample at or after the cut, a tenth of a second at most.
        EXPECT_GE((*changes)[i], oracle[i] - 1e-6) << i;
        EXPECT_LT((*changes)[i], oracle[i] + 0.1) << i;
    }

    // A range that starts after the first cut sees only the second.
    const auto later = detect(shots, 1.5, 3.0);
    ASSERT_TRUE(later);
    ASSERT_EQ(later->size(), 1u);
    EXPECT_NEAR(later->front(), 2.5, 1e-9);
}

TEST_F(SceneChangesRealRuntime, OneSteadyShotHasNoChange) {
    const auto steady = media("scene_steady.mp4",
                              "-f lavfi -i color=c=0x808040:s=320x180:r=30:d=2 -pix_fmt yuv420p -c:v libx264");
    EXPECT_TRUE(scdet_times(steady.file_path).empty());
    const auto changes = detect(steady, 0, 2);
    ASSERT_TRUE(changes) << changes.error().to_json().dump();
    EXPECT_TRUE(changes->empty());
}

}  // namespace
}  // namespace tavik::commands::scene_detect
