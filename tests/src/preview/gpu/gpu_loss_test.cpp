#include "preview/gpu/gpu_loss.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

#include "preview/gpu/software_device.hpp"
#include "utils/log.hpp"

namespace tavik::preview::gpu {
namespace {

TEST(GpuLoss, ALossIsMarkedAndReportedOnce) {
    SoftwareDevice device;
    auto lost = std::make_shared<std::atomic<bool>>(false);
    int notified = 0;
    watch_device(device, lost, std::make_shared<const std::function<void()>>([&] { ++notified; }));
    log::Capture logs;

    device.raise_device_lost(DeviceLostReason::Destroyed, "dropped");
    EXPECT_FALSE(lost->load());
    EXPECT_EQ(notified, 0);

    device.raise_device_lost(DeviceLostReason::Unknown, "driver reset");
    device.raise_device_lost(DeviceLostReason::Unknown, "driver reset");
    EXPECT_TRUE(lost->load());
    EXPECT_EQ(notified, 1);
    const auto lines = logs.with_message("preview GPU device lost");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].field("message"), "driver reset");
    // Errors of a lost device are ignored.
    device.raise_uncaptured_error("buffer destroyed");
    EXPECT_TRUE(logs.with_message("preview GPU error").empty());
}

TEST(GpuLoss, RecognisesThePresentReportOfALostDevice) {
    const std::string prefix(kPresentValidationPrefix);
    const struct {
        std::string payload;
        bool loss;
    } cases[] = {
        {present_device_loss_report(), true},
        {prefix + "\n   Parent device is lost   \nmore", true},
        {prefix + "\nParent device is lost", true},
        {"Parent device is lost", false},
        {prefix.substr(0, prefix.size() - 1) + "\nParent device is lost", false},
        {prefix + "\nParent device is lost.", false},
        {prefix + "\nsurface outdated", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_present_device_loss(c.payload), c.loss) << c.payload;
}

TEST(GpuLoss, APresentRacingALossAnswersDeviceLost) {
    log::Capture logs;
    EXPECT_FALSE(in_present_loss_boundary());
    bool inside = false;
    const auto lost = present_within_loss_boundary([&] {
        inside = in_present_loss_boundary();
        throw std::runtime_error(present_device_loss_report());
    });
    EXPECT_TRUE(inside);
    EXPECT_FALSE(in_present_loss_boundary());
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().to_string(), "preview GPU device lost");
    EXPECT_EQ(logs.with_message("preview present raced with GPU device loss; recovery will repaint").size(), 1u);

    EXPECT_TRUE(present_within_loss_boundary([] {}));
    EXPECT_THROW(present_within_loss_boundary([] { throw std::runtime_error("other"); }), std::runtime_error);
    EXPECT_FALSE(in_present_loss_boundary());  // restored on unwinding too
}

}  // namespace
}  // namespace tavik::preview::gpu
