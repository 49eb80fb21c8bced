// Several edit commands as one unit: a refusal part-way takes back what the
// earlier commands changed and leaves no undo entry; a unit that closes
// normally is one undo step.

#include "agent/tools/edit_unit.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/sequence_undo/sequence_undo.hpp"
#include "src/commands/project/project_window_fixture.hpp"
#include "src/state/editor/edit_fixture.hpp"
#include "types/project.hpp"

namespace tavik::commands::agent_tools::edit_unit {
namespace {

using state::editor::clip_fixture::sec;
using state::editor::clip_fixture::uid;

class EditUnitCalls : public project::window_testing::ProjectWindowTest {
protected:
    void SetUp() override {
        using state::editor::clip_fixture::media;
        using state::editor::clip_fixture::track;
        open_window({&sequence_undo::register_commands});
        auto sequence = state::editor::clip_fixture::sequence(
            {track(1, types::TrackType::Video, {media(10, 1, sec(0), sec(2)), media(11, 1, sec(4), sec(6))})});
        edit([&](types::ProjectState& p) {
            p.sequences = {sequence};
            p.active_sequence_id = sequence.id;
        });
    }
    executor::BuildStep move_to(int clip, std::int64_t at) {
        return [clip, at](const types::Sequence&) -> Result<edit::EditCommand> {
            return edit::EditCommand{edit::MoveClip{uid(clip), uid(1), sec(at)}};
        };
    }
    // Runs the steps in one unit; fails it at the first refusal.
    Result<void> run(std::vector<executor::BuildStep> steps) {
        return runtime::block_on([&]() -> runtime::Task<Result<void>> {
            std::string label = "Unit";
            auto opening = EditUnit::open(state_, std::move(label));
            EditUnit unit = co_await std::move(opening);
            for (auto& step : steps) {
                auto applying = unit.apply(std::move(step), app_, false);
                Result<tools::Applied> applied = co_await std::move(applying);
                if (!applied) {
                    auto failing = unit.fail(&app_, std::move(applied.error()));
                    TavikError failure = co_await std::move(failing);
                    co_return std::unexpected(std::move(failure));
                }
            }
            co_await unit.close();
            co_return Result<void>{};
        }());
    }
};

TEST_F(EditUnitCalls, ARefusalPartWayTakesTheEarlierStepsBack) {
    const auto before = project().sequences[0].tracks;
    executor::BuildStep refuse = [](const types::Sequence&) -> Result<edit::EditCommand> {
        return std::unexpected(TavikError{error_kind::AgentToolRejected{"no"}});
    };
    const auto failed = run({move_to(11, 8), move_to(10, 10), std::move(refuse)});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "Agent tool rejected: no");
    EXPECT_EQ(project().sequences[0].tracks, before);
    EXPECT_EQ(undo_entries(), 0u);

    ASSERT_TRUE(run({move_to(11, 8), move_to(10, 10)}));
    EXPECT_EQ(undo_entries(), 1u);
    ok("undo", nlohmann::json::object());
    EXPECT_EQ(project().sequences[0].tracks, before);
}

}  // namespace
}  // namespace tavik::commands::agent_tools::edit_unit
