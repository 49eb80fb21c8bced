#pragma once
// The registry of command-line sessions, as far as project windows need it:
// which window labels the command-line client owns, and which session holds
// each. Managed from start-up on; every call takes its lock briefly.

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

namespace tavik::control {

class ExternalSessions {
public:
    // Owned by the command line but held by no session.
    struct OwnedWithoutHolder {};
    using Holder = std::variant<std::monostate, OwnedWithoutHolder, std::string>;

    bool owns_window(std::string_view label) const;
    void adopt_window(std::string label);
    void release_window(std::string_view label);
    // The session id holding the window, owned without a holder, or none
    // (std::monostate).
    Holder holder(std::string_view label) const;
    // Records that `session_id` holds the window (the window is owned too).
    void hold(std::string label, std::string session_id);

private:
    mutable std::mutex mutex_;
    std::set<std::string, std::less<>> owned_;                  // guarded by mutex_
    std::map<std::string, std::string, std::less<>> holders_;  // guarded by mutex_
};

}  // namespace tavik::control
