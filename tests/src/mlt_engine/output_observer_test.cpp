#include "mlt_engine/output_observer.hpp"

#include <thread>

#include <gtest/gtest.h>

namespace tavik::mlt_engine {
namespace {

TEST(WorkerOutputObserver, WaitsForTheWorkerToApplyTheChange) {
    auto [sender, inbox] = mlt::Channel<OutputChangeRequest>::make();
    std::vector<mlt::OutputChange> applied;
    std::thread worker([&applied, inbox = std::move(inbox)]() mutable {
        for (;;) {
            auto received = inbox.receive();
            auto* request = std::get_if<OutputChangeRequest>(&received);
            if (request == nullptr) return;
            applied.push_back(request->change);
            request->acknowledge();
        }
    });
    {
        WorkerOutputObserver observer(sender);
        EXPECT_TRUE(observer.apply(mlt::OutputChange::suspend()));
        EXPECT_TRUE(observer.apply(mlt::OutputChange::resume(mlt::Position{12, {}})));
    }
    { auto last = std::move(sender); }
    worker.join();
    EXPECT_EQ(applied, (std::vector{mlt::OutputChange::suspend(), mlt::OutputChange::resume(mlt::Position{12, {}})}));
}

TEST(WorkerOutputObserver, AGoneWorkerIsReportedWithTheChannelTexts) {
    {
        auto [sender, inbox] = mlt::Channel<OutputChangeRequest>::make();
        { auto gone = std::move(inbox); }
        const auto applied = WorkerOutputObserver(sender).apply(mlt::OutputChange::suspend());
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error(), "sending on a closed channel");
    }
    {
        // The worker takes the change and ends without acknowledging it.
        auto [sender, inbox] = mlt::Channel<OutputChangeRequest>::make();
        std::thread ending([inbox = std::move(inbox)]() mutable { (void)inbox.receive(); });
        const auto applied = WorkerOutputObserver(sender).apply(mlt::OutputChange::suspend());
        ending.join();
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error(), "receiving on a closed channel");
    }
}

}  // namespace
}  // namespace tavik::mlt_engine
