#pragma once
// A DevTools protocol client over the browser's pipe: zero-terminated JSON
// messages on one socket. A reader thread reads every message and runs the
// answer callbacks and the event handler on itself (it is the thread all
// page handlers run on); any thread may send.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "utils/unique_fd.hpp"

namespace tavik::html_engine {

using Json = nlohmann::json;

class CdpClient {
public:
    // The whole answer message ({"id", "result"} or {"id", "error"}).
    using Answer = std::function<void(const Json& message)>;
    // (session id or "" for the browser, method, params)
    using EventHandler = std::function<void(const std::string& session, const std::string& method,
                                            const Json& params)>;

    CdpClient(utils::UniqueFd socket, EventHandler on_event, std::function<void()> on_disconnect);
    CdpClient(const CdpClient&) = delete;
    CdpClient& operator=(const CdpClient&) = delete;
    // Stops the reader.
    ~CdpClient();

    // Sends a command; `answer` runs on the reader thread. False when the
    // connection is gone (the answer never runs then).
    bool send(std::string_view method, Json params, std::string_view session, Answer answer = {});

    // Sends and waits for the result (never on the reader thread); the
    // protocol's error message, or "timed out", "disconnected".
    std::expected<Json, std::string> call(std::string_view method, Json params, std::string_view session,
                                          std::chrono::nanoseconds timeout);

    // Ends the connection and joins the reader; pending answers get an error.
    void stop();

    bool connected() const;
    bool on_reader_thread() const { return std::this_thread::get_id() == reader_id_; }

private:
    void read_loop();
    void dispatch(std::string_view text);
    void fail_pending();

    utils::UniqueFd socket_;
    EventHandler on_event_;
    std::function<void()> on_disconnect_;
    mutable std::mutex mutex_;  // next_id_, pending_, connected_
    std::mutex write_mutex_;
    std::int64_t next_id_ = 1;
    std::map<std::int64_t, Answer> pending_;
    bool connected_ = true;
    int wake_[2] = {-1, -1};  // the stop signal for the reader's poll
    std::thread reader_;
    std::thread::id reader_id_;
};

}  // namespace tavik::html_engine
