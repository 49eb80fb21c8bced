// The motion proxy graph: which frames proxies can serve, the divisor the
// environment sets, the reduced warm size, and one warm per project state.

#include "preview/monitors/program/mlt_path/motion_proxy.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "src/commands/metal_preview/program/scrub_core_fixture.hpp"
#include "support/wait_until.hpp"

namespace tavik::commands::metal_preview::program::mlt_path {
namespace {

namespace pd = preview::descriptor;
using testing::ScrubCoreWindow;

std::size_t served(const test::ScriptedWorker& worker, std::string_view kind) {
    const auto all = worker.served();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), kind));
}

TEST(MotionPreviewDivisor, OnlyOneToEightInDecimalCounts) {
    const std::pair<const char*, std::uint8_t> cases[] = {
        {"4", 4}, {"+4", 4}, {"8", 8}, {"1", 1}, {"04", 4}, {"0", 1},  {"9", 1},
        {"-2", 1}, {"abc", 1}, {"", 1}, {"+", 1}, {"4 ", 1}, {"256", 1}, {nullptr, 1},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(motion_divisor_from(value), expected) << (value ? value : "unset");
    }
}

TEST(MotionSide, DividesRoundsDownToEvenAndKeepsTwo) {
    struct Case {
        std::uint32_t side;
        std::uint8_t divisor;
        std::uint32_t expected;
    };
    const Case cases[] = {{1920, 3, 640}, {1080, 3, 360}, {20, 8, 2}, {10, 8, 2}, {1080, 1, 1080}, {1081, 1, 1080}};
    for (const Case& c : cases) EXPECT_EQ(motion_side(c.side, c.divisor), c.expected) << c.side << "/" << int(c.divisor);
}

class ProxySourcesReady : public ::testing::Test {
protected:
    void SetUp() override {
        // A proxy received through project sync stands in while its source
        // is missing on this machine.
        const auto folder = scratch_.path() / ".tavik" / "cache" / "sync";
        std::filesystem::create_directories(folder);
        proxy_ = (folder / "clip.mp4").string();
        std::ofstream(proxy_) << "proxy";
    }

    types::MediaItem item(bool with_proxy, bool offline = false) const {
        types::MediaItem m;
        m.id = utils::Uuid::v4();
        m.file_path = (scratch_.path() / "missing-source.mp4").string();
        if (with_proxy) m.proxy_path = proxy_;
        m.is_offline = offline;
        return m;
    }
    static pd::DescriptorLayer media_layer(const types::MediaItem& m) {
        pd::MediaLayerSpec layer;
        layer.media_ref = m.id;
        return layer;
    }

    test::ScratchDir scratch_{"motion-proxy"};
    std::string proxy_;
};

TEST_F(ProxySourcesReady, EveryMediaLayerNeedsAnOnlineItemWithACurrentProxy) {
    const types::MediaItem ready = item(true);
    const types::MediaItem bare = item(false);
    const types::MediaItem offline = item(true, true);
    struct Case {
        const char* name;
        std::vector<pd::DescriptorLayer> layers;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"one ready media layer", {media_layer(ready)}, true},
        {"ready media under text and a matte", {pd::TextLayerSpec{}, media_layer(ready), pd::ColorMatteLayer{}}, true},
        {"no media at all", {pd::TextLayerSpec{}, pd::ColorMatteLayer{}}, false},
        {"a nested layer", {media_layer(ready), pd::NestedLayer{}}, false},
        {"an item without a proxy", {media_layer(ready), media_layer(bare)}, false},
        {"an offline item", {media_layer(offline)}, false},
        {"an unknown item", {pd::DescriptorLayer(pd::MediaLayerSpec{})}, false},
    };
    for (const Case& c : cases) {
        MotionFrameRequest request;
        request.descriptor.layers = c.layers;
        request.media_items = {ready, bare, offline};
        EXPECT_EQ(proxy_sources_ready(request), c.expected) << c.name;
    }
}

TEST(WarmMotionProxyGraph, WarmsOncePerStateAndOnlyDecodesWhileProxyModeIsOff) {
    reset_motion_warm_record();
    ScrubCoreWindow& w = ScrubCoreWindow::make();
    const test::ScriptedWorker& motion = *w.frames[testing::kMotion];
    MotionFrameRequest request;
    request.width = 1920;
    request.height = 1080;
    request.time = 0.4;
    const std::uint64_t revision = w.state->cache.sequence_version();
    warm_motion_proxy_graph(&w.app, w.sequence_id(), revision, true, false, request, 3);
    ASSERT_TRUE(test::wait_until_true([&] { return served(motion, "renderAtSeconds") == 1; }));
    request.time = 0.8;
    warm_motion_proxy_graph(&w.app, w.sequence_id(), revision, true, false, request, 3);
    EXPECT_EQ(served(motion, "compile"), 1u) << "another time over the same state is skipped";

    // With the project's proxy mode on the motion graph is compiled, but the
    // compile answers no graph and the decoders are left alone.
    {
        auto mode = w.state->playback.proxy_mode.try_lock();
        *mode = true;
    }
    warm_motion_proxy_graph(&w.app, w.sequence_id(), revision, false, false, request, 3);
    ASSERT_TRUE(test::wait_until_true([&] { return served(motion, "compile") == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(served(motion, "renderAtSeconds"), 1u);
    EXPECT_EQ(served(*w.frames[testing::kEffects], "compile"), 0u) << "only the motion session warms";
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program::mlt_path
