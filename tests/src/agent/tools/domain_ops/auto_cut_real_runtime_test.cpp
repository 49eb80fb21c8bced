// auto_cut_clip on the real runtime: sox tone bursts with silences on
// either side of the 400 ms limit, cut where the silences (less the
// padding) begin and end, the linked sound cut with the picture, and one
// undo taking the whole cut back.

#include "agent/tools/domain_ops/auto_cut.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/tools/execute.hpp"
#include "commands/sequence_undo/sequence_undo.hpp"
#include "src/commands/project/project_window_fixture.hpp"
#include "src/state/editor/edit_fixture.hpp"
#include "support/probed_media.hpp"
#include "support/shell_command.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "types/project.hpp"

namespace tavik::commands::agent_tools::domain_ops::auto_cut {
namespace {

namespace fs = std::filesystem;
using state::editor::clip_fixture::media;
using state::editor::clip_fixture::uid;

class AutoCutRealRuntime : public project::window_testing::ProjectWindowTest {
protected:
    void SetUp() override {
        open_window({&sequence_undo::register_commands});
        app_.managed().manage(std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime()));
        // 0.5 s silence, 1 s tone, 0.3 s silence (kept: under 400 ms), 1 s
        // tone, 0.5 s silence, 1 s tone, 0.5 s silence: 4.8 s.
        const std::pair<double, bool> layout[] = {{0.5, false}, {1.0, true}, {0.3, false}, {1.0, true},
                                                  {0.5, false}, {1.0, true}, {0.5, false}};
        std::ostringstream parts;
        int n = 0;
        for (const auto& [seconds, tone] : layout) {
            const fs::path part = root_ / ("part" + std::to_string(n++) + ".wav");
            const std::string make = "sox -n -r 48000 -c 1 " + test::shell_quote(part.string()) +
                                     (tone ? " synth " + std::to_string(seconds) + " sine 440 vol 0.5"
                                           : " trim 0 " + std::to_string(seconds));
            ASSERT_TRUE(test::shell_output(make)) << make;
            parts << ' ' << test::shell_quote(part.string());
        }
        const fs::path file = root_ / "bursts.wav";
        ASSERT_TRUE(test::shell_output("sox" + parts.str() + " -b 16 " + test::shell_quote(file.string())));
        auto item = test::probe_media_item(file);
        ASSERT_TRUE(item);
        item->id = uid(900);
        const types::Time length = types::Time::from_rational(48, 10);
        auto picture = media(10, 1, types::Time{}, length);
        auto sound = media(20, 2, types::Time{}, length);
        picture.is_linked = sound.is_linked = true;
        picture.linked_clip_id = sound.id;
        sound.linked_clip_id = picture.id;
        auto s = state::editor::clip_fixture::sequence(
            {state::editor::clip_fixture::track(1, types::TrackType::Video, {picture}),
             state::editor::clip_fixture::track(2, types::TrackType::Audio, {sound})});
        edit([&](types::ProjectState& p) {
            p.sequences = {s};
            p.active_sequence_id = s.id;
            p.media_items = {*item};
        });
    }
    double track_length(std::size_t track) {
        double total = 0;
        const types::ProjectState now = project();
        for (const auto& item : now.sequences[0].tracks[track].clips) {
            total += (item.timeline_out() - item.timeline_in()).to_seconds();
        }
        return total;
    }
};

TEST_F(AutoCutRealRuntime, CutsTheSilencesOfBothLinkedClipsInOneStep) {
    const auto cut = runtime::block_on(
        execute_tool("auto_cut_clip", R"({"clip_id":")" + uid(10).to_string() + R"("})", app_, state_, false));
    ASSERT_FALSE(cut.is_error) << cut.result;
    // Cuts at 0.44, 2.86, 3.24 and 4.36 s: the leading and trailing
    // silences lose their padding only on the side that touches sound.
    EXPECT_EQ(cut.result, R"({"cut_count":4,"ok":true,"status":"applied"})");
    const double removed = 0.44 + (3.24 - 2.86) + 0.44;
    EXPECT_NEAR(track_length(0), 4.8 - removed, 0.1);
    EXPECT_NEAR(track_length(1), track_length(0), 1e-6) << "the linked sound is cut with the picture";
    EXPECT_EQ(undo_entries(), 1u);
    ok("undo", nlohmann::json::object());
    EXPECT_NEAR(track_length(0), 4.8, 1e-6);
    EXPECT_NEAR(track_length(1), 4.8, 1e-6);
}

}  // namespace
}  // namespace tavik::commands::agent_tools::domain_ops::auto_cut
