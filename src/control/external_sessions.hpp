#pragma once
// The registry of command-line sessions: the sessions that wait for their
// window's turn, the live ones with the channel of their closing summary,
// the card answers waiting for a window, and the project windows the command
// line owns. One per application, managed from start-up on; nothing in it
// is kept across a restart. Every call takes the one lock for map and set
// work only, never across a wait.

#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavik-control/wire.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/sync.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::control {

// What the window's turn hands the waiting "session.start".
struct Route {
    std::string mcp_url;  // the turn's loopback MCP address
    std::string briefing;
};

// The turn's route, or the text the window or its turn refused with.
using RouteOutcome = std::expected<Route, std::string>;
// A card answer applied by the window, or its refusal text.
using AnswerOutcome = std::expected<void, std::string>;

class ExternalSessions {
public:
    // Registers `info` as waiting for a turn in `window`. Fails with the id
    // of the session (waiting first, then live) that already holds it.
    std::expected<runtime::OneShotReceiver<RouteOutcome>, std::string> expect(SessionInfo info, std::string window);
    // Makes the waiting session live and hands the route to its start: the
    // channel of the closing summary, none when no start waits any more.
    std::optional<runtime::OneShotReceiver<std::string>> attach(std::string_view session_id, Route route,
                                                                std::string chat_session_id);
    // Withdraws a waiting session, handing its start `text`. Live sessions
    // are left alone.
    void refuse(std::string_view session_id, std::string text);
    // Ends a live session, handing its turn the summary.
    std::expected<void, std::string> end(std::string_view session_id, std::string summary);
    // The live session's turn stopped by itself.
    void stopped(std::string_view session_id);
    // The live sessions by id.
    std::vector<SessionInfo> list() const;
    // Whether any session is waiting for its turn or live: a background
    // launch must not quit under a start that is still waiting.
    bool has_sessions() const;

    struct CardRoute {
        std::string window;
        std::string chat_session_id;
    };
    std::expected<CardRoute, std::string> card_route(std::string_view session_id) const;

    // A fresh reply id and the channel its answer arrives on.
    std::pair<std::string, runtime::OneShotReceiver<AnswerOutcome>> await_answer();
    // An unknown reply id is ignored.
    void answered(std::string_view reply_id, AnswerOutcome outcome);

    void adopt_window(std::string label);
    bool owns_window(std::string_view label) const;
    void release_window(std::string_view label);
    // Who holds the window for the project listing: the session working in
    // it, nothing for an owned window no session works in, else the user.
    std::optional<OpenBy> holder(std::string_view label) const;

    // Held by a session start from its first step to its last.
    runtime::AsyncMutex& start_lock() { return start_lock_; }

private:
    struct Waiting {
        SessionInfo info;
        std::string window;
        runtime::OneShotSender<RouteOutcome> route_sender;
    };
    struct Live {
        SessionInfo info;
        std::string window;
        std::string chat_session_id;
        runtime::OneShotSender<std::string> summary_sender;
    };

    // The session id holding the window; called with mutex_ held.
    std::optional<std::string> holding_session(std::string_view window) const;

    mutable std::mutex mutex_;
    std::map<std::string, Waiting, std::less<>> waiting_;                                      // guarded by mutex_
    std::map<std::string, Live, std::less<>> live_;                                            // guarded by mutex_
    std::set<std::string, std::less<>> adopted_;                                               // guarded by mutex_
    std::map<std::string, runtime::OneShotSender<AnswerOutcome>, std::less<>> answers_;        // guarded by mutex_
    runtime::AsyncMutex start_lock_;
};

// 32 lower-case hexadecimal digits of a random UUID: session and reply ids.
std::string new_control_id();

namespace sessions {

// ExternalSessions::attach on the installed registry; nothing without one.
std::optional<runtime::OneShotReceiver<std::string>> attach(platform::AppHandle& app, std::string_view session_id,
                                                            Route route, std::string chat_session_id);
// ExternalSessions::stopped on the installed registry, then the idle exit is
// armed again: a background launch may now have nothing left to do.
void stopped(platform::AppHandle& app, std::string_view session_id);

}  // namespace sessions

}  // namespace tavik::control
