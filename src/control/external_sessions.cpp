#include "control/external_sessions.hpp"

#include <utility>

namespace tavik::control {

void ExternalSessions::hold(std::string session_id, std::string label) {
    std::lock_guard lock(mutex_);
    owned_.insert(label);
    held_.insert_or_assign(std::move(session_id), std::move(label));
}

void ExternalSessions::end_session(std::string_view session_id) {
    std::lock_guard lock(mutex_);
    if (auto found = held_.find(session_id); found != held_.end()) held_.erase(found);
}

bool ExternalSessions::owns_window(std::string_view label) const {
    std::lock_guard lock(mutex_);
    return owned_.contains(label);
}

void ExternalSessions::adopt_window(std::string label) {
    std::lock_guard lock(mutex_);
    owned_.insert(std::move(label));
}

void ExternalSessions::release_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    if (auto found = owned_.find(label); found != owned_.end()) owned_.erase(found);
}

WindowHolder ExternalSessions::holder(std::string_view label) const {
    std::lock_guard lock(mutex_);
    for (const auto& [session_id, held] : held_) {
        if (held == label) return holder::Session{session_id};
    }
    if (owned_.contains(label)) return holder::OwnedWithoutHolder{};
    return holder::None{};
}

}  // namespace tavik::control
