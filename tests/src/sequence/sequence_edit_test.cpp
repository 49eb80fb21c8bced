// Generated command streams through the whole transaction: `edit_sequence`
// records each edit (groups as one entry), then `undo`, `redo` and
// `undo_to_index` walk the history. Undoing everything gives the start,
// redoing everything the end with the same ids (generated ones included), a
// jump equals that many steps, and a refused edit leaves project, history
// and journal as they were.

#include <random>

#include "sequence/sequence_edit.hpp"
#include "sequence/undo/apply.hpp"
#include "commands/sequence_undo/sequence_undo.hpp"
#include "previz_scene/scene_write_hook.hpp"
#include "src/commands/sequence/sequence_fixture.hpp"
#include "src/commands/sequence_undo/undo_fixture.hpp"

namespace tavik::commands::sequence {
namespace {

namespace ce = edit;
using Json = nlohmann::json;
using state::editor::clip_fixture::uid;
using types::Time;
using types::TrackType;

Json command_json(const ce::EditCommand& command) { return *ce::write_edit_command(command); }

// Kinds that create ids (AddClip without one, SplitClip, AddTrack) beside
// kinds that move, rename and remove, over whatever the sequence holds now.
ce::EditCommand random_edit(std::mt19937& rng, const types::Sequence& s) {
    if (rng() % 6 == 0) {
        const auto at = Time::from_rational(static_cast<std::int64_t>(rng() % 40), 2);
        const int track = 1 + static_cast<int>(rng() % 2);
        return ce::AddClip{uid(track), uid(900), at, Time{}, state::editor::clip_fixture::sec(2),
                           InsertMode::Overwrite, std::nullopt};
    }
    return sequence_undo::testing::random_command(rng, s);
}

class TransactionStreams : public testing::SequenceCommandFixture, public ::testing::WithParamInterface<unsigned> {
protected:
    void SetUp() override {
        SequenceCommandFixture::SetUp();
        ASSERT_TRUE(sequence_undo::register_commands(dispatcher_));
        set_project([](types::ProjectState& p) { p = sequence_undo::testing::small_project(); });
    }

    Json history() { return ok("get_undo_history", Json::object()); }

    // `entries` history entries through edit_sequence; the project text at
    // the start and after each entry. Some entries are groups of edits.
    std::vector<std::string> stream(std::size_t entries, unsigned seed) {
        std::mt19937 rng(seed);
        std::vector<std::string> states{project_text()};
        std::size_t refusals = 0;
        while (states.size() <= entries) {
            const bool group = rng() % 4 == 0;
            if (group) ok("edit_sequence", {{"command", command_json(ce::BeginGroup{"Batch"})}});
            const int edits = group ? 1 + static_cast<int>(rng() % 3) : 1;
            bool changed = false;
            for (int i = 0; i < edits; ++i) {
                const std::string before = project_text();
                const Json history_before = history();
                const std::size_t journal_before = journal().size();
                const ce::EditCommand command = random_edit(rng, project().sequences.front());
                const std::string answer = call("edit_sequence", {{"command", command_json(command)}});
                if (answer.starts_with("json:")) {
                    changed = true;
                    continue;
                }
                // A refusal changes nothing at all.
                ++refusals;
                EXPECT_EQ(project_text(), before) << answer;
                EXPECT_EQ(history(), history_before) << answer;
                EXPECT_EQ(journal().size(), journal_before) << answer;
            }
            if (group) ok("edit_sequence", {{"command", command_json(ce::EndGroup{})}});
            // A group whose edits were all refused records no entry.
            if (changed) states.push_back(project_text());
            EXPECT_EQ(history()["current"].get<std::size_t>(), states.size() - 1);
        }
        EXPECT_GT(refusals, 0u) << "the stream should try some edits the editor refuses";
        return states;
    }
};

TEST_P(TransactionStreams, UndoAllRedoAllAndJumps) {
    const unsigned seed = GetParam();
    const std::vector<std::string> states = stream(15, seed);
    const std::size_t n = states.size() - 1;
    for (std::size_t i = n; i > 0; --i) {
        ASSERT_TRUE(ok("undo", Json::object())["success"].get<bool>());
        ASSERT_EQ(Json::parse(project_text()), Json::parse(states[i - 1])) << "undo to " << i - 1;
    }
    EXPECT_EQ(call("undo", Json::object()), rejected("Nothing to undo"));
    for (std::size_t i = 1; i <= n; ++i) {
        ok("redo", Json::object());
        // Text equality: the same ids, generated ones included.
        ASSERT_EQ(project_text(), states[i]) << "redo to " << i;
    }
    EXPECT_EQ(call("redo", Json::object()), rejected("Nothing to redo"));
    for (const std::size_t k : {std::size_t{0}, n / 2, n, std::size_t{3}}) {
        ok("undo_to_index", {{"targetIndex", k}});
        EXPECT_EQ(project_text(), states[k]) << "jump to " << k;
        EXPECT_EQ(history()["current"].get<std::size_t>(), k);
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, TransactionStreams, ::testing::Values(11u, 12u, 13u));

// What a replay's outcome marks: the files it names and nothing above them
// unless the sequence list or the bins changed; and which rewritten files
// reach the scene editor.
TEST(MarkDirtyAfterApply, MarksWhatTheOutcomeNames) {
    const auto app = state::app::testing::make_main_state();
    std::vector<std::string> scene_folders;
    previz_scene::set_scene_write_hook([&](std::string_view folder) { scene_folders.emplace_back(folder); });
    sequence_undo::ApplyOutcome outcome;
    outcome.changed_sequences = {uid(1), uid(2)};
    outcome.media_changed = true;
    outcome.text_files = {"/p/shots/scene.json", "/p/shots/scene.json.bak", "/p/shots/my-scene.json"};
    runtime::block_on(mark_dirty_after_apply(*app, outcome));
    previz_scene::set_scene_write_hook(nullptr);
    const auto marks = runtime::block_on(app->project.dirty->marks());
    EXPECT_EQ(marks.sequences, (std::set<utils::Uuid>{uid(1), uid(2)}));
    EXPECT_TRUE(marks.media_index);
    EXPECT_FALSE(marks.meta);
    EXPECT_FALSE(marks.project_header);
    EXPECT_EQ(scene_folders, std::vector<std::string>{"/p/shots"});
}

}  // namespace
}  // namespace tavik::commands::sequence
