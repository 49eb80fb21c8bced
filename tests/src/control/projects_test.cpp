// The control endpoint's listing: who holds each project's window, the wire
// form of an entry and the newest-first order.

#include "control/projects.hpp"

#include <chrono>
#include <map>

#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "utils/json/json.hpp"

namespace tavik::control::projects {
namespace {

namespace recents = state::recent_projects;
using types::project_model::ProjectId;

recents::RecentProject listed(std::string path, std::int64_t seconds, std::optional<ProjectId> id = std::nullopt) {
    recents::RecentProject p;
    p.project_id = id;
    p.path = std::move(path);
    p.name = "n";
    p.last_opened = json::UtcDateTime(std::chrono::seconds(seconds));
    return p;
}

TEST(ControlProjects, OpenByTellsTheUserFromACommandLineSession) {
    const ProjectId by_user = ProjectId::random();
    const ProjectId by_session = ProjectId::random();
    const ProjectId adopted = ProjectId::random();
    // Windows by the key they are asked by: the id when there is one, else the path.
    const std::map<std::string, std::string> holders{
        {by_user.to_string(), "main"}, {by_session.to_string(), "editor-1"}, {adopted.to_string(), "editor-2"},
        {"/legacy.tavik", "editor-3"}};
    std::vector<std::string> asked;
    WindowHolding holding = [&](std::optional<std::string> id,
                                std::optional<std::string> path) -> runtime::Task<std::optional<std::string>> {
        EXPECT_NE(id.has_value(), path.has_value());
        const std::string key = id ? *id : *path;
        asked.push_back(key);
        auto found = holders.find(key);
        co_return found == holders.end() ? std::nullopt : std::optional(found->second);
    };
    ExternalSessions sessions;
    ASSERT_TRUE(sessions.expect(SessionInfo{"s-9", by_session.to_string(), "p"}, "editor-1"));
    sessions.adopt_window("editor-2");

    std::vector<recents::RecentProject> joined{
        listed("/a", 100, by_user), listed("/b", 100, by_session), listed("/c", 100, adopted),
        listed("/legacy.tavik", 100), listed("/free", 100, ProjectId::random())};
    const auto entries = runtime::block_on(list_entries(joined, holding, &sessions));
    ASSERT_EQ(entries.size(), 5U);
    EXPECT_EQ(asked.size(), 5U);
    EXPECT_EQ(entries[0].open_by, OpenBy::user());
    EXPECT_EQ(entries[1].open_by, OpenBy::session("s-9"));
    EXPECT_EQ(entries[2].open_by, std::nullopt);  // owned by the command line, held by no session
    EXPECT_EQ(entries[3].open_by, OpenBy::user());
    EXPECT_EQ(entries[4].open_by, std::nullopt);  // in no window

    EXPECT_EQ(*json::to_text(entries[1]),
              R"({"project_id":")" + by_session.to_string() +
                  R"(","name":"n","folder":"/b","last_opened":"1970-01-01T00:01:40+00:00","available":true,)"
                  R"("open_by":{"by":"session","session_id":"s-9"}})");
    EXPECT_EQ(*json::to_text(entries[3]),
              R"({"name":"n","folder":"/legacy.tavik","last_opened":"1970-01-01T00:01:40+00:00","available":true,)"
              R"("open_by":{"by":"user"}})");

}

TEST(ControlProjects, TheListingIsNewestFirstAndStableAcrossBothSources) {
    WindowHolding nobody = [](std::optional<std::string>,
                              std::optional<std::string>) -> runtime::Task<std::optional<std::string>> {
        co_return std::nullopt;
    };
    // The page's order: the catalogue's projects first, then the recent file's.
    std::vector<recents::RecentProject> joined{listed("/old-catalogue", 10), listed("/same-1", 50),
                                               listed("/recent-file", 90), listed("/same-2", 50)};
    const auto entries = runtime::block_on(list_entries(joined, nobody, nullptr));
    std::vector<std::string> folders;
    for (const auto& e : entries) folders.push_back(e.folder);
    EXPECT_EQ(folders, (std::vector<std::string>{"/recent-file", "/same-1", "/same-2", "/old-catalogue"}));
}

TEST(ControlProjects, TimesAndErrorsInTheEndpointsForm) {
    const json::UtcDateTime at = json::UtcDateTime(std::chrono::seconds(1'767'225'600));
    EXPECT_EQ(last_opened_text(at), "2026-01-01T00:00:00+00:00");
    EXPECT_EQ(last_opened_text(at + std::chrono::milliseconds(250)), "2026-01-01T00:00:00.250+00:00");
    EXPECT_EQ(last_opened_text(at + std::chrono::microseconds(1)), "2026-01-01T00:00:00.000001+00:00");
    EXPECT_EQ(last_opened_text(at + std::chrono::nanoseconds(7)), "2026-01-01T00:00:00.000000007+00:00");

    const ControlError error = listing_error(TavikError::io("Failed to resolve app data dir: no home"));
    EXPECT_EQ(error.code, -32000);
    EXPECT_EQ(error.message, "could not read the projects: IO error: Failed to resolve app data dir: no home");
    EXPECT_EQ(error.hint, "retry tavik projects");
}

}  // namespace
}  // namespace tavik::control::projects
