#pragma once
// The one admission every local task read the page asks for passes. At the
// moment of the read it proves the window's project (or the project a
// stored task names) is still the registered, signed-in project the caller
// may read, on the same server, and for a team project that the session
// holds verified Team authority; then it runs the read while the project,
// the account and the server are held still. Team authority may still be
// on its way when the page asks, so a pending one is polled every 50 ms
// under one 10 s deadline; no lock is held while waiting.
//
//   auto read = co_await access(session, sources, server, WindowTarget{}, [&](const LocalVideoScope& scope) {
//       return look_up(scope);   // runs under the locks: a journal lookup, file checks, an event
//   });

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "commands/local_video_scope.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"

namespace tavik::state {
class ProjectSession;
}

namespace tavik::commands::local_video_read {

using local_video_context::LocalVideoScope;
using local_video_context::Scoped;

// The project open in the window; a stream passes the scope it began with,
// which every capture must still equal.
struct WindowTarget {
    std::optional<LocalVideoScope> expected;
};
// The project a journalled task names.
struct StoredResultTarget {
    std::filesystem::path project_root;
    local_models::jobs::LocalJobOwner owner;
};
using AdmissionTarget = std::variant<WindowTarget, StoredResultTarget>;

// The server client's side of a read: its auth lock, which token refreshes
// and account captures also hold, and its base URL without trailing "/".
struct AdmissionServer {
    std::function<runtime::Task<runtime::AsyncMutex::Guard>()> lock_auth;
    std::function<runtime::Task<std::string>()> base_url;
};
AdmissionServer admission_server(std::shared_ptr<server::TavikServerClient> client);

struct AdmissionTiming {
    std::chrono::steady_clock::duration deadline = std::chrono::seconds(10);
    std::chrono::steady_clock::duration poll = std::chrono::milliseconds(50);
};

using ScopedRead = std::function<Scoped<void>(const LocalVideoScope&)>;

// The poll loop: `read` runs at most once, under the window's lifecycle
// lock, the auth lock and, for a team project, the Team authority table's
// lock. Answers the scope of the first capture.
runtime::Task<Scoped<LocalVideoScope>> admit(std::shared_ptr<state::ProjectSession> window,
                                             const local_video_context::ScopeSources& sources,
                                             const AdmissionServer& server, const AdmissionTarget& target,
                                             const ScopedRead& read, AdmissionTiming timing = {});

template <class Read>
auto access(std::shared_ptr<state::ProjectSession> window, const local_video_context::ScopeSources& sources,
            const AdmissionServer& server, const AdmissionTarget& target, Read read, AdmissionTiming timing = {})
    -> runtime::Task<Scoped<std::pair<LocalVideoScope, typename std::invoke_result_t<Read&, const LocalVideoScope&>::value_type>>> {
    using Value = typename std::invoke_result_t<Read&, const LocalVideoScope&>::value_type;
    std::optional<Value> value;
    ScopedRead once = [&](const LocalVideoScope& scope) -> Scoped<void> {
        auto answer = read(scope);
        if (!answer) return std::unexpected(std::move(answer.error()));
        value.emplace(std::move(*answer));
        return {};
    };
    auto scope = co_await admit(std::move(window), sources, server, target, once, timing);
    if (!scope) co_return std::unexpected(std::move(scope.error()));
    co_return std::pair{std::move(*scope), std::move(*value)};
}

}  // namespace tavik::commands::local_video_read
