#include "control/external_sessions.hpp"

namespace tavik::control {

bool ExternalSessions::owns_window(std::string_view label) const {
    std::lock_guard held(mutex_);
    return owned_.contains(label);
}

void ExternalSessions::adopt_window(std::string label) {
    std::lock_guard held(mutex_);
    owned_.insert(std::move(label));
}

void ExternalSessions::release_window(std::string_view label) {
    std::lock_guard held(mutex_);
    if (const auto it = owned_.find(label); it != owned_.end()) owned_.erase(it);
    if (const auto it = holders_.find(label); it != holders_.end()) holders_.erase(it);
}

ExternalSessions::Holder ExternalSessions::holder(std::string_view label) const {
    std::lock_guard held(mutex_);
    if (const auto it = holders_.find(label); it != holders_.end()) return it->second;
    if (owned_.contains(label)) return OwnedWithoutHolder{};
    return std::monostate{};
}

void ExternalSessions::hold(std::string label, std::string session_id) {
    std::lock_guard held(mutex_);
    owned_.insert(label);
    holders_.insert_or_assign(std::move(label), std::move(session_id));
}

std::optional<runtime::OneShotReceiver<std::string>> ExternalSessions::attach(std::string_view, std::string,
                                                                              std::string, std::string) {
    return std::nullopt;
}

void ExternalSessions::stopped(std::string_view) {}

void ExternalSessions::refuse(std::string_view, std::string) {}

}  // namespace tavik::control
