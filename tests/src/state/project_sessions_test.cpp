// The registry of window sessions: the three outcomes of a window lookup,
// identity of sessions, replacement and closing, the foreground window, and
// the session argument of commands read through it.

#include "state/project_sessions.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "ipc/args.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "types/export/export_types.hpp"
#include "src/state/app/app_state_fixture.hpp"

namespace tavik::state {
namespace {

using app::testing::make_main_state;
using app::testing::project_named;

class ProjectSessionsTest : public ::testing::Test {
protected:
    std::shared_ptr<app::AppState> main_state_ = make_main_state("Main");
    ProjectSessions sessions_{main_state_};

    std::shared_ptr<app::AppState> sibling(std::string name) {
        return sessions_.main()->state().sibling(project_named(std::move(name)), app::DEFAULT_UNDO_LIMIT);
    }
};

TEST_F(ProjectSessionsTest, WindowLookupHasThreeOutcomes) {
    const auto editor = sessions_.open("editor-1", sibling("One"));
    struct Case {
        std::string label;
        std::shared_ptr<ProjectSession> expected;
    };
    const std::vector<Case> cases{
        {"main", sessions_.main()},
        {"project-manager", sessions_.main()},
        {"dev-qa", sessions_.main()},
        {"", sessions_.main()},
        {"editor-1", editor},
        {"editor-2", nullptr},
        {"editor-", nullptr},
        {"Editor-2", sessions_.main()},
    };
    for (const Case& c : cases) EXPECT_EQ(sessions_.for_window(c.label), c.expected) << c.label;
    EXPECT_EQ(&sessions_.main()->state(), main_state_.get());
}

TEST_F(ProjectSessionsTest, OpenSharesTheMainRenderQueueAndCloseKeepsHandlesWorking) {
    auto state = make_main_state("Elsewhere");  // a state with a queue of its own
    ASSERT_NE(state->render.render_queue, main_state_->render.render_queue);
    const auto editor = sessions_.open("editor-7", state);
    EXPECT_EQ(editor->state().render.render_queue, main_state_->render.render_queue);
    EXPECT_TRUE(sessions_.is_open(*editor));
    EXPECT_EQ(sessions_.session_of(*state), editor);

    sessions_.close("editor-7");
    sessions_.close("editor-7");  // closing twice changes nothing
    EXPECT_EQ(sessions_.for_window("editor-7"), nullptr);
    EXPECT_FALSE(sessions_.is_open(*editor));
    EXPECT_EQ(sessions_.session_of(*state), nullptr);
    EXPECT_EQ(editor->state().bump_sequence_version(), 1u) << "the handle still works";
}

TEST_F(ProjectSessionsTest, ReopeningALabelReplacesTheSession) {
    const auto first = sessions_.open("editor-1", sibling("First"));
    const auto second = sessions_.open("editor-1", sibling("Second"));
    EXPECT_EQ(sessions_.for_window("editor-1"), second);
    EXPECT_FALSE(sessions_.is_open(*first));
    EXPECT_TRUE(sessions_.is_open(*second));
    EXPECT_TRUE(first->same_as(*first));
    EXPECT_FALSE(first->same_as(*second));
    // Another handle on the same state is the same session.
    EXPECT_TRUE(ProjectSession(second->shared_state()).same_as(*second));
    EXPECT_TRUE(sessions_.is_open(ProjectSession(second->shared_state())));
    EXPECT_TRUE(sessions_.is_open(*sessions_.main()));
}

TEST_F(ProjectSessionsTest, ForegroundFollowsTheLabelAndFallsBackToMain) {
    EXPECT_EQ(sessions_.foreground_label(), "main");
    EXPECT_FALSE(sessions_.set_foreground("main"));
    const auto editor = sessions_.open("editor-3", sibling("Three"));
    EXPECT_TRUE(sessions_.set_foreground("editor-3"));
    EXPECT_FALSE(sessions_.set_foreground("editor-3"));
    EXPECT_EQ(sessions_.foreground(), editor);
    sessions_.close("editor-3");
    EXPECT_EQ(sessions_.foreground_label(), "editor-3");
    EXPECT_EQ(sessions_.foreground(), sessions_.main());
}

TEST_F(ProjectSessionsTest, WindowListsBeginWithMain) {
    auto only = sessions_.windows();
    ASSERT_EQ(only.size(), 1u);
    EXPECT_EQ(only[0].first, "main");
    EXPECT_EQ(only[0].second, sessions_.main());

    const auto b = sessions_.open("editor-b", sibling("B"));
    const auto a = sessions_.open("editor-a", sibling("A"));
    const auto listed = sessions_.windows();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].first, "main");
    const auto caches = sessions_.cache_sessions();
    ASSERT_EQ(caches.size(), 3u);
    EXPECT_EQ(caches[0], sessions_.main());
    for (std::size_t i = 1; i < 3; ++i) EXPECT_EQ(caches[i], listed[i].second);
}

// Lookups, opens and foreground changes from many threads at once: nothing
// deadlocks and every lookup answers one of the outcomes.
TEST_F(ProjectSessionsTest, ConcurrentUseNeverMixesOutcomes) {
    std::vector<std::shared_ptr<app::AppState>> states;
    for (int i = 0; i < 4; ++i) states.push_back(sibling("w" + std::to_string(i)));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const std::string label = "editor-" + std::to_string(t);
            for (int i = 0; i < 500; ++i) {
                sessions_.open(label, states[static_cast<std::size_t>(t)]);
                sessions_.set_foreground(label);
                const auto found = sessions_.for_window(label);
                if (found) EXPECT_EQ(found->shared_state(), states[static_cast<std::size_t>(t)]);
                EXPECT_NE(sessions_.foreground(), nullptr);
                sessions_.close(label);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(sessions_.windows().size(), 1u);
}

TEST(ProjectSessionsManaged, CommandsReadTheCallingWindowsSession) {
    ipc::testing::FakeApp app;
    const auto main_state = make_main_state();
    EXPECT_EQ(session_of(app.managed(), *main_state), nullptr);
    EXPECT_EQ(try_foreground_session(app.managed()), nullptr);

    auto sessions = std::make_shared<ProjectSessions>(main_state);
    manage_project_sessions(app.managed(), sessions);
    EXPECT_EQ(app.managed().get<ipc::ProjectSessionsView>().get(), sessions.get());
    EXPECT_EQ(session_of(app.managed(), *main_state), sessions->main());
    EXPECT_EQ(try_foreground_session(app.managed()), sessions->main());

    ipc::testing::Recorder recorder;
    auto read = [&](std::string label) {
        return ipc::session_arg(ipc::testing::make_call("get_perf_snapshot", nlohmann::json::object(),
                                                        std::move(label), &app, recorder),
                                "state");
    };
    ASSERT_TRUE(read("project-manager"));
    EXPECT_EQ(*read("project-manager"), sessions->main());
    const auto closed = read("editor-9");
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().message,
              "the project window editor-9 has closed; `get_perf_snapshot` acts on no project");
}

}  // namespace
}  // namespace tavik::state
