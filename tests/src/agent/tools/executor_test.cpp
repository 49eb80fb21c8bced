// The agent's edit path: one command through the sequence transaction, its
// outcome text, the page's event, and the refusals that leave no trace.

#include "agent/tools/executor.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/sequence_undo/sequence_undo.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/editor/speed_source.hpp"
#include "state/project_sessions.hpp"
#include "types/project.hpp"

namespace tavik::commands::agent_tools::executor {
namespace {

namespace ce = edit;

utils::Uuid uid(int n) { return *utils::Uuid::parse("00000000-0000-4000-8000-" + std::to_string(100000000000 + n)); }

class AgentEditPath : public ::testing::Test {
protected:
    void SetUp() override {
        types::Sequence sequence;
        sequence.id = uid(1);
        sequence.fps = 25;
        types::Track v1;
        v1.id = uid(2);
        v1.name = "V1";
        sequence.tracks = {v1};
        types::MediaItem media;
        media.id = uid(3);
        media.file_name = "a.mp4";
        runtime::block_on([&]() -> runtime::Task<void> {
            auto project = co_await state_->project.project.write();
            project->sequences = {sequence};
            project->active_sequence_id = sequence.id;
            project->media_items = {media};
        }());
    }

    ce::EditCommand add(double at) {
        ce::AddClip add;
        add.track_id = uid(2);
        add.media_ref = uid(3);
        add.timeline_in = state::editor::round_to_ticks(at);
        add.source_in = state::editor::round_to_ticks(0);
        add.source_out = state::editor::round_to_ticks(2);
        add.insert_mode = sequence::InsertMode::Overwrite;
        return add;
    }
    std::pair<std::size_t, std::uint64_t> entries_and_revision() {
        return runtime::block_on([&]() -> runtime::Task<std::pair<std::size_t, std::uint64_t>> {
            auto stack = co_await state_->project.undo.lock();
            auto project = co_await state_->project.project.read();
            co_return std::pair{stack->size(), project->sequences[0].version};
        }());
    }

    std::shared_ptr<state::app::AppState> state_ = state::app::testing::make_main_state();
    ipc::testing::FakeApp app_;
};

TEST_F(AgentEditPath, AppliesOneCommandAndTellsThePage) {
    const auto first = runtime::block_on(apply_command(add(0), app_, state_, false));
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_EQ(*first, R"({"clip_count":1,"ok":true})");
    BuildStep second_add = [&](const types::Sequence&) -> Result<ce::EditCommand> { return add(5); };
    const auto second = runtime::block_on(apply_command_detailed(second_add, app_, state_, false));
    ASSERT_TRUE(second) << second.error().to_string();
    EXPECT_EQ(second->clip_count, 2u);
    ASSERT_TRUE(second->added_clip_id);
    EXPECT_EQ(entries_and_revision(), (std::pair<std::size_t, std::uint64_t>{2, 2}));

    const auto emitted = app_.emitted();
    ASSERT_EQ(emitted.size(), 2u);
    for (const auto& e : emitted) {
        EXPECT_EQ(e.event, "sequence-updated");
        EXPECT_TRUE(e.payload.contains("sequence") != e.payload.contains("sequenceDelta")) << e.payload;
    }
}

TEST_F(AgentEditPath, RefusalsLeaveNoHistoryAndNoRevision) {
    // A live removal is refused before any lock is taken: it fails even
    // while another edit holds the history.
    const auto refused_live = runtime::block_on([&]() -> runtime::Task<Result<std::string>> {
        auto held = co_await state_->project.undo.lock();
        ce::EditCommand removal = ce::RemoveClips{{uid(9)}, false};
        co_return co_await apply_command(std::move(removal), app_, state_, false);
    }());
    ASSERT_FALSE(refused_live);
    EXPECT_EQ(refused_live.error().to_string(), "Agent tool rejected: " + std::string(kUnstagedRemoval));

    // The editor's refusal, worded for the model.
    const auto missing = runtime::block_on(apply_command(ce::RemoveClips{{uid(9)}, false}, app_, state_, true));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().to_string().starts_with("Agent tool rejected: timeline edit failed: Edit rejected: "))
        << missing.error().to_string();

    // A build step's own error passes unchanged.
    BuildStep failing = [](const types::Sequence&) -> Result<ce::EditCommand> {
        return std::unexpected(TavikError::internal("no command"));
    };
    const auto built = runtime::block_on(apply_command_detailed(failing, app_, state_, true));
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().to_string(), "Internal error: no command");

    EXPECT_EQ(entries_and_revision(), (std::pair<std::size_t, std::uint64_t>{0, 0}));
    EXPECT_TRUE(app_.emitted().empty());
}

TEST_F(AgentEditPath, AStagedRemovalAppliesAndUndoesAsOneStep) {
    std::vector<utils::Uuid> ids;
    for (double at : {0.0, 5.0}) {
        BuildStep adding = [&, at](const types::Sequence&) -> Result<ce::EditCommand> { return add(at); };
        const auto added = runtime::block_on(apply_command_detailed(adding, app_, state_, false));
        ASSERT_TRUE(added && added->added_clip_id);
        ids.push_back(*added->added_clip_id);
    }
    const auto removed = runtime::block_on(apply_command(ce::RemoveClips{ids, false}, app_, state_, true));
    ASSERT_TRUE(removed) << removed.error().to_string();
    EXPECT_EQ(*removed, R"({"clip_count":0,"ok":true})");
    EXPECT_EQ(entries_and_revision(), (std::pair<std::size_t, std::uint64_t>{3, 3}));

    auto session = std::make_shared<state::ProjectSession>(state_);
    const auto undone = runtime::block_on(sequence_undo::undo(session));
    ASSERT_TRUE(undone) << undone.error().to_string();
    const auto clips = runtime::block_on([&]() -> runtime::Task<std::vector<utils::Uuid>> {
        auto project = co_await state_->project.project.read();
        std::vector<utils::Uuid> out;
        for (const auto& clip : project->sequences[0].tracks[0].clips) out.push_back(clip.id());
        co_return out;
    }());
    EXPECT_EQ(clips, ids);
}

TEST_F(AgentEditPath, AnEditWithoutATrackDeltaSendsTheWholeSequence) {
    const auto added = runtime::block_on(apply_command(ce::AddTrack{types::TrackType::Audio, std::nullopt, uid(7)},
                                                       app_, state_, false));
    ASSERT_TRUE(added) << added.error().to_string();
    EXPECT_EQ(*added, R"({"clip_count":0,"ok":true})");
    const auto emitted = app_.emitted();
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].event, "sequence-updated");
    ASSERT_TRUE(emitted[0].payload.contains("sequence")) << emitted[0].payload;
    EXPECT_FALSE(emitted[0].payload.contains("sequenceDelta"));
    EXPECT_EQ(emitted[0].payload.at("sequence").at("tracks").size(), 2u);
    EXPECT_EQ(emitted[0].payload.at("sequenceRevision"), 1);
}

}  // namespace
}  // namespace tavik::commands::agent_tools::executor
