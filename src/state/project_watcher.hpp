#pragma once
// Watches the folder of the open project; absent until a project with a
// folder is open.

namespace tavik::state {

class ProjectWatcher {
public:
    ProjectWatcher() = default;
    ProjectWatcher(const ProjectWatcher&) = delete;
    ProjectWatcher& operator=(const ProjectWatcher&) = delete;
    ProjectWatcher(ProjectWatcher&&) = default;
    ProjectWatcher& operator=(ProjectWatcher&&) = default;
};

}  // namespace tavik::state
