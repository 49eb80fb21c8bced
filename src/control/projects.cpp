#include "control/projects.hpp"

#include <algorithm>
#include <utility>

#include "utils/utf8.hpp"

namespace tavik::control::projects {

namespace recents = state::recent_projects;

ControlError listing_error(const TavikError& error) {
    return ControlError{-32000, "could not read the projects: " + error.to_string(), "retry tavik projects"};
}

std::string last_opened_text(const json::UtcDateTime& at) {
    std::string text;
    json::detail::append_rfc3339(text, at);
    if (!text.empty() && text.back() == 'Z') {
        text.pop_back();
        text += "+00:00";
    }
    return text;
}

runtime::Task<std::vector<ProjectEntry>> list_entries(std::vector<recents::RecentProject> joined,
                                                      WindowHolding holding, const ExternalSessions* sessions) {
    std::vector<ProjectEntry> entries;
    entries.reserve(joined.size());
    for (recents::RecentProject& project : joined) {
        std::optional<std::string> id;
        if (project.project_id) id = project.project_id->to_string();
        std::optional<std::string> by_id = id;
        std::optional<std::string> by_path;
        if (!by_id) by_path = project.path;
        // Named before the wait: a temporary inside an awaited expression is
        // not safe with this compiler.
        runtime::Task<std::optional<std::string>> asked = holding(std::move(by_id), std::move(by_path));
        const std::optional<std::string> label = co_await std::move(asked);

        std::optional<OpenBy> open_by;
        if (label) open_by = sessions != nullptr ? sessions->holder(*label) : std::optional(OpenBy::user());
        entries.push_back(ProjectEntry{std::move(id), std::move(project.name), std::move(project.path),
                                       last_opened_text(project.last_opened), project.available, std::move(open_by)});
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ProjectEntry& a, const ProjectEntry& b) { return a.last_opened > b.last_opened; });
    co_return entries;
}

}  // namespace tavik::control::projects
