#include "state/project_sessions.hpp"

#include <mutex>

namespace tavik::state {

namespace {
constexpr std::string_view kMainLabel = "main";
constexpr std::string_view kEditorPrefix = "editor-";
}  // namespace

ProjectSessions::ProjectSessions(std::shared_ptr<app::AppState> main_state)
    : main_(std::make_shared<ProjectSession>(std::move(main_state))) {}

ProjectSessions::Session ProjectSessions::open(std::string label, std::shared_ptr<app::AppState> state) {
    state->render.render_queue = main_->state().render.render_queue;
    auto session = std::make_shared<ProjectSession>(std::move(state));
    Session replaced;  // dropped after the lock is released
    {
        std::unique_lock held(windows_mutex_);
        auto [it, inserted] = windows_.try_emplace(std::move(label), session);
        if (!inserted) replaced = std::exchange(it->second, session);
    }
    return session;
}

void ProjectSessions::close(std::string_view label) {
    Session removed;
    {
        std::unique_lock held(windows_mutex_);
        const auto it = windows_.find(label);
        if (it == windows_.end()) return;
        removed = std::move(it->second);
        windows_.erase(it);
    }
}

ProjectSessions::Session ProjectSessions::for_window(std::string_view label) const {
    {
        std::shared_lock held(windows_mutex_);
        if (const auto it = windows_.find(label); it != windows_.end()) return it->second;
    }
    if (label.starts_with(kEditorPrefix)) return nullptr;
    return main_;
}

std::string ProjectSessions::foreground_label() const {
    std::shared_lock held(foreground_mutex_);
    return foreground_;
}

bool ProjectSessions::set_foreground(std::string label) {
    std::unique_lock held(foreground_mutex_);
    if (foreground_ == label) return false;
    foreground_ = std::move(label);
    return true;
}

ProjectSessions::Session ProjectSessions::foreground() const {
    // The label is read and released before the map is read.
    auto session = for_window(foreground_label());
    return session ? session : main_;
}

std::vector<std::pair<std::string, ProjectSessions::Session>> ProjectSessions::windows() const {
    std::vector<std::pair<std::string, Session>> out{{std::string(kMainLabel), main_}};
    std::shared_lock held(windows_mutex_);
    out.insert(out.end(), windows_.begin(), windows_.end());
    return out;
}

std::vector<ProjectSessions::Session> ProjectSessions::cache_sessions() const {
    std::vector<Session> out{main_};
    std::shared_lock held(windows_mutex_);
    for (const auto& [label, session] : windows_) out.push_back(session);
    return out;
}

ProjectSessions::Session ProjectSessions::session_of(const app::AppState& state) const {
    for (auto& [label, session] : windows()) {
        if (&session->state() == &state) return session;
    }
    return nullptr;
}

bool ProjectSessions::is_open(const ProjectSession& session) const {
    if (session.same_as(*main_)) return true;
    std::shared_lock held(windows_mutex_);
    for (const auto& [label, registered] : windows_) {
        if (session.same_as(*registered)) return true;
    }
    return false;
}

void manage_project_sessions(ManagedState& managed, std::shared_ptr<ProjectSessions> sessions) {
    managed.manage<ProjectSessions>(sessions);
    managed.manage<ipc::ProjectSessionsView>(std::move(sessions));
}

std::shared_ptr<ProjectSession> session_of(const ManagedState& managed, const app::AppState& state) {
    const auto sessions = managed.get<ProjectSessions>();
    return sessions ? sessions->session_of(state) : nullptr;
}

std::shared_ptr<ProjectSession> try_foreground_session(const ManagedState& managed) {
    const auto sessions = managed.get<ProjectSessions>();
    return sessions ? sessions->foreground() : nullptr;
}

}  // namespace tavik::state
