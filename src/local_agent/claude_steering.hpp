#pragma once
// The Claude Code driver's side of steering: a follow-up taken from the
// turn's inbox is prepared by the product server and written to the child
// one per pass, an immediate one after an interrupt line and only once the
// interrupted response has ended; each is acknowledged once Claude Code
// replays its uuid. Whatever is still open when the run ends is answered
// then, so no sender waits on.

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "local_agent/steering.hpp"
#include "platform/app_handle.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"
#include "server/local_runtime.hpp"
#include "utils/unique_fd.hpp"

namespace tavik::local_agent::claude::steering {

namespace inbox = ::tavik::local_agent::steering;

// The interrupt line: {"request":{"subtype":"interrupt"},"request_id":…,"type":"control_request"}.
std::string interrupt_line();
// The prepared follow-up as a user message line with its top-level "uuid".
std::string follow_up_line(const server::local_runtime::PreparedSteeringInput& prepared, const std::string& uuid);

// The turn inbox's wake-up as a descriptor, so the driver can wait for it
// and for the child's output in one poll. Readable after a wake-up until
// `drain`; the relay that feeds it ends when this is dropped.
class WakeDescriptor {
public:
    explicit WakeDescriptor(std::shared_ptr<runtime::Notify> notify);
    WakeDescriptor(const WakeDescriptor&) = delete;
    WakeDescriptor& operator=(const WakeDescriptor&) = delete;
    ~WakeDescriptor();

    int fd() const;
    // Whether a wake-up came since the last call; clears it.
    bool drain() const;

    struct Relay {
        std::shared_ptr<runtime::Notify> notify;
        utils::UniqueFd fd;
        std::atomic<bool> stop{false};
    };

private:
    std::shared_ptr<Relay> relay_;
};

class Pending {
public:
    explicit Pending(platform::AppHandle* app) : app_(app) {}
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    ~Pending() { finish(); }

    // One pass, in the turn's task: at most one follow-up goes to the child.
    runtime::Task<void> forward(int stdin_fd);
    // At every result (it ends the running response): writes the held follow-up; its error text when that
    // write failed (the run ends with it).
    runtime::Task<std::optional<std::string>> resume_interrupted(int stdin_fd);
    // Whether the last resume_interrupted wrote a held follow-up (the
    // result then belongs to the interrupted response).
    bool resumed_just_now() const { return resumed_; }
    // Claude Code has answered everything written to it: true from a result
    // with nothing awaiting its replay until the next line is written.
    bool idle() const { return idle_; }
    // Claude Code goes on answering: something awaits its replay, is held,
    // or is queued.
    bool keeps_turn_open() const;
    // A replayed uuid: its follow-up is taken in, recorded and answered.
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
    platform::AppHandle* app_;
    std::optional<Held> interrupted_;
    std::map<std::string, inbox::Input> awaiting_;
    bool resumed_ = false;
    // A response is under way (the first message's, from the start), so an
    // immediate follow-up has something to interrupt.
    bool responding_ = true;
    bool idle_ = false;
};

}  // namespace tavik::local_agent::claude::steering
