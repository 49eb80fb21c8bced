#pragma once
// The registry of window project sessions: which window state each project
// window works on, and which editor window is in front.
//
// Public interface (what other modules call):
//   ProjectSessions(main_state)  the start-up state becomes the session of "main"
//   open(label, state)           registers a further window's state; returns its session
//   close(label)                 forgets the window's session (its state lives on while
//                                someone still holds a handle)
//   for_window(label)            the window's session; none for an "editor-" window
//                                without one; the main session for any other label
//   foreground_label()           the label of the editor window in front ("main" at first)
//   set_foreground(label)        true when the label changed
//   foreground()                 the session in front, or the main session
//   windows()                    ("main", main session), then every registered window
//   cache_sessions()             the main session, then every registered session
//   session_of(state)            the open session that owns exactly this state
//   is_open(session)             the session is main or registered (by identity)
// Every call may come from any thread. The registry's two locks are held only
// for the lookup or change itself, never across a wait, and never both at once.

#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ipc/project_sessions.hpp"
#include "state/app/app_state.hpp"
#include "state/managed.hpp"

namespace tavik::state {

// A shared handle on one window state. Two sessions are the same when they
// hold the same state.
class ProjectSession {
public:
    explicit ProjectSession(std::shared_ptr<app::AppState> state) : state_(std::move(state)) {}

    app::AppState& state() const { return *state_; }
    const std::shared_ptr<app::AppState>& shared_state() const { return state_; }
    bool same_as(const ProjectSession& other) const { return state_ == other.state_; }

private:
    std::shared_ptr<app::AppState> state_;
};

class ProjectSessions final : public ipc::ProjectSessionsView {
public:
    using Session = std::shared_ptr<ProjectSession>;

    explicit ProjectSessions(std::shared_ptr<app::AppState> main_state);

    const Session& main() const { return main_; }

    // Points the state at the main session's render queue, so every window
    // feeds one queue, then registers it under `label`, replacing any
    // session registered there before.
    Session open(std::string label, std::shared_ptr<app::AppState> state);
    void close(std::string_view label);

    Session for_window(std::string_view label) const override;
    std::string foreground_label() const override;
    bool set_foreground(std::string label);
    Session foreground() const;
    std::vector<std::pair<std::string, Session>> windows() const;
    std::vector<Session> cache_sessions() const;
    Session session_of(const app::AppState& state) const;
    bool is_open(const ProjectSession& session) const;

private:
    Session main_;
    mutable std::shared_mutex windows_mutex_;
    std::map<std::string, Session, std::less<>> windows_;  // guarded by windows_mutex_
    mutable std::shared_mutex foreground_mutex_;
    std::string foreground_ = "main";  // guarded by foreground_mutex_
};

// Registers the registry as managed state, under its own type and under the
// view that argument reading and the front-window gate look up.
void manage_project_sessions(ManagedState& managed, std::shared_ptr<ProjectSessions> sessions);

// The application's shortcuts: none while the registry is not managed.
std::shared_ptr<ProjectSession> session_of(const ManagedState& managed, const app::AppState& state);
std::shared_ptr<ProjectSession> try_foreground_session(const ManagedState& managed);

}  // namespace tavik::state
