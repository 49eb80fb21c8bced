#pragma once
// A dispatcher with the sequence commands bound, a real registry of window
// sessions around one main window state, and readers of what a command left
// behind: the project, the undo history, the journal, the dirty marks and
// the sequence version.

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "commands/sequence/edit_sequence_body.hpp"
#include "commands/sequence/sequence_commands.hpp"
#include "commands/sequence_delete.hpp"
#include "ipc/dispatch.hpp"
#include "runtime/runtime.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "state/timeline_action.hpp"
#include "state/timeline_journal.hpp"
#include "state/undo.hpp"
#include "state/undo_action.hpp"
#include "types/project.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::sequence::testing {

class SequenceCommandFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(commands::sequence::register_commands(dispatcher_));
        ASSERT_TRUE(register_sequence_commands(dispatcher_));
        ASSERT_TRUE(sequence_delete::register_commands(dispatcher_));
        state::manage_project_sessions(app_.managed(), sessions_);
    }

    std::string call(std::string command, nlohmann::json body) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(std::move(command), std::move(body), "main", &app_,
                                                               recorder)));
        return ipc::testing::show(recorder.wait());
    }
    // The answer's JSON; fails the test on an error answer.
    nlohmann::json ok(std::string command, nlohmann::json body) {
        const std::string answer = call(command, std::move(body));
        EXPECT_TRUE(answer.starts_with("json:")) << command << ": " << answer;
        if (!answer.starts_with("json:")) return nullptr;
        return nlohmann::json::parse(answer.substr(5));
    }
    static std::string rejected(const std::string& message) {
        return "error:" + nlohmann::json{{"code", "EditRejected"}, {"details", message}}.dump();
    }

    state::app::AppState& app_state() const { return sessions_->main()->state(); }

    template <class F>
    void set_project(F change) {
        runtime::block_on([](state::app::AppState& s, F f) -> runtime::Task<void> {
            auto project = co_await s.project.project.write();
            f(*project);
        }(app_state(), std::move(change)));
    }
    types::ProjectState project() const {
        return runtime::block_on([](state::app::AppState& s) -> runtime::Task<types::ProjectState> {
            auto project = co_await s.project.project.read();
            co_return *project;
        }(app_state()));
    }
    std::string project_text() const {
        const types::ProjectState p = project();
        auto text = json::to_text(p);
        return text ? *text : std::string();
    }
    std::vector<std::string> undo_labels() const {
        return runtime::block_on([](state::app::AppState& s) -> runtime::Task<std::vector<std::string>> {
            auto stack = co_await s.project.undo.lock();
            std::vector<std::string> labels;
            for (const auto& e : stack->entries()) labels.push_back(e.label);
            co_return labels;
        }(app_state()));
    }
    std::size_t group_depth() const {
        return runtime::block_on([](state::app::AppState& s) -> runtime::Task<std::size_t> {
            auto stack = co_await s.project.undo.lock();
            co_return stack->group_depth();
        }(app_state()));
    }
    std::vector<state::TimelineEdit> journal() const { return app_state().project.timeline_journal()->entries(); }
    std::size_t live_edits() const { return app_state().project.timeline_journal()->live_edit_count(); }
    state::DirtyFiles::Marks marks() const { return runtime::block_on(app_state().project.dirty->marks()); }
    std::uint64_t version() const { return app_state().cache.sequence_version(); }

    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
    std::shared_ptr<state::ProjectSessions> sessions_ =
        std::make_shared<state::ProjectSessions>(state::app::testing::make_main_state());
};

}  // namespace tavik::commands::sequence::testing
