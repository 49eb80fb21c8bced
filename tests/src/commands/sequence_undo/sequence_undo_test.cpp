// `undo`, `redo`, `undo_to_index` and `get_undo_history` through the
// dispatcher, on a real window state: generated edit streams walked back and
// forth, jumps, groups, refusals that change nothing, failures after a
// replay, and many concurrent tasks on one window.

#include "commands/sequence_undo/sequence_undo.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "media/bin_state.hpp"
#include "sequence/undo/live_edit.hpp"
#include "ipc/dispatch.hpp"
#include "src/commands/sequence_undo/undo_fixture.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "state/project_sessions.hpp"
#include "state/timeline_journal.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::sequence_undo {
namespace {

using json = nlohmann::json;
using namespace testing;

class UndoCommands : public ::testing::Test {
protected:
    void SetUp() override {
        fresh_window();
        app_.managed().manage<ipc::ProjectSessionsView>(sessions_);
        auto registered = register_commands(dispatcher_);
        ASSERT_TRUE(registered) << registered.error().to_string();
    }

    void set_project_id(std::optional<types::project_model::ProjectId> value) {
        run([&]() -> runtime::Task<void> {
            auto id = co_await app_state_->project.project_id.write();
            *id = value;
        }());
    }
    void fresh_window() {
        app_state_ = state::app::testing::make_main_state();
        run([&]() -> runtime::Task<void> {
            auto project = co_await app_state_->project.project.write();
            *project = small_project();
        }());
        sessions_->main_session = std::make_shared<state::ProjectSession>(app_state_);
    }

    std::string call(const std::string& command, json body = json::object()) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(command, std::move(body), "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    json ok(const std::string& command, json body = json::object()) {
        const std::string got = call(command, std::move(body));
        EXPECT_TRUE(got.starts_with("json:")) << command << ": " << got;
        return got.starts_with("json:") ? json::parse(got.substr(5)) : json();
    }
    std::string refused(const std::string& command, json body = json::object()) {
        const std::string got = call(command, std::move(body));
        EXPECT_TRUE(got.starts_with("error:")) << command << ": " << got;
        return got.starts_with("error:") ? json::parse(got.substr(6))["details"].get<std::string>() : got;
    }
    std::size_t current() { return ok("get_undo_history")["current"].get<std::size_t>(); }
    std::size_t journal_size() { return app_state_->project.timeline_journal()->size(); }
    std::uint64_t version() { return app_state_->cache.sequence_version(); }
    // A stream of `n` recorded edits; the project text after each.
    std::vector<std::string> stream(std::size_t n, unsigned seed) {
        std::mt19937 rng(seed);
        std::vector<std::string> states{project_text(*app_state_)};
        while (states.size() <= n) {
            const auto s = run([&]() -> runtime::Task<types::Sequence> {
                auto p = co_await app_state_->project.project.read();
                co_return p->sequences.front();
            }());
            if (record(*app_state_, random_command(rng, s))) states.push_back(project_text(*app_state_));
        }
        return states;
    }

    std::shared_ptr<state::app::AppState> app_state_;
    std::shared_ptr<ipc::testing::FakeSessions> sessions_ = std::make_shared<ipc::testing::FakeSessions>();
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
};

// Revision counters are not part of the project text, so the comparison is
// exact on content and ids.
TEST_F(UndoCommands, GeneratedStreamsWalkBackAndForth) {
    for (unsigned seed : {1u, 2u, 3u}) {
        fresh_window();
        const auto states = stream(12, seed);
        for (std::size_t i = states.size() - 1; i > 0; --i) {
            const json r = ok("undo");
            EXPECT_TRUE(r["success"].get<bool>());
            EXPECT_EQ(project_text(*app_state_), states[i - 1]) << "seed " << seed << " undo to " << i - 1;
        }
        EXPECT_EQ(refused("undo"), "Nothing to undo");
        for (std::size_t i = 1; i < states.size(); ++i) {
            ok("redo");
            EXPECT_EQ(project_text(*app_state_), states[i]) << "seed " << seed << " redo to " << i;
        }
        EXPECT_EQ(refused("redo"), "Nothing to redo");
        // A jump equals that many single steps, and back.
        ok("undo_to_index", {{"targetIndex", 4}});
        EXPECT_EQ(project_text(*app_state_), states[4]);
        EXPECT_EQ(current(), 4u);
        ok("undo_to_index", {{"targetIndex", states.size() - 1}});
        EXPECT_EQ(project_text(*app_state_), states.back());
    }
}

TEST_F(UndoCommands, AnswersHistoryVersionsAndJournal) {
    EXPECT_EQ(ok("get_undo_history"), json::parse(R"({"entries":[],"current":0})"));
    EXPECT_EQ(refused("undo"), "Nothing to undo");
    EXPECT_EQ(refused("redo"), "Nothing to redo");
    ASSERT_TRUE(record(*app_state_, edit::SetTrackName{uid(1), "one"}, "Rename Track"));
    ASSERT_TRUE(record(*app_state_, edit::SetTrackName{uid(2), "two"}));
    ASSERT_TRUE(record(*app_state_, edit::MoveClip{uid(12), uid(2), sec(20)}));
    const std::size_t journal_before = journal_size();
    const std::uint64_t version_before = version();

    const json undone = ok("undo");
    EXPECT_EQ(undone["affected_clips"], json::array());
    EXPECT_FALSE(undone.contains("media_items"));
    EXPECT_FALSE(undone.contains("delta"));
    EXPECT_EQ(undone["sequence"]["id"], uid(999).to_string());
    const json history = ok("get_undo_history");
    EXPECT_EQ(history["current"], 2);
    ASSERT_EQ(history["entries"].size(), 3u);
    EXPECT_EQ(history["entries"][0]["label"], "Rename Track");
    EXPECT_TRUE(history["entries"][0]["timestamp_ms"].is_number_integer());
    EXPECT_EQ(journal_size(), journal_before + 1);  // one "Edit" per replayed command
    EXPECT_EQ(version(), version_before + 1);

    // A jump of three steps is one replay: one version raise, one revision.
    ok("redo");
    const std::uint64_t revision = undone["sequence_revision"].get<std::uint64_t>() + 1;
    const std::uint64_t v = version();
    const json jumped = ok("undo_to_index", {{"targetIndex", 0}});
    EXPECT_EQ(version(), v + 1);
    EXPECT_EQ(jumped["sequence_revision"].get<std::uint64_t>(), revision + 1);
    // The present position: the active sequence, nothing replayed.
    const std::size_t journal_now = journal_size();
    run(app_state_->project.dirty->clear());
    const json same = ok("undo_to_index", {{"targetIndex", 0}});
    EXPECT_EQ(same["sequence_revision"], jumped["sequence_revision"]);
    EXPECT_EQ(version(), v + 1);
    EXPECT_EQ(journal_size(), journal_now);
    const auto marks = run(app_state_->project.dirty->marks());
    EXPECT_TRUE(marks.sequences.empty());
    EXPECT_FALSE(marks.media_index || marks.project_header || marks.meta);
    EXPECT_EQ(refused("undo_to_index", {{"targetIndex", 9}}), "Nothing to redo");
    EXPECT_EQ(current(), 0u);
}

TEST_F(UndoCommands, RefusalsLeaveStateHistoryAndJournalAlone) {
    ASSERT_TRUE(record(*app_state_, edit::SetTrackName{uid(1), "one"}));
    ASSERT_TRUE(record(*app_state_, edit::MoveClip{uid(12), uid(2), sec(20)}));
    // Another editor removed the clip the last entry would move back.
    run([&]() -> runtime::Task<void> {
        auto project = co_await app_state_->project.project.write();
        auto& clips = project->sequences.front().tracks[1].clips;
        clips.clear();
    }());
    const std::string before = project_text(*app_state_);
    const std::size_t journal = journal_size();
    const std::string refusal = refused("undo");
    EXPECT_NE(refusal.find("not found"), std::string::npos) << refusal;
    EXPECT_EQ(current(), 2u);
    EXPECT_EQ(project_text(*app_state_), before);
    EXPECT_EQ(journal_size(), journal);
    refused("undo_to_index", {{"targetIndex", 0}});
    EXPECT_EQ(current(), 2u);
    EXPECT_EQ(project_text(*app_state_), before);
}

TEST_F(UndoCommands, AnOpenGroupFencesItsStart) {
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(record(*app_state_, edit::SetTrackName{uid(1), "n" + std::to_string(i)}));
    run([&]() -> runtime::Task<void> {
        auto stack = co_await app_state_->project.undo.lock();
        stack->begin_sequence_group("Agent turn", std::nullopt);
    }());
    const std::string agent = "agent_turn_in_progress: The agent is still editing; undo or redo once it finishes";
    EXPECT_EQ(refused("undo"), agent);
    EXPECT_EQ(refused("undo_to_index", {{"targetIndex", 2}}), agent);
    EXPECT_EQ(current(), 4u);
    // Inside the group the history moves as usual, and the group undoes as one.
    ASSERT_TRUE(record(*app_state_, edit::SetTrackName{uid(2), "g1"}));  // into the group
    ASSERT_TRUE(record(*app_state_, edit::SetTrackName{uid(3), "g2"}));
    const std::string before_close = project_text(*app_state_);
    run([&]() -> runtime::Task<void> {
        auto stack = co_await app_state_->project.undo.lock();
        stack->finish_group_level();
        stack->open_bookends().pop_back();
    }());
    EXPECT_EQ(current(), 5u);
    ok("undo");
    const json after = json::parse(project_text(*app_state_));
    EXPECT_EQ(after["sequences"][0]["tracks"][1]["name"], "V");
    EXPECT_EQ(after["sequences"][0]["tracks"][2]["name"], "A");
    EXPECT_EQ(after["sequences"][0]["tracks"][0]["name"], "n3");
    ok("redo");
    EXPECT_EQ(project_text(*app_state_), before_close);
}

TEST_F(UndoCommands, RedoIntoAnOpenGroupIsAllowed) {
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(record(*app_state_, edit::SetTrackName{uid(1), "n" + std::to_string(i)}));
    ok("undo");
    run([&]() -> runtime::Task<void> {
        auto stack = co_await app_state_->project.undo.lock();
        stack->begin_sequence_group("Agent turn", std::nullopt);  // starts at 4
    }());
    // Entry 4 lies at the group's start: it may be redone and undone again.
    ok("redo");
    EXPECT_EQ(current(), 5u);
    EXPECT_EQ(json::parse(project_text(*app_state_))["sequences"][0]["tracks"][0]["name"], "n4");
    ok("undo");
    EXPECT_EQ(current(), 4u);
    EXPECT_EQ(refused("undo"), "agent_turn_in_progress: The agent is still editing; undo or redo once it finishes");
    ok("undo_to_index", {{"targetIndex", 5}});
    EXPECT_EQ(current(), 5u);
}

TEST_F(UndoCommands, FailuresAfterTheReplayStillCountAndMark) {
    ASSERT_TRUE(record(*app_state_, edit::SetTrackName{uid(1), "one"}));
    // An entry whose replay changes media: the bin state is persisted, and fails.
    run([&]() -> runtime::Task<void> {
        auto stack = co_await app_state_->project.undo.lock();
        stack->push("Rename media", {state::undo_action::RenameMedia{uid(900), "new"}},
                    {state::undo_action::RenameMedia{uid(900), std::nullopt}});
    }());
    // A catalogue project whose catalogue cannot be reached.
    set_project_id(types::project_model::ProjectId::parse("5e5e5e5e-0000-4000-8000-0000000000f2").value());
    run([&]() -> runtime::Task<void> { co_await app_state_->project.dirty->clear(); }());
    const std::uint64_t v = version();
    EXPECT_EQ(refused("undo"), "Media Bin catalog is unavailable");
    EXPECT_EQ(version(), v + 1);  // the change happened: counted and marked
    const auto marks = run([&]() -> runtime::Task<state::DirtyFiles::Marks> { co_return co_await app_state_->project.dirty->marks(); }());
    EXPECT_TRUE(marks.media_index);
    EXPECT_EQ(current(), 1u);
    const json p = json::parse(project_text(*app_state_));
    EXPECT_TRUE(p["media_items"][0]["clip_name"].is_null());

    set_project_id(std::nullopt);  // nothing to commit to
    const json redone = ok("redo");
    ASSERT_TRUE(redone.contains("media_items"));
    EXPECT_EQ(redone["media_items"][0]["clip_name"], "new");
}

TEST_F(UndoCommands, ManyConcurrentTasksEndWithoutDeadlock) {
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(record(*app_state_, edit::SetTrackName{uid(1), "n" + std::to_string(i)}));
    std::vector<std::thread> threads;
    std::atomic<int> answered{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 15; ++i) {
                const char* commands[] = {"undo", "redo", "get_undo_history", "undo_to_index"};
                const std::string name = commands[(t + i) % 4];
                json body = name == "undo_to_index" ? json{{"targetIndex", i % 7}} : json::object();
                call(name, std::move(body));
                if (i % 5 == 0) {
                    run(close_live_edits(*app_state_, LiveEditClose::all));
                    record(*app_state_, edit::SetTrackName{uid(2), "x"});
                }
                ++answered;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(answered.load(), 60);
    const json history = ok("get_undo_history");
    EXPECT_LE(history["current"].get<std::size_t>(), history["entries"].size());
}

}  // namespace
}  // namespace tavik::commands::sequence_undo
