#pragma once
// A bare HTTP peer on 127.0.0.1 for the upload paths the loopback server
// cannot show: one that accepts a connection and never reads from it, and
// one that keeps the raw request so that a multipart body can be read part
// by part, in the order sent; and one that answers every request with the
// bytes a script makes, for clients that must cope with any answer.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavik::test {

struct MultipartPart {
    std::string name;
    std::optional<std::string> filename;
    std::string content_type;  // empty when the part names none
    std::string content;
};

// The parts of a multipart/form-data body whose Content-Type header is
// `content_type`, in order; none when the body does not parse.
std::optional<std::vector<MultipartPart>> parse_multipart(const std::string& content_type, const std::string& body);

class RawHttpPeer {
public:
    enum class Mode {
        Silent,   // accepts and then reads nothing until it goes away
        Capture,  // reads one whole request, answers `status` and `body`
        Scripted, // answers each request with the script's bytes, until destroyed
    };
    // The whole answer (status line, headers, body) to one request, from the
    // request's raw bytes (head and body as sent).
    using Script = std::function<std::string(const std::string& request)>;

    RawHttpPeer(Mode mode, int status = 200, std::string body = "{}");
    explicit RawHttpPeer(Script script);
    ~RawHttpPeer();
    RawHttpPeer(const RawHttpPeer&) = delete;
    RawHttpPeer& operator=(const RawHttpPeer&) = delete;

    std::string base_url() const;
    // Waits for the captured request: its header block and its body.
    std::string head();
    std::string body();
    // The value of a header of the captured request (case-insensitive).
    std::string header(const std::string& name);
    std::uint16_t port() const { return port_; }
    // Scripted: every request answered so far, raw, in order.
    std::vector<std::string> requests();

private:
    void listen_on_loopback();
    void serve();
    void serve_script();

    Mode mode_;
    int status_;
    std::string answer_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::string head_;
    std::string body_;
    std::atomic<bool> captured_{false};
    Script script_;
    std::mutex requests_lock_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace tavik::test
