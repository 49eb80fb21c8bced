#pragma once
// The registry of command-line sessions: which project windows the control
// endpoint's sessions hold. Managed from start-up on; every call takes the
// registry's lock only for its lookup or change.

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

namespace tavik::control {

namespace holder {
struct Session {
    std::string session_id;
    friend bool operator==(const Session&, const Session&) = default;
};
// Owned by the command line (a background launch) but held by no session.
struct OwnedWithoutHolder {
    friend bool operator==(const OwnedWithoutHolder&, const OwnedWithoutHolder&) = default;
};
struct None {
    friend bool operator==(const None&, const None&) = default;
};
}  // namespace holder
using WindowHolder = std::variant<holder::None, holder::OwnedWithoutHolder, holder::Session>;

class ExternalSessions {
public:
    // A command-line session holds `label`, which becomes owned too.
    void hold(std::string session_id, std::string label);
    // The session ends; its window stays owned until released.
    void end_session(std::string_view session_id);

    bool owns_window(std::string_view label) const;
    void adopt_window(std::string label);
    void release_window(std::string_view label);
    WindowHolder holder(std::string_view label) const;

private:
    mutable std::mutex mutex_;
    std::set<std::string, std::less<>> owned_;                // guarded by mutex_
    std::map<std::string, std::string, std::less<>> held_;  // session id -> label, guarded by mutex_
};

}  // namespace tavik::control
