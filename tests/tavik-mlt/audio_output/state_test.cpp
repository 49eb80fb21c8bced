#include "tavik-mlt/audio_output/state.hpp"

#include <gtest/gtest.h>

#include "tavik-mlt/audio_output/output_coordinator.hpp"

namespace tavik::mlt {
namespace {

using namespace std::chrono_literals;
using namespace output_state;
namespace ev = output_event;

const Instant t0{std::chrono::hours(10)};

Position at(std::uint32_t frame) { return {frame, t0}; }

TEST(OutputStateMachine, Table) {
    const Positions one{{1, at(10)}};
    const Positions two{{1, at(10)}, {2, at(20)}};
    struct Case {
        const char* name;
        OutputState state;
        OutputEvent event;
        Instant now;
        OutputState next;
        std::vector<OutputAction> actions;
    };
    const Case cases[] = {
        {"idle stall probes", Idle{}, ev::ClockStalled{1, at(10)}, t0, Probing{t0 + 250ms, one}, {}},
        {"idle loss reopens", Idle{}, ev::OutputLost{}, t0, Reopening{true, {}}, {output_action::Suspend{}}},
        {"probing change keeps positions", Probing{t0, one}, ev::OutputChanged{"a", "b"}, t0, Reopening{true, one},
         {output_action::Suspend{}}},
        {"first device appearing is a change", Idle{}, ev::OutputChanged{std::nullopt, "b"}, t0, Reopening{true, {}},
         {output_action::Suspend{}}},
        {"equal devices change nothing", Probing{t0, one}, ev::OutputChanged{"a", "a"}, t0, Probing{t0, one}, {}},
        {"resuming loses positions", Resuming{}, ev::OutputLost{}, t0, Reopening{true, {}}, {output_action::Suspend{}}},
        {"settling change restarts the wait", Settling{t0, one}, ev::OutputChanged{"a", "b"}, t0 + 600ms,
         Settling{t0 + 1600ms, one}, {}},
        {"settling loss restarts the wait", Settling{t0, one}, ev::OutputLost{}, t0 + 5ms, Settling{t0 + 1005ms, one},
         {}},
        {"probing stall replaces", Probing{t0 + 250ms, one}, ev::ClockStalled{1, at(11)}, t0 + 100ms,
         Probing{t0 + 250ms, {{1, at(11)}}}, {}},
        {"probing stall inserts", Probing{t0 + 250ms, one}, ev::ClockStalled{2, at(20)}, t0, Probing{t0 + 250ms, two},
         {}},
        {"probing recovery of the last goes idle", Probing{t0, one}, ev::ClockRecovered{1}, t0, Idle{}, {}},
        {"probing drop of one keeps probing", Probing{t0, two}, ev::OwnerDropped{1}, t0, Probing{t0, {{2, at(20)}}},
         {}},
        {"probing timer early", Probing{t0 + 250ms, one}, ev::Timer{}, t0 + 249ms, Probing{t0 + 250ms, one}, {}},
        {"probing timer due", Probing{t0 + 250ms, one}, ev::Timer{}, t0 + 250ms, Reopening{false, one},
         {output_action::Suspend{}}},
        {"reopening drop", Reopening{true, two}, ev::OwnerDropped{2}, t0, Reopening{true, one}, {}},
        {"settling recovery", Settling{t0, two}, ev::ClockRecovered{1}, t0, Settling{t0, {{2, at(20)}}}, {}},
        {"suspended to settle", Reopening{true, one}, ev::Suspended{}, t0, Settling{t0 + 1s, one}, {}},
        {"suspended to resume", Reopening{false, one}, ev::Suspended{}, t0, Resuming{},
         {output_action::Resume{one}}},
        {"settled", Settling{t0 + 1s, one}, ev::Timer{}, t0 + 1s, Resuming{}, {output_action::Resume{one}}},
        {"resumed from anywhere", Settling{t0, one}, ev::Resumed{}, t0, Idle{}, {}},
        {"stall outside idle and probing ignored", Settling{t0, one}, ev::ClockStalled{2, at(3)}, t0,
         Settling{t0, one}, {}},
        {"idle recovery ignored", Idle{}, ev::ClockRecovered{1}, t0, Idle{}, {}},
    };
    for (const auto& c : cases) {
        const auto [state, actions] = next(c.state, c.event, c.now);
        EXPECT_EQ(state, c.next) << c.name << ": " << debug_string(state);
        EXPECT_EQ(actions, c.actions) << c.name;
    }
}

// An owner that records what it was told, and how its hold flag stood.
class RecordingObserver final : public OutputObserver {
public:
    std::expected<void, std::string> apply(const OutputChange& change) override {
        changes.push_back(change);
        return {};
    }
    std::vector<OutputChange> changes;
};

struct MachineTest : testing::Test {
    coordinator::Machine machine;
    std::shared_ptr<RecordingObserver> first = std::make_shared<RecordingObserver>();
    std::shared_ptr<RecordingObserver> second = std::make_shared<RecordingObserver>();
    HoldFlag first_hold;
    HoldFlag second_hold;

    void SetUp() override {
        OwnerId id = 0;
        std::tie(id, first_hold) = machine.subscribe(first);
        EXPECT_EQ(id, 1u);
        std::tie(id, second_hold) = machine.subscribe(second);
        EXPECT_EQ(id, 2u);
    }
};

TEST_F(MachineTest, AStallRecoveredInTimeSuspendsNobody) {
    machine.advance(ev::ClockStalled{1, at(30)}, t0);
    machine.advance(ev::ClockRecovered{1}, t0 + 200ms);
    machine.advance(ev::Timer{}, t0 + 250ms);
    EXPECT_TRUE(first->changes.empty());
    EXPECT_TRUE(std::holds_alternative<Idle>(machine.state()));
}

TEST_F(MachineTest, AnOpenStallSuspendsEveryoneAndResumesTheStalledOwnerAtItsFrame) {
    machine.advance(ev::ClockStalled{1, at(30)}, t0);
    machine.advance(ev::Timer{}, t0 + 250ms);
    const std::vector<OutputChange> stalled{OutputChange::suspend(), OutputChange::resume(at(30))};
    const std::vector<OutputChange> other{OutputChange::suspend(), OutputChange::resume(std::nullopt)};
    EXPECT_EQ(first->changes, stalled);
    EXPECT_EQ(second->changes, other);
    EXPECT_FALSE(first_hold->load());
    EXPECT_TRUE(std::holds_alternative<Idle>(machine.state()));
}

TEST_F(MachineTest, TwoDeviceChangesGiveOneSuspensionAndOneResumption) {
    machine.advance(ev::OutputChanged{"a", "b"}, t0);
    EXPECT_EQ(first->changes, std::vector{OutputChange::suspend()});
    EXPECT_TRUE(first_hold->load());
    machine.advance(ev::OutputChanged{"b", "c"}, t0 + 600ms);
    machine.advance(ev::Timer{}, t0 + 1s);
    EXPECT_EQ(first->changes.size(), 1u);
    ASSERT_EQ(state_deadline(machine.state()), t0 + 1600ms);
    machine.advance(ev::Timer{}, t0 + 1600ms);
    EXPECT_EQ(first->changes, (std::vector{OutputChange::suspend(), OutputChange::resume(std::nullopt)}));
    EXPECT_FALSE(first_hold->load());
}

TEST_F(MachineTest, ALatecomerJoinsASuspensionAndIsResumedWithTheOthers) {
    machine.advance(ev::OutputLost{}, t0);
    ASSERT_TRUE(std::holds_alternative<Settling>(machine.state()));
    auto late = std::make_shared<RecordingObserver>();
    const auto [id, hold] = machine.subscribe(late);
    EXPECT_EQ(id, 3u);
    EXPECT_TRUE(hold->load());
    EXPECT_EQ(late->changes, std::vector{OutputChange::suspend()});
    machine.advance(ev::Timer{}, t0 + 1s);
    EXPECT_EQ(late->changes.back(), OutputChange::resume(std::nullopt));
    EXPECT_FALSE(hold->load());
}

TEST_F(MachineTest, TheOnlyStalledOwnerLeavingEndsTheProbe) {
    machine.advance(ev::ClockStalled{2, at(5)}, t0);
    machine.unsubscribe(2, t0 + 10ms);
    EXPECT_TRUE(std::holds_alternative<Idle>(machine.state()));
    EXPECT_FALSE(machine.is_subscribed(2));
}

TEST_F(MachineTest, AnOwnerThatFailsDoesNotStopTheOthers) {
    class Gone final : public OutputObserver {
        std::expected<void, std::string> apply(const OutputChange&) override {
            return std::unexpected(std::string("sending on a closed channel"));
        }
    };
    coordinator::Machine machine_with_gone;
    machine_with_gone.subscribe(std::make_shared<Gone>());
    auto alive = std::make_shared<RecordingObserver>();
    machine_with_gone.subscribe(alive);
    machine_with_gone.advance(ev::OutputLost{}, t0);
    EXPECT_EQ(alive->changes, std::vector{OutputChange::suspend()});
}

}  // namespace
}  // namespace tavik::mlt
