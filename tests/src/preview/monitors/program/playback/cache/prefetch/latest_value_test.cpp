// The latest-value channel: a send replaces what the receiver has not
// taken, closing drops what is pending and wakes a waiting receiver.

#include "preview/monitors/program/playback/cache/prefetch/latest_value.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace tavik::commands::metal_preview::program::playback::cache::prefetch {
namespace {

// Counts live copies, so a dropped value shows.
struct Tracked {
    explicit Tracked(int v, std::shared_ptr<int> alive) : value(v), alive(std::move(alive)) { ++*this->alive; }
    Tracked(const Tracked& o) : value(o.value), alive(o.alive) { ++*alive; }
    Tracked(Tracked&& o) noexcept : value(o.value), alive(std::move(o.alive)) {}
    Tracked& operator=(const Tracked&) = delete;
    Tracked& operator=(Tracked&& o) noexcept {
        if (alive) --*alive;
        value = o.value;
        alive = std::move(o.alive);
        return *this;
    }
    ~Tracked() {
        if (alive) --*alive;
    }
    int value;
    std::shared_ptr<int> alive;
};

TEST(LatestValueChannel, ASendReplacesTheValueNotYetTaken) {
    auto alive = std::make_shared<int>(0);
    auto [sender, receiver] = latest_channel<Tracked>();
    sender.send(Tracked(1, alive));
    sender.send(Tracked(2, alive));
    EXPECT_EQ(*alive, 1);  // the first value is gone already
    std::optional<Tracked> got = receiver.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->value, 2);
    EXPECT_FALSE(receiver.try_receive());
}

TEST(LatestValueChannel, DroppingTheSenderClosesAndDropsThePendingValue) {
    auto alive = std::make_shared<int>(0);
    auto channel = latest_channel<Tracked>();
    LatestReceiver<Tracked> receiver = channel.second;
    {
        LatestSender<Tracked> sender = std::move(channel.first);
        sender.send(Tracked(7, alive));
    }
    EXPECT_EQ(*alive, 0);
    EXPECT_TRUE(receiver.closed());
    EXPECT_FALSE(receiver.receive());  // never waits once closed
}

TEST(LatestValueChannel, AWaitingReceiverWakesForAValueAndForTheClose) {
    auto channel = latest_channel<int>();
    auto sender = std::make_unique<LatestSender<int>>(std::move(channel.first));
    LatestReceiver<int> receiver = channel.second;
    std::promise<void> first_taken;
    auto results = std::async(std::launch::async, [&] {
        std::vector<std::optional<int>> out;
        out.push_back(receiver.receive());
        first_taken.set_value();
        out.push_back(receiver.receive());
        return out;
    });
    sender->send(4);
    first_taken.get_future().wait();
    sender.reset();
    const std::vector<std::optional<int>> out = results.get();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(out[1], std::nullopt);
}

TEST(LatestValueChannel, AMovedFromSenderClosesNothing) {
    auto channel = latest_channel<int>();
    LatestReceiver<int> receiver = channel.second;
    LatestSender<int> kept = std::move(channel.first);
    { LatestSender<int> moved = std::move(kept); moved.send(3); kept = std::move(moved); }
    EXPECT_FALSE(receiver.closed());
    EXPECT_EQ(receiver.receive(), 3);
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program::playback::cache::prefetch
