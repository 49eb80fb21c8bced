#include "tavik-html-engine/cdp_client.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <optional>

#include "tavik-html-engine/diagnostics.hpp"

namespace tavik::html_engine {

namespace {

// One message larger than this ends the connection rather than growing the
// buffer without end (a 4K capture is about 30 MB of base64).
constexpr std::size_t kMaxMessageBytes = 256u * 1024 * 1024;

Json error_answer(std::string_view message) { return Json{{"error", {{"message", message}}}}; }

// Captures and PDFs arrive as one "data" string of megabytes of base64. The
// JSON lexer copies such a string a byte at a time, so a large message has
// that one string cut out and put back whole. Only a string of plain base64
// symbols is taken this way; anything else is parsed as it is.
constexpr std::size_t kLargeMessage = 256 * 1024;

bool base64_symbol(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}

Json parse_message(std::string_view text) {
    if (text.size() >= kLargeMessage) {
        static constexpr std::string_view kKey = "\"data\":\"";
        if (const auto key = text.find(kKey); key != std::string_view::npos) {
            const std::size_t start = key + kKey.size();
            std::size_t end = start;
            while (end < text.size() && base64_symbol(text[end])) ++end;
            if (end < text.size() && text[end] == '"' && end - start >= kLargeMessage / 2) {
                std::string rest;
                rest.reserve(text.size() - (end - start));
                rest.append(text.substr(0, start));
                rest.append(text.substr(end));
                Json message = Json::parse(rest, nullptr, false);
                // Put back only where the cut was: the answer's result.
                if (message.is_object() && message.contains("result") && message["result"].is_object() &&
                    message["result"].value("data", std::string("?")).empty()) {
                    message["result"]["data"] = std::string(text.substr(start, end - start));
                    return message;
                }
            }
        }
    }
    return Json::parse(text, nullptr, false);
}

}  // namespace

CdpClient::CdpClient(utils::UniqueFd socket, EventHandler on_event, std::function<void()> on_disconnect)
    : socket_(std::move(socket)), on_event_(std::move(on_event)), on_disconnect_(std::move(on_disconnect)) {
    if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
    reader_ = std::thread([this] { read_loop(); });
    reader_id_ = reader_.get_id();
}

CdpClient::~CdpClient() {
    stop();
    for (int fd : wake_) {
        if (fd >= 0) ::close(fd);
    }
}

bool CdpClient::connected() const {
    std::lock_guard lock(mutex_);
    return connected_;
}

bool CdpClient::send(std::string_view method, Json params, std::string_view session, Answer answer) {
    std::int64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        if (!connected_) return false;
        id = next_id_++;
        if (answer) pending_.emplace(id, std::move(answer));
    }
    Json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (!session.empty()) message["sessionId"] = session;
    std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
    text.push_back('\0');
    std::lock_guard write(write_mutex_);
    std::size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::send(socket_.get(), text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::lock_guard lock(mutex_);
            pending_.erase(id);
            return false;
        }
        sent += std::size_t(n);
    }
    return true;
}

std::expected<Json, std::string> CdpClient::call(std::string_view method, Json params, std::string_view session,
                                                 std::chrono::nanoseconds timeout) {
    struct Wait {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Json> answer;
    };
    auto wait = std::make_shared<Wait>();
    const bool sent = send(method, std::move(params), session, [wait](const Json& message) {
        {
            std::lock_guard lock(wait->mutex);
            wait->answer = message;
        }
        wait->done.notify_all();
    });
    if (!sent) return std::unexpected(std::string("disconnected"));
    std::unique_lock lock(wait->mutex);
    if (!wait->done.wait_for(lock, timeout, [&] { return wait->answer.has_value(); })) {
        return std::unexpected(std::string("timed out"));
    }
    const Json& answer = *wait->answer;
    if (const auto error = answer.find("error"); error != answer.end()) {
        return std::unexpected(error->value("message", std::string("unknown error")));
    }
    return answer.value("result", Json::object());
}

void CdpClient::stop() {
    {
        std::lock_guard lock(mutex_);
        connected_ = false;
    }
    if (wake_[1] >= 0) {
        const char byte = 1;
        (void)!::write(wake_[1], &byte, 1);
    }
    if (reader_.joinable() && std::this_thread::get_id() != reader_id_) reader_.join();
    fail_pending();
}

void CdpClient::fail_pending() {
    std::map<std::int64_t, Answer> pending;
    {
        std::lock_guard lock(mutex_);
        pending.swap(pending_);
    }
    const Json gone = error_answer("disconnected");
    for (auto& [id, answer] : pending) answer(gone);
}

void CdpClient::read_loop() {
    std::string buffer;
    std::size_t scanned = 0;
    std::vector<char> chunk(1 << 20);
    for (;;) {
        pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const int ready = ::poll(fds, wake_[0] >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || (fds[1].revents & POLLIN) != 0) break;
        const ssize_t n = ::recv(socket_.get(), chunk.data(), chunk.size(), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        buffer.append(chunk.data(), std::size_t(n));
        std::size_t start = 0;
        for (std::size_t end = buffer.find('\0', scanned); end != std::string::npos;
             end = buffer.find('\0', start)) {
            dispatch(std::string_view(buffer).substr(start, end - start));
            start = end + 1;
        }
        buffer.erase(0, start);
        scanned = buffer.size();
        if (buffer.size() > kMaxMessageBytes) break;
    }
    {
        std::lock_guard lock(mutex_);
        connected_ = false;
    }
    fail_pending();
    if (on_disconnect_) on_disconnect_();
}

void CdpClient::dispatch(std::string_view text) {
    const bool traced = frame_diagnostic_sink() != nullptr;
    const auto received = traced ? MonoClock::now() : MonoClock::time_point{};
    Json message = parse_message(text);
    if (message.is_discarded() || !message.is_object()) return;
    const auto started = traced ? MonoClock::now() : MonoClock::time_point{};
    if (const auto id = message.find("id"); id != message.end() && id->is_number_integer()) {
        Answer answer;
        {
            std::lock_guard lock(mutex_);
            if (const auto found = pending_.find(id->get<std::int64_t>()); found != pending_.end()) {
                answer = std::move(found->second);
                pending_.erase(found);
            }
        }
        if (answer) answer(message);
    } else if (const auto method = message.find("method"); method != message.end() && method->is_string()) {
        static const Json kNoParams = Json::object();
        const auto params = message.find("params");
        on_event_(message.value("sessionId", std::string()), method->get<std::string>(),
                  params != message.end() ? *params : kNoParams);
    }
    if (traced) {
        report_phase({.count = 0, .started = received, .ended = started, .phase = "engine_main_pump_dispatch"});
        report_phase({.count = 0, .started = started, .ended = MonoClock::now(), .phase = "engine_main_pump_work"});
    }
}

}  // namespace tavik::html_engine
