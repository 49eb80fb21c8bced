#pragma once
// Watches the entry files of an open workspace project; shared by the tasks
// that react to outside edits of them.

namespace tavik::state {

class WorkspaceWatcher {
public:
    WorkspaceWatcher() = default;
    WorkspaceWatcher(const WorkspaceWatcher&) = delete;
    WorkspaceWatcher& operator=(const WorkspaceWatcher&) = delete;
};

}  // namespace tavik::state
