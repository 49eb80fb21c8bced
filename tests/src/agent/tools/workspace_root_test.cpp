// The project folder the agent's tools work in: the folder that holds
// ".tavik" for an entry path spelled exactly ".tavik/project.tavik", a
// refusal for anything else.

#include <gtest/gtest.h>

#include "agent/tools/workspace_path.hpp"
#include "runtime/runtime.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"

namespace tavik::commands::agent_tools::workspace_path {
namespace {

TEST(WorkspaceRoot, OnlyTheCanonicalEntryPathNamesAFolder) {
    struct Case {
        std::optional<std::string> entry;
        std::string expected;  // the folder, or the refusal
    };
    const std::vector<Case> cases = {
        {"/p/.tavik/project.tavik", "/p"},
        {"/a b/film/.tavik/project.tavik", "/a b/film"},
        {"/p/.TAVIK/project.tavik", "Agent tool rejected: open project is not a canonical workspace"},
        {"/p/.tavik/Project.tavik", "Agent tool rejected: open project is not a canonical workspace"},
        {"/p/film.tavik", "Agent tool rejected: open project is not a canonical workspace"},
        {std::nullopt, "Agent tool rejected: no project open"},
        {"", "Agent tool rejected: no project open"},
    };
    for (const Case& c : cases) {
        auto state = state::app::testing::make_main_state();
        runtime::block_on([](state::app::AppState& s, std::optional<std::string> path) -> runtime::Task<void> {
            auto project = co_await s.project.project.write();
            project->project_info.file_path = std::move(path);
        }(*state, c.entry));
        auto root = runtime::block_on(workspace_root(*state));
        EXPECT_EQ(root ? root->string() : root.error().to_string(), c.expected) << c.entry.value_or("(none)");
    }
}

}  // namespace
}  // namespace tavik::commands::agent_tools::workspace_path
