#pragma once
// The audio output coordinator. Several playback owners play through their
// own MLT consumers; when the default output device changes or goes away, or
// an owner's audio clock stops, every consumer must be stopped and reopened
// on the current device and the owners resumed at the right frame. The
// coordinator watches the device, collects the owners' clock reports,
// decides, and tells every owner in a fixed order and synchronously. It runs
// on its own thread and is reached only through its command queue.

#include <atomic>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>

#include "tavik-mlt/audio_output/channel.hpp"
#include "tavik-mlt/audio_output/platform.hpp"
#include "tavik-mlt/audio_output/state.hpp"

namespace tavik::mlt {

// Implemented by the playback owners: act on the change (on the owner's own
// worker) and answer once it has taken effect. Called on the coordinator's
// thread, which it blocks; it must not wait for the coordinator.
class OutputObserver {
public:
    virtual ~OutputObserver() = default;
    virtual std::expected<void, std::string> apply(const OutputChange& change) = 0;
};

class OutputSubscription;
using HoldFlag = std::shared_ptr<std::atomic<bool>>;

namespace coordinator {

struct Subscribe {
    std::shared_ptr<OutputObserver> observer;
    Channel<OutputSubscription>::Sender reply;
};
struct Unsubscribe {
    OwnerId owner;
};
struct DeviceChanged {};
struct Shutdown {};
using Command = std::variant<OutputEvent, Subscribe, Unsubscribe, DeviceChanged, Shutdown>;
using CommandSender = Channel<Command>::Sender;
using CommandReceiver = Channel<Command>::Receiver;

// One subscribed owner.
struct Observer {
    std::shared_ptr<OutputObserver> observer;
    HoldFlag hold;
};

// The state and the observers, advanced by events; carries the actions out
// on the observers in ascending owner order.
class Machine {
public:
    void advance(const OutputEvent& event, Instant now);

    // Registers an owner under the next id; a latecomer joins a suspension
    // in progress at once. Answers the id and its hold flag.
    std::pair<OwnerId, HoldFlag> subscribe(std::shared_ptr<OutputObserver> observer);
    void unsubscribe(OwnerId owner, Instant now);

    bool is_subscribed(OwnerId owner) const { return observers_.contains(owner); }
    const OutputState& state() const { return state_; }

private:
    void tell(const Observer& observer, const OutputChange& change);

    OutputState state_ = output_state::Idle{};
    std::map<OwnerId, Observer> observers_;
    OwnerId last_id_ = 0;
};

// The coordinator loop; returns when told to shut down or when every sender
// is gone. `recovery_on` false discards every event.
void run(CommandReceiver receiver, CommandSender sender, const DeviceObserverFactory& devices,
         bool recovery_on);

// Registers `observer` with the coordinator behind `sender` and waits for
// its answer: "sending on a closed channel" when the coordinator has ended,
// "receiving on a closed channel" when it ended before answering.
std::expected<OutputSubscription, std::string> subscribe(const CommandSender& sender,
                                                         std::shared_ptr<OutputObserver> observer);

// TAVIK_AUDIO_OUTPUT_RECOVERY exactly "off" turns recovery off.
bool recovery_enabled(const char* value);

}  // namespace coordinator

// The owner's handle for reporting its audio clock. Send failures are
// ignored: a coordinator that has ended has nothing to recover.
class OutputEvents {
public:
    OutputEvents(coordinator::CommandSender sender, OwnerId owner)
        : sender_(std::move(sender)), owner_(owner) {}

    void clock_stalled(Position position) const;
    void clock_recovered() const;
    OwnerId owner() const { return owner_; }
    const coordinator::CommandSender& sender() const { return sender_; }

private:
    coordinator::CommandSender sender_;
    OwnerId owner_;
};

// Held by the owner for as long as it plays; dropping it unsubscribes.
class OutputSubscription {
public:
    OutputSubscription(OutputEvents events, HoldFlag hold)
        : events_(std::move(events)), hold_(std::move(hold)) {}
    OutputSubscription(OutputSubscription&& other) noexcept
        : events_(std::exchange(other.events_, std::nullopt)), hold_(std::move(other.hold_)) {}
    OutputSubscription& operator=(OutputSubscription&& other) noexcept;
    OutputSubscription(const OutputSubscription&) = delete;
    OutputSubscription& operator=(const OutputSubscription&) = delete;
    ~OutputSubscription();

    OutputEvents events() const { return *events_; }
    const HoldFlag& hold() const { return hold_; }

private:
    void unsubscribe();
    std::optional<OutputEvents> events_;
    HoldFlag hold_;
};

// The sending end of the coordinator with its thread. Shutting it down
// (destruction) ends the loop and waits for the thread.
class OutputCoordinator {
public:
    // Starts the thread "tavik-audio-output"; the text of the failure when
    // the thread cannot be created. `devices` defaults to the platform's.
    static std::expected<std::unique_ptr<OutputCoordinator>, std::string> start(
        DeviceObserverFactory devices = {});
    ~OutputCoordinator();
    OutputCoordinator(const OutputCoordinator&) = delete;
    OutputCoordinator& operator=(const OutputCoordinator&) = delete;

    // Registers `observer`; blocks until the coordinator answers.
    std::expected<OutputSubscription, std::string> subscribe(std::shared_ptr<OutputObserver> observer);

    // A device change notice, as the platform observer sends it.
    void device_changed() const;

private:
    explicit OutputCoordinator(coordinator::CommandSender sender) : sender_(std::move(sender)) {}
    coordinator::CommandSender sender_;
    std::thread thread_;
};

namespace audio_output {
// One debug-level event under the audio output's log target.
void diagnostic(std::string_view message);
}  // namespace audio_output

}  // namespace tavik::mlt
