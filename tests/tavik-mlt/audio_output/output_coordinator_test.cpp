#include "tavik-mlt/audio_output/output_coordinator.hpp"

#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "tavik-mlt/support/waiting_observer.hpp"

namespace tavik::mlt {
namespace {

using namespace std::chrono_literals;

using test::WaitingObserver;

// A device the test switches, with the coordinator's change notice.
struct FakeDevices {
    struct Shared {
        std::mutex mutex;
        OutputDeviceSnapshot snapshot{std::string("speakers"), true};
        DeviceChangedNotice notice;
        std::optional<bool> recovery_on;
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();

    DeviceObserverFactory factory() {
        return [shared = shared](DeviceChangedNotice notice, bool recovery_on) {
            class Observer final : public OutputDeviceObserver {
            public:
                explicit Observer(std::shared_ptr<Shared> state) : state_(std::move(state)) {}
                OutputDeviceSnapshot snapshot() override {
                    std::lock_guard held(state_->mutex);
                    return state_->snapshot;
                }

            private:
                std::shared_ptr<Shared> state_;
            };
            std::lock_guard held(shared->mutex);
            shared->notice = std::move(notice);
            shared->recovery_on = recovery_on;
            return std::unique_ptr<OutputDeviceObserver>(std::make_unique<Observer>(shared));
        };
    }
    void set(std::optional<std::string> device, bool listening = true) {
        std::lock_guard held(shared->mutex);
        shared->snapshot = {std::move(device), listening};
    }
    void notify() {
        DeviceChangedNotice notice;
        {
            std::lock_guard held(shared->mutex);
            notice = shared->notice;
        }
        notice();
    }
};

TEST(OutputCoordinator, ADeviceChangeSuspendsThenResumesEveryOwner) {
    FakeDevices devices;
    auto coordinator = OutputCoordinator::start(devices.factory());
    ASSERT_TRUE(coordinator);
    auto first = std::make_shared<WaitingObserver>();
    auto second = std::make_shared<WaitingObserver>();
    auto first_subscription = (*coordinator)->subscribe(first);
    auto second_subscription = (*coordinator)->subscribe(second);
    ASSERT_TRUE(first_subscription && second_subscription);
    EXPECT_EQ(first_subscription->events().owner(), 1u);
    EXPECT_EQ(second_subscription->events().owner(), 2u);
    EXPECT_FALSE(first_subscription->hold()->load());

    devices.set("headphones");
    devices.notify();
    const auto changes = first->wait_for(2);
    EXPECT_EQ(changes, (std::vector{OutputChange::suspend(), OutputChange::resume(std::nullopt)}));
    EXPECT_EQ(second->wait_for(2).size(), 2u);
    EXPECT_FALSE(first_subscription->hold()->load());
}

TEST(OutputCoordinator, PollsTheDeviceWhileNotListening) {
    FakeDevices devices;
    devices.set("speakers", false);
    auto coordinator = OutputCoordinator::start(devices.factory());
    ASSERT_TRUE(coordinator);
    auto owner = std::make_shared<WaitingObserver>();
    auto subscription = (*coordinator)->subscribe(owner);
    ASSERT_TRUE(subscription);
    // No notice: the 250 ms device check finds the device gone.
    devices.set(std::nullopt, false);
    EXPECT_EQ(owner->wait_for(1).front(), OutputChange::suspend());
}

TEST(OutputCoordinator, AStalledOwnerIsResumedAtItsFrame) {
    FakeDevices devices;
    auto coordinator = OutputCoordinator::start(devices.factory());
    ASSERT_TRUE(coordinator);
    auto stalled = std::make_shared<WaitingObserver>();
    auto subscription = (*coordinator)->subscribe(stalled);
    ASSERT_TRUE(subscription);
    const Position position{120, std::chrono::steady_clock::now()};
    subscription->events().clock_stalled(position);
    EXPECT_EQ(stalled->wait_for(2), (std::vector{OutputChange::suspend(), OutputChange::resume(position)}));
}

TEST(OutputCoordinator, WithRecoveryOffEventsChangeNothing) {
    FakeDevices devices;
    auto [sender, receiver] = Channel<coordinator::Command>::make();
    std::thread loop([&, receiver = std::move(receiver), sender = sender]() mutable {
        coordinator::run(std::move(receiver), std::move(sender), devices.factory(), false);
    });
    auto owner = std::make_shared<WaitingObserver>();
    {
        auto subscription = coordinator::subscribe(sender, owner);
        ASSERT_TRUE(subscription);
        subscription->events().clock_stalled({1, std::chrono::steady_clock::now()});
        sender.send(OutputEvent{output_event::OutputLost{}});
        // Commands are served in order: once this answer came, the events
        // before it were handled.
        ASSERT_TRUE(coordinator::subscribe(sender, std::make_shared<WaitingObserver>()));
        EXPECT_TRUE(owner->wait_for(0).empty());
    }
    sender.send(coordinator::Shutdown{});
    loop.join();
    EXPECT_EQ(devices.shared->recovery_on, false);
    EXPECT_FALSE(coordinator::recovery_enabled("off"));
    EXPECT_TRUE(coordinator::recovery_enabled("OFF"));
    EXPECT_TRUE(coordinator::recovery_enabled(nullptr));
    EXPECT_EQ(platform::NoDeviceEvents().snapshot(), (OutputDeviceSnapshot{std::nullopt, true}));
}

TEST(OutputCoordinator, SubscribingToAnEndedCoordinatorFailsWithTheChannelTexts) {
    auto owner = std::make_shared<WaitingObserver>();
    {
        auto [sender, receiver] = Channel<coordinator::Command>::make();
        { auto gone = std::move(receiver); }
        const auto refused = coordinator::subscribe(sender, owner);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "sending on a closed channel");
    }
    {
        // The coordinator takes the request and ends without answering.
        auto [sender, receiver] = Channel<coordinator::Command>::make();
        std::thread ending([receiver = std::move(receiver)]() mutable { (void)receiver.receive(); });
        const auto unanswered = coordinator::subscribe(sender, owner);
        ending.join();
        ASSERT_FALSE(unanswered);
        EXPECT_EQ(unanswered.error(), "receiving on a closed channel");
    }
}

}  // namespace
}  // namespace tavik::mlt
