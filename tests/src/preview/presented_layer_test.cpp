// Presentation watches: the first answer counts, a newer watch, a view that
// goes away and a dropped watch answer false, and a dropped old watch
// leaves the newer registration alone.

#include <gtest/gtest.h>

#include <chrono>

#include "preview/presented_layer.hpp"

namespace tavik::preview {
namespace {

bool ready(const std::future<bool>& f) { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

TEST(PresentationWatch, TheNextFrameConsumesTheLatestRegistration) {
    const std::uint64_t key = presentation::new_key();
    auto [first, first_presented] = PresentationWatch::watch(key);
    auto [second, second_presented] = PresentationWatch::watch(key);
    ASSERT_TRUE(ready(first_presented));
    EXPECT_FALSE(first_presented.get());  // replaced at once
    auto completion = presentation::take(key);
    ASSERT_TRUE(completion);
    EXPECT_FALSE(presentation::take(key));  // consumed
    completion->presented(true);
    completion->presented(false);  // only the first answer counts
    ASSERT_TRUE(ready(second_presented));
    EXPECT_TRUE(second_presented.get());
}

TEST(PresentationWatch, FramesThatNeverShowAnswerFalse) {
    const std::uint64_t key = presentation::new_key();
    {
        auto [watch, presented] = PresentationWatch::watch(key);
        presentation::take(key)->presented(false);  // dropped by the compositor
        EXPECT_FALSE(presented.get());
    }
    {
        auto [watch, presented] = PresentationWatch::watch(key);
        presentation::forget(key);  // the view went away
        EXPECT_FALSE(presented.get());
    }
    std::future<bool> dropped;
    {
        auto [watch, presented] = PresentationWatch::watch(key);
        dropped = std::move(presented);
    }
    ASSERT_TRUE(ready(dropped));
    EXPECT_FALSE(dropped.get());
    EXPECT_FALSE(presentation::take(key));
}

TEST(PresentationWatch, DroppingAnOldWatchKeepsTheNewerRegistration) {
    const std::uint64_t key = presentation::new_key();
    std::optional<PresentationWatch> old;
    {
        auto [watch, presented] = PresentationWatch::watch(key);
        old.emplace(std::move(watch));
    }
    auto [newer, newer_presented] = PresentationWatch::watch(key);
    old.reset();
    auto completion = presentation::take(key);
    ASSERT_TRUE(completion);
    completion->presented(true);
    EXPECT_TRUE(newer_presented.get());
}

TEST(PresentationWatch, DroppingAfterThePresentKeepsItsAnswer) {
    const std::uint64_t key = presentation::new_key();
    std::future<bool> presented;
    {
        auto [watch, receiver] = PresentationWatch::watch(key);
        presented = std::move(receiver);
        presentation::take(key)->presented(true);
    }
    EXPECT_TRUE(presented.get());
}

}  // namespace
}  // namespace tavik::preview
