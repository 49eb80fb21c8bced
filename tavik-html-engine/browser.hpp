#pragma once
// The running browser: its process, its protocol client and the pages it
// routes protocol events to. Internal to the engine.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "tavik-html-engine/cdp_client.hpp"
#include "tavik-html-engine/state.hpp"

namespace tavik::html_engine {

class Browser {
public:
    // `on_lost` runs on the reader thread when the connection ends without
    // close() having been asked for: the browser went away by itself.
    Browser(pid_t pid, utils::UniqueFd socket, std::function<void()> on_lost = {});
    ~Browser();

    CdpClient& client() { return *client_; }

    // Routes a session's events to a page. Child sessions (frames and
    // workers the page started) only get the request filter.
    void add_session(const std::string& session, const std::shared_ptr<Composition::Shared>& shared, bool child);
    void remove_session(const std::string& session);

    // Browser.close, then SIGKILL after 3 s; joins the reader.
    void close();

    // Every page closed: the browser went away.
    void close_all_pages();

    pid_t pid() const { return pid_; }

    // Chrome tracing: the events collected between Tracing.start and its
    // completion go to the path given at the end.
    void begin_trace(const std::string& categories);
    void end_trace(const std::string& path);

private:
    struct Route {
        std::weak_ptr<Composition::Shared> shared;
        bool child = false;
    };
    void on_event(const std::string& session, const std::string& method, const Json& params);
    void on_page_event(Composition::Shared& shared, const std::shared_ptr<Composition::Shared>& owner,
                       const std::string& session, bool child, const std::string& method, const Json& params);
    void on_browser_event(const std::string& method, const Json& params);
    void on_trace_event(const std::string& method, const Json& params);

    void on_disconnect();

    pid_t pid_;
    std::function<void()> on_lost_;
    std::mutex mutex_;
    std::map<std::string, Route> sessions_;
    bool reaped_ = false;
    std::mutex trace_mutex_;
    Json trace_events_ = Json::array();
    std::string trace_path_;
    std::unique_ptr<CdpClient> client_;
};

// The running browser, or null before initialize and after shutdown.
std::shared_ptr<Browser> current_browser();

// Marks a page closed (target gone, page crashed) and wakes its waiters.
void mark_closed(Composition::Shared& shared);

// The text of a console call: each argument's value, joined by blanks.
std::string console_text(const Json& args);

}  // namespace tavik::html_engine
