#include "proxy/auto.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tavik::commands::proxy {
namespace {

TEST(AutoProxyCandidates, PicksMediaThatNeedAProxy) {
    auto item = [](std::string path, std::optional<types::Playability> playability, std::uint32_t w,
                   std::uint32_t h) {
        types::MediaItem m;
        m.id = utils::Uuid::v4();
        m.file_path = std::move(path);
        m.playability = playability;
        m.media_info.width = w;
        m.media_info.height = h;
        m.media_info.duration = 10;
        return m;
    };
    std::vector<types::MediaItem> items = {
        item("/m/needs.mov", types::Playability::NeedsProxy, 640, 360),      // taken
        item("/m/uhd.mp4", std::nullopt, 3840, 2160),                        // taken: large video
        item("/m/hd.mp4", types::Playability::DirectPlay, 1920, 1080),       // exactly HD: not taken
        item("/m/uhd.mp4", types::Playability::Unsupported, 3840, 2160),     // never
        item("/m/still.png", std::nullopt, 8000, 8000),                      // not a video
        item("/m/offline.mov", types::Playability::NeedsProxy, 640, 360),
        item("/m/has.mov", types::Playability::NeedsProxy, 640, 360),
    };
    items[5].is_offline = true;
    items[6].proxy_path = "/cache/has.mp4";
    EXPECT_EQ(auto_proxy_candidate_ids(items), (std::vector<utils::Uuid>{items[0].id, items[1].id}));
}

}  // namespace
}  // namespace tavik::commands::proxy
