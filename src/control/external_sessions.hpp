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

#include "runtime/oneshot.hpp"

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

    // A chat turn handed to the command-line session that waits for it: the
    // channel of the session's closing text, none when none waits. Sessions
    // do not wait for chat turns in this build yet, so none ever does.
    std::optional<runtime::OneShotReceiver<std::string>> attach(std::string_view session_id, std::string endpoint,
                                                                std::string briefing, std::string chat_session_id);
    // The session's turn was stopped.
    void stopped(std::string_view session_id);
    // Removes the session's waiting entry and sends it `text` as a failure.
    void refuse(std::string_view session_id, std::string text);

private:
    mutable std::mutex mutex_;
    std::set<std::string, std::less<>> owned_;                  // guarded by mutex_
    std::map<std::string, std::string, std::less<>> holders_;  // guarded by mutex_
};

}  // namespace tavik::control
