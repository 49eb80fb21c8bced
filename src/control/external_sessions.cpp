#include "control/external_sessions.hpp"

#include <algorithm>

#include "control/server_seam.hpp"
#include "platform/app_handle.hpp"
#include "utils/uuid.hpp"

namespace tavik::control {

std::string new_control_id() { return utils::Uuid::v4().to_simple_string(); }

std::optional<std::string> ExternalSessions::holding_session(std::string_view window) const {
    for (const auto& [id, entry] : waiting_) {
        if (entry.window == window) return id;
    }
    for (const auto& [id, entry] : live_) {
        if (entry.window == window) return id;
    }
    return std::nullopt;
}

std::expected<runtime::OneShotReceiver<RouteOutcome>, std::string> ExternalSessions::expect(SessionInfo info,
                                                                                           std::string window) {
    std::lock_guard held(mutex_);
    if (auto holder = holding_session(window)) return std::unexpected(std::move(*holder));
    auto [sender, receiver] = runtime::oneshot<RouteOutcome>();
    std::string id = info.session_id;
    waiting_.insert_or_assign(std::move(id), Waiting{std::move(info), std::move(window), std::move(sender)});
    return std::move(receiver);
}

std::optional<runtime::OneShotReceiver<std::string>> ExternalSessions::attach(std::string_view session_id, Route route,
                                                                              std::string chat_session_id) {
    std::lock_guard held(mutex_);
    const auto found = waiting_.find(session_id);
    if (found == waiting_.end()) return std::nullopt;
    Waiting waiting = std::move(found->second);
    std::string id = found->first;
    waiting_.erase(found);
    // A start that gave up no longer listens: the session never goes live.
    if (!waiting.route_sender.has_receiver()) return std::nullopt;
    waiting.route_sender.send(RouteOutcome(std::move(route)));
    auto [sender, receiver] = runtime::oneshot<std::string>();
    live_.insert_or_assign(std::move(id), Live{std::move(waiting.info), std::move(waiting.window),
                                               std::move(chat_session_id), std::move(sender)});
    return std::move(receiver);
}

void ExternalSessions::refuse(std::string_view session_id, std::string text) {
    std::optional<runtime::OneShotSender<RouteOutcome>> sender;
    {
        std::lock_guard held(mutex_);
        const auto found = waiting_.find(session_id);
        if (found == waiting_.end()) return;
        sender = std::move(found->second.route_sender);
        waiting_.erase(found);
    }
    sender->send(RouteOutcome(std::unexpected(std::move(text))));
}

std::expected<void, std::string> ExternalSessions::end(std::string_view session_id, std::string summary) {
    std::optional<runtime::OneShotSender<std::string>> sender;
    {
        std::lock_guard held(mutex_);
        const auto found = live_.find(session_id);
        if (found == live_.end()) return std::unexpected("no open session " + std::string(session_id));
        sender = std::move(found->second.summary_sender);
        live_.erase(found);
    }
    if (!sender->has_receiver()) return std::unexpected("session " + std::string(session_id) + " already ended");
    sender->send(std::move(summary));
    return {};
}

void ExternalSessions::stopped(std::string_view session_id) {
    std::optional<Live> gone;
    std::lock_guard held(mutex_);
    if (const auto found = live_.find(session_id); found != live_.end()) {
        gone = std::move(found->second);
        live_.erase(found);
    }
}

std::vector<SessionInfo> ExternalSessions::list() const {
    std::vector<SessionInfo> infos;
    {
        std::lock_guard held(mutex_);
        for (const auto& [id, entry] : live_) infos.push_back(entry.info);
    }
    std::stable_sort(infos.begin(), infos.end(),
                     [](const SessionInfo& a, const SessionInfo& b) { return a.session_id < b.session_id; });
    return infos;
}

bool ExternalSessions::has_sessions() const {
    std::lock_guard held(mutex_);
    return !waiting_.empty() || !live_.empty();
}

std::expected<ExternalSessions::CardRoute, std::string> ExternalSessions::card_route(
    std::string_view session_id) const {
    std::lock_guard held(mutex_);
    const auto found = live_.find(session_id);
    if (found == live_.end()) return std::unexpected("no open session " + std::string(session_id));
    return CardRoute{found->second.window, found->second.chat_session_id};
}

std::pair<std::string, runtime::OneShotReceiver<AnswerOutcome>> ExternalSessions::await_answer() {
    auto [sender, receiver] = runtime::oneshot<AnswerOutcome>();
    std::string reply_id = new_control_id();
    std::lock_guard held(mutex_);
    answers_.insert_or_assign(reply_id, std::move(sender));
    return {std::move(reply_id), std::move(receiver)};
}

void ExternalSessions::answered(std::string_view reply_id, AnswerOutcome outcome) {
    std::optional<runtime::OneShotSender<AnswerOutcome>> sender;
    {
        std::lock_guard held(mutex_);
        const auto found = answers_.find(reply_id);
        if (found == answers_.end()) return;
        sender = std::move(found->second);
        answers_.erase(found);
    }
    sender->send(std::move(outcome));
}

void ExternalSessions::adopt_window(std::string label) {
    std::lock_guard held(mutex_);
    adopted_.insert(std::move(label));
}

bool ExternalSessions::owns_window(std::string_view label) const {
    std::lock_guard held(mutex_);
    return adopted_.contains(label);
}

void ExternalSessions::release_window(std::string_view label) {
    std::lock_guard held(mutex_);
    if (const auto found = adopted_.find(label); found != adopted_.end()) adopted_.erase(found);
}

std::optional<OpenBy> ExternalSessions::holder(std::string_view label) const {
    std::lock_guard held(mutex_);
    if (auto session = holding_session(label)) return OpenBy::session(std::move(*session));
    if (adopted_.contains(label)) return std::nullopt;
    return OpenBy::user();
}

namespace sessions {

std::optional<runtime::OneShotReceiver<std::string>> attach(platform::AppHandle& app, std::string_view session_id,
                                                            Route route, std::string chat_session_id) {
    const auto registry = app.managed().get<ExternalSessions>();
    if (!registry) return std::nullopt;
    return registry->attach(session_id, std::move(route), std::move(chat_session_id));
}

void stopped(platform::AppHandle& app, std::string_view session_id) {
    if (const auto registry = app.managed().get<ExternalSessions>()) registry->stopped(session_id);
    rearm_idle_exit(app);
}

}  // namespace sessions

}  // namespace tavik::control
