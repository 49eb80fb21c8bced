#pragma once
// The Claude Code driver's side of steering: follow-ups taken from the
// turn's inbox are written to the child one per pass, an immediate one
// after an interrupt line and only once the interrupted response has ended,
// and each is answered once Claude Code replays its uuid. Whatever is
// still open when the run ends is answered then, so no sender waits on.

#include <map>
#include <optional>
#include <string>

#include "local_agent/steering.hpp"
#include "runtime/runtime.hpp"

namespace tavik::local_agent::claude::steering {

namespace inbox = ::tavik::local_agent::steering;

// While it lives, the turn's inbox is served by this driver.
class ActiveDriver {
public:
    explicit ActiveDriver(std::optional<std::string> message_id);
    ActiveDriver(const ActiveDriver&) = delete;
    ActiveDriver& operator=(const ActiveDriver&) = delete;
    ~ActiveDriver() { reset(); }
    void reset();

private:
    std::optional<std::string> message_id_;
};
ActiveDriver activate(const std::optional<std::string>& message_id);

// The next queued input of the turn; none when none is queued.
std::optional<inbox::Input> take(const std::optional<std::string>& message_id);
bool has_pending(const std::optional<std::string>& message_id);

// The interrupt line: {"request":{"subtype":"interrupt"},"request_id":…,"type":"control_request"}.
std::string interrupt_line();
// The follow-up's user message line with its top-level "uuid".
std::string follow_up_line(const std::string& text, const std::string& uuid);

class Pending {
public:
    explicit Pending(std::optional<std::string> message_id) : message_id_(std::move(message_id)) {}
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    ~Pending() { finish(); }

    // One pass: at most one follow-up goes to the child.
    runtime::Task<void> forward(int stdin_fd);
    // At every result (it ends the running response): writes the held follow-up; its error text when that
    // write failed (the run ends with it).
    runtime::Task<std::optional<std::string>> resume_interrupted(int stdin_fd);
    // Whether the last resume_interrupted wrote a held follow-up (the
    // result then belongs to the interrupted response).
    bool resumed_just_now() const { return resumed_; }
    // Claude Code goes on answering: something awaits its replay, is held,
    // or is queued.
    bool keeps_turn_open() const;
    // A replayed uuid: its follow-up is taken in.
    runtime::Task<void> acknowledge(const std::string& uuid);
    // Answers what is still open: awaiting ones with an error, a held one
    // as not accepted.
    void finish();

private:
    struct Held {
        std::string uuid;
        std::string line;
        inbox::Input input;
    };
    std::optional<std::string> message_id_;
    std::optional<Held> interrupted_;
    std::map<std::string, inbox::Input> awaiting_;
    bool resumed_ = false;
    // A response is under way (the first message's, from the start), so an
    // immediate follow-up has something to interrupt.
    bool responding_ = true;
};

}  // namespace tavik::local_agent::claude::steering
