#include "tavik-html-engine/browser.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <thread>

#include "tavik-html-engine/protocol.hpp"

namespace tavik::html_engine {

namespace {

constexpr auto kCloseGrace = std::chrono::seconds(3);

std::string remote_object_text(const Json& arg) {
    const std::string type = arg.value("type", std::string());
    if (const auto value = arg.find("value"); value != arg.end()) {
        if (value->is_string()) return value->get<std::string>();
        return value->dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    if (const auto text = arg.find("unserializableValue"); text != arg.end() && text->is_string()) {
        return text->get<std::string>();
    }
    if (const auto text = arg.find("description"); text != arg.end() && text->is_string()) {
        return text->get<std::string>();
    }
    return type;
}

}  // namespace

std::string console_text(const Json& args) {
    std::string out;
    if (!args.is_array()) return out;
    for (const Json& arg : args) {
        if (!out.empty()) out += ' ';
        out += remote_object_text(arg);
    }
    return out;
}

void mark_closed(Composition::Shared& shared) {
    {
        std::lock_guard lock(shared.mutex);
        shared.state.closed = true;
        shared.state.frame_pending = false;
        shared.state.evaluation_pending = false;
    }
    shared.changed.notify_all();
}

Browser::Browser(pid_t pid, utils::UniqueFd socket, std::function<void()> on_lost)
    : pid_(pid), on_lost_(std::move(on_lost)) {
    client_ = std::make_unique<CdpClient>(
        std::move(socket),
        [this](const std::string& session, const std::string& method, const Json& params) {
            on_event(session, method, params);
        },
        [this] { on_disconnect(); });
}

void Browser::on_disconnect() {
    close_all_pages();
    bool asked = false;
    {
        std::lock_guard lock(mutex_);
        asked = reaped_;
    }
    if (!asked && on_lost_) on_lost_();
}

Browser::~Browser() { close(); }

void Browser::add_session(const std::string& session, const std::shared_ptr<Composition::Shared>& shared,
                          bool child) {
    std::lock_guard lock(mutex_);
    sessions_[session] = Route{shared, child};
}

void Browser::remove_session(const std::string& session) {
    std::lock_guard lock(mutex_);
    sessions_.erase(session);
}

void Browser::close_all_pages() {
    std::map<std::string, Route> sessions;
    {
        std::lock_guard lock(mutex_);
        sessions = sessions_;
    }
    for (auto& [session, route] : sessions) {
        if (auto shared = route.shared.lock()) mark_closed(*shared);
    }
}

void Browser::close() {
    {
        std::lock_guard lock(mutex_);
        if (reaped_) return;
        reaped_ = true;
    }
    if (client_->connected()) client_->send("Browser.close", Json::object(), "");
    const auto deadline = std::chrono::steady_clock::now() + kCloseGrace;
    int status = 0;
    while (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    client_->stop();
    close_all_pages();
}

void Browser::on_event(const std::string& session, const std::string& method, const Json& params) {
    if (session.empty()) {
        on_browser_event(method, params);
        return;
    }
    Route route;
    {
        std::lock_guard lock(mutex_);
        const auto found = sessions_.find(session);
        if (found == sessions_.end()) {
            // A target we never adopted: only a pop-up can get here.
            if (method == "Target.attachedToTarget") {
                client_->send("Target.closeTarget",
                              {{"targetId", params["targetInfo"].value("targetId", std::string())}}, "");
            }
            return;
        }
        route = found->second;
    }
    if (auto shared = route.shared.lock()) on_page_event(*shared, shared, session, route.child, method, params);
}

void Browser::on_browser_event(const std::string& method, const Json& params) {
    if (method == "Target.targetCreated") {
        // A page opened by another page is closed before it can do anything
        // more (the browser's switches already refuse new windows).
        const Json& info = params.value("targetInfo", Json::object());
        if (info.value("type", std::string()) == "page" && !info.value("openerId", std::string()).empty()) {
            client_->send("Target.closeTarget", {{"targetId", info.value("targetId", std::string())}}, "");
        }
        return;
    }
    if (method == "Target.targetDestroyed" || method == "Target.targetCrashed" ||
        method == "Target.detachedFromTarget") {
        const std::string target = params.value("targetId", std::string());
        const std::string session = params.value("sessionId", std::string());
        std::vector<std::shared_ptr<Composition::Shared>> gone;
        {
            std::lock_guard lock(mutex_);
            for (auto it = sessions_.begin(); it != sessions_.end();) {
                auto shared = it->second.shared.lock();
                const bool matches = shared && !it->second.child &&
                                     ((!session.empty() && it->first == session) ||
                                      (!target.empty() && shared->target_id == target));
                if (matches) gone.push_back(shared);
                if (!shared || (!session.empty() && it->first == session)) {
                    it = sessions_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& shared : gone) mark_closed(*shared);
        return;
    }
    on_trace_event(method, params);
}

void Browser::on_page_event(Composition::Shared& shared, const std::shared_ptr<Composition::Shared>& owner,
                            const std::string& session, bool child, const std::string& method,
                            const Json& params) {
    if (method == "Fetch.requestPaused") {
        const std::string request = params.value("requestId", std::string());
        const std::string url = params.value("request", Json::object()).value("url", std::string());
        bool allowed = false;
        try {
            allowed = !shared.filter || (*shared.filter)(url);
        } catch (...) {
            allowed = false;
        }
        if (allowed) {
            client_->send("Fetch.continueRequest", {{"requestId", request}}, session);
        } else {
            client_->send("Fetch.failRequest", {{"requestId", request}, {"errorReason", "BlockedByClient"}}, session);
        }
        return;
    }
    if (method == "Target.attachedToTarget") {
        const std::string child_session = params.value("sessionId", std::string());
        const Json& info = params.value("targetInfo", Json::object());
        if (info.value("type", std::string()) == "page") {
            client_->send("Target.closeTarget", {{"targetId", info.value("targetId", std::string())}}, "");
            return;
        }
        // Frames in their own process and workers: the same filter, then
        // let them run.
        add_session(child_session, owner, true);
        if (shared.filter) {
            client_->send("Fetch.enable", {{"patterns", Json::array({{{"urlPattern", "*"}, {"requestStage", "Request"}}})}},
                          child_session);
        }
        client_->send("Target.setAutoAttach", {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}},
                      child_session);
        client_->send("Runtime.runIfWaitingForDebugger", Json::object(), child_session);
        return;
    }
    if (method == "Target.detachedFromTarget") {
        remove_session(params.value("sessionId", std::string()));
        return;
    }
    if (child) return;
    if (method == "Page.javascriptDialogOpening") {
        // Nobody is there to answer a dialog; an open one would stall the page.
        client_->send("Page.handleJavaScriptDialog", {{"accept", false}}, session);
        return;
    }
    if (method == "Page.loadEventFired") {
        {
            std::lock_guard lock(shared.mutex);
            if (!shared.state.navigating || shared.state.closed) return;
        }
        if (!shared.document) {
            client_->send("Runtime.evaluate", {{"expression", runtime_script(shared.height)}}, session);
        }
        {
            std::lock_guard lock(shared.mutex);
            shared.state.loaded = true;
        }
        shared.changed.notify_all();
        return;
    }
    if (method == "Runtime.consoleAPICalled") {
        bool close_page = false;
        handle_console_message(shared, console_text(params.value("args", Json::array())), close_page);
        if (close_page) client_->send("Target.closeTarget", {{"targetId", shared.target_id}}, "");
        return;
    }
    if (method == "Inspector.detached" || method == "Inspector.targetCrashed") {
        mark_closed(shared);
        return;
    }
}

}  // namespace tavik::html_engine
