#pragma once
// Whether an auto-save task's window is still open: its state is the main
// window's or a registered project window's. The registry is held weakly:
// it holds the main window's state, whose wake sender keeps the task
// waiting, so a strong hold would keep both alive for ever. A registry that
// was there and is gone ends the task; without one every window is open.

#include <memory>

#include "state/project_sessions.hpp"

namespace tavik::commands::auto_save {

class OpenCheck {
public:
    explicit OpenCheck(const std::shared_ptr<const state::ProjectSessions>& sessions)
        : registered_(sessions != nullptr), sessions_(sessions) {}

    bool still_open(const state::app::AppState& state) const {
        if (!registered_) return true;
        auto held = sessions_.lock();
        return held && held->session_of(state) != nullptr;
    }

private:
    bool registered_ = false;
    std::weak_ptr<const state::ProjectSessions> sessions_;
};

}  // namespace tavik::commands::auto_save
