#include "tavik-mlt/audio_output/output_coordinator.hpp"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <system_error>

#include "utils/log.hpp"

namespace tavik::mlt {

namespace {

constexpr std::string_view kAudioOutputTarget = "tavik_mlt::audio_output";
constexpr std::string_view kCoordinatorTarget = "tavik_mlt::audio_output::coordinator";
// How often the device is checked while notifications are not arriving.
constexpr std::chrono::milliseconds kDevicePollInterval{250};

Instant now() { return std::chrono::steady_clock::now(); }

std::optional<Instant> earliest(std::optional<Instant> a, std::optional<Instant> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

}  // namespace

namespace coordinator {

void Machine::tell(const Observer& observer, const OutputChange& change) {
    if (auto applied = observer.observer->apply(change); !applied) {
        log::debug(kCoordinatorTarget, "output owner unavailable",
                   {{"error", applied.error()}, {"change", debug_string(change)}});
    }
}

void Machine::advance(const OutputEvent& event, Instant at) {
    log::debug(kCoordinatorTarget, "output recovery event",
               {{"event", debug_string(event)}, {"phase", debug_string(state_)}});
    auto [state, actions] = next(state_, event, at);
    state_ = std::move(state);
    for (const auto& action : actions) {
        if (std::holds_alternative<output_action::Suspend>(action)) {
            for (const auto& [owner, observer] : observers_) {
                observer.hold->store(true);
                tell(observer, OutputChange::suspend());
            }
            // The owners were told synchronously, so the suspension completes at
            // the instant of the event that caused it; reading the clock here
            // would mix real time into a machine driven by the caller's time.
            advance(output_event::Suspended{}, at);
        } else {
            const auto& positions = std::get<output_action::Resume>(action).positions;
            for (const auto& [owner, observer] : observers_) {
                std::optional<Position> at_frame;
                if (const auto found = positions.find(owner); found != positions.end()) {
                    at_frame = found->second;
                }
                observer.hold->store(false);
                tell(observer, OutputChange::resume(at_frame));
            }
            advance(output_event::Resumed{}, at);
        }
    }
}

std::pair<OwnerId, HoldFlag> Machine::subscribe(std::shared_ptr<OutputObserver> observer) {
    const bool joining_suspension = holds_output(state_);
    auto hold = std::make_shared<std::atomic<bool>>(joining_suspension);
    const OwnerId id = ++last_id_;
    const auto& stored = observers_.insert_or_assign(id, Observer{std::move(observer), hold}).first->second;
    if (joining_suspension) {
        hold->store(true);
        tell(stored, OutputChange::suspend());
    }
    return {id, hold};
}

void Machine::unsubscribe(OwnerId owner, Instant at) {
    observers_.erase(owner);
    advance(output_event::OwnerDropped{owner}, at);
}

std::expected<OutputSubscription, std::string> subscribe(const CommandSender& sender,
                                                         std::shared_ptr<OutputObserver> observer) {
    auto [reply, answer] = Channel<OutputSubscription>::make();
    if (!sender.send(Subscribe{std::move(observer), std::move(reply)})) {
        return std::unexpected(std::string(kSendOnClosedChannel));
    }
    auto received = answer.receive();
    if (auto* subscription = std::get_if<OutputSubscription>(&received)) return std::move(*subscription);
    return std::unexpected(std::string(kReceiveOnClosedChannel));
}

bool recovery_enabled(const char* value) { return value == nullptr || std::strcmp(value, "off") != 0; }

void run(CommandReceiver receiver, CommandSender sender, const DeviceObserverFactory& devices,
         bool recovery_on) {
    auto observer = devices([sender] { sender.send(DeviceChanged{}); }, recovery_on);
    auto last = observer->snapshot();
    auto check_due = now() + kDevicePollInterval;
    Machine machine;

    const auto check_device = [&] {
        auto snapshot = observer->snapshot();
        check_due = now() + kDevicePollInterval;
        auto previous = std::exchange(last, snapshot);
        if (previous.device == snapshot.device) return;
        if (previous.device && !snapshot.device) {
            machine.advance(output_event::OutputLost{}, now());
        } else {
            machine.advance(output_event::OutputChanged{previous.device, snapshot.device.value_or("")},
                            now());
        }
    };

    for (;;) {
        const auto wake = earliest(state_deadline(machine.state()),
                                   last.listening ? std::nullopt : std::optional(check_due));
        auto received = receiver.receive(wake);
        if (const auto* failure = std::get_if<ReceiveFailure>(&received)) {
            if (*failure == ReceiveFailure::Disconnected) break;
            if (!last.listening && now() >= check_due) {
                check_device();
            } else {
                machine.advance(output_event::Timer{}, now());
            }
            continue;
        }
        auto& command = std::get<Command>(received);
        if (auto* subscribe = std::get_if<Subscribe>(&command)) {
            auto [id, hold] = machine.subscribe(std::move(subscribe->observer));
            // A subscription the caller can no longer take is dropped, and
            // dropping it unsubscribes the owner again.
            subscribe->reply.send(OutputSubscription(OutputEvents(sender, id), hold));
        } else if (const auto* unsubscribe = std::get_if<Unsubscribe>(&command)) {
            machine.unsubscribe(unsubscribe->owner, now());
        } else if (const auto* event = std::get_if<OutputEvent>(&command)) {
            if (!recovery_on) continue;
            if (const auto* stalled = std::get_if<output_event::ClockStalled>(event);
                stalled != nullptr && !machine.is_subscribed(stalled->owner)) {
                continue;
            }
            if (const auto* recovered = std::get_if<output_event::ClockRecovered>(event);
                recovered != nullptr && !machine.is_subscribed(recovered->owner)) {
                continue;
            }
            machine.advance(*event, now());
        } else if (std::holds_alternative<DeviceChanged>(command)) {
            check_device();
        } else {
            break;
        }
    }
}

}  // namespace coordinator

void OutputEvents::clock_stalled(Position position) const {
    sender_.send(OutputEvent{output_event::ClockStalled{owner_, position}});
}

void OutputEvents::clock_recovered() const {
    sender_.send(OutputEvent{output_event::ClockRecovered{owner_}});
}

OutputSubscription& OutputSubscription::operator=(OutputSubscription&& other) noexcept {
    if (this != &other) {
        unsubscribe();
        events_ = std::exchange(other.events_, std::nullopt);
        hold_ = std::move(other.hold_);
    }
    return *this;
}

OutputSubscription::~OutputSubscription() { unsubscribe(); }

void OutputSubscription::unsubscribe() {
    if (!events_) return;
    events_->sender().send(coordinator::Unsubscribe{events_->owner()});
    events_.reset();
}

std::expected<std::unique_ptr<OutputCoordinator>, std::string> OutputCoordinator::start(
    DeviceObserverFactory devices) {
    if (!devices) devices = &platform::create;
    auto [sender, receiver] = Channel<coordinator::Command>::make();
    std::unique_ptr<OutputCoordinator> started(new OutputCoordinator(sender));
    const bool recovery_on = coordinator::recovery_enabled(std::getenv("TAVIK_AUDIO_OUTPUT_RECOVERY"));
    try {
        started->thread_ = std::thread(
            [receiver = std::move(receiver), sender = std::move(sender), devices = std::move(devices),
             recovery_on]() mutable {
                // Linux thread names hold 15 bytes: "tavik-audio-output" is
                // cut to its first 15.
                pthread_setname_np(pthread_self(), "tavik-audio-out");
                coordinator::run(std::move(receiver), std::move(sender), devices, recovery_on);
            });
    } catch (const std::system_error& error) {
        return std::unexpected(std::string(error.what()));
    }
    return started;
}

OutputCoordinator::~OutputCoordinator() {
    sender_.send(coordinator::Shutdown{});
    if (thread_.joinable()) thread_.join();
}

std::expected<OutputSubscription, std::string> OutputCoordinator::subscribe(
    std::shared_ptr<OutputObserver> observer) {
    return coordinator::subscribe(sender_, std::move(observer));
}

void OutputCoordinator::device_changed() const { sender_.send(coordinator::DeviceChanged{}); }

namespace audio_output {
void diagnostic(std::string_view message) { log::debug(kAudioOutputTarget, message); }
}  // namespace audio_output

}  // namespace tavik::mlt
