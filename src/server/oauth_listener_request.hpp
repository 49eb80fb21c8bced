#pragma once
// One browser request held by a loopback sign-in listener. The listener's
// worker thread keeps the browser's connection open until somebody answers
// the request (from any thread); answering twice, or answering after the
// browser went away, changes nothing.

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tavik::server::login_result_page {

// What goes back to the browser; the server adds the length and framing.
struct PageResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // "Content-Type" among them
    std::string body;
};

class HeldRequest {
public:
    struct Slot;
    explicit HeldRequest(std::shared_ptr<Slot> slot, std::string target)
        : slot_(std::move(slot)), target_(std::move(target)) {}
    HeldRequest(HeldRequest&&) noexcept = default;
    HeldRequest& operator=(HeldRequest&&) noexcept = default;
    // An unanswered request is answered 500 so that its worker thread ends.
    ~HeldRequest();

    // The raw request target, path and query as the browser sent them.
    const std::string& target() const { return target_; }
    void answer(PageResponse response);

    // For the listener: a request and the slot its worker waits on.
    static std::pair<HeldRequest, std::shared_ptr<Slot>> make(std::string target);
    // Blocks the worker until the request is answered.
    static PageResponse wait(Slot& slot);

private:
    std::shared_ptr<Slot> slot_;
    std::string target_;
};

}  // namespace tavik::server::login_result_page
