// Substituting a media item's proxy before a preview decode: the item then
// names the proxy file and describes the proxy's picture, sized from the
// profile it was made with.

#include "proxy/proxy_substitution.hpp"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "media_catalog/proxy_identity.hpp"
#include "support/scratch_dir.hpp"
#include "types/media.hpp"

namespace tavik::commands::preview {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& path, const std::string& bytes = "x") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

types::MediaItem item_of(std::uint32_t width, std::uint32_t height, double aspect) {
    types::MediaItem item;
    item.id = utils::Uuid::v4();  // the proxy memo is by id
    item.media_info.width = width;
    item.media_info.height = height;
    item.media_info.pixel_aspect_ratio = aspect;
    item.media_info.fps = 29.97;
    item.display_rotation_degrees = 90;
    item.display_flip_horizontal = true;
    item.is_offline = true;
    types::ColorSpace hlg;
    hlg.primaries = types::ColorPrimaries::Bt2020;
    hlg.transfer = types::ColorTransfer::Hlg;
    hlg.range = types::ColorRange::Full;
    item.color.source = hlg;
    item.color.interpretation = hlg;
    return item;
}

class ProxySubstitution : public ::testing::Test {
protected:
    // A proxy that came through sync, for a source missing on this machine.
    types::MediaItem synced(std::uint32_t width, std::uint32_t height, double aspect,
                            std::optional<types::ProxyProfile> profile) {
        types::MediaItem item = item_of(width, height, aspect);
        const fs::path proxy = scratch_.path() / ".tavik" / "cache" / "sync" / (item.id.to_string() + ".mp4");
        touch(proxy);
        item.file_path = (scratch_.path() / "missing" / "source.mov").string();
        item.proxy_path = proxy.string();
        item.proxy_profile = profile;
        return item;
    }

    test::ScratchDir scratch_{"proxy-substitution"};
};

TEST_F(ProxySubstitution, TheItemDescribesItsProxyAtTheProfilesSize) {
    struct Case {
        std::uint32_t width, height;
        double aspect;
        std::optional<types::ProxyProfile> profile;
        std::uint32_t proxy_width, proxy_height;
    };
    const Case cases[] = {
        {1920, 1080, 1.0, types::ProxyProfile::Balanced, 480, 270},
        // 239 × 134.75 rounded down, then down to even.
        {1918, 1078, 1.0, types::ProxyProfile::Performance, 238, 134},
        // No profile recorded counts as performance.
        {1918, 1078, 1.0, std::nullopt, 238, 134},
        // Square pixels: the display width 2880 halved.
        {1440, 1080, 2.0, types::ProxyProfile::Quality, 1440, 540},
        // A bad aspect ratio counts as 1.
        {1920, 1080, 0.0, types::ProxyProfile::Quality, 960, 540},
        // Never below 2 × 2.
        {8, 8, 1.0, types::ProxyProfile::Performance, 2, 2},
        // Without a picture size the item still points at its proxy.
        {0, 0, 1.0, types::ProxyProfile::Balanced, 0, 0},
        {1920, 0, 1.0, types::ProxyProfile::Balanced, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        types::MediaItem item = synced(c.width, c.height, c.aspect, c.profile);
        const std::string proxy = *item.proxy_path;
        ASSERT_TRUE(substitute_proxy_media(item, false));
        EXPECT_EQ(item.file_path, proxy);
        EXPECT_EQ(item.media_info.width, c.proxy_width);
        EXPECT_EQ(item.media_info.height, c.proxy_height);
        EXPECT_EQ(item.media_info.pixel_aspect_ratio, 1.0);
        EXPECT_EQ(item.media_info.fps, 24.0);
        EXPECT_FALSE(item.is_offline);
        EXPECT_EQ(item.display_rotation_degrees, 0);
        EXPECT_FALSE(item.display_flip_horizontal);
        ASSERT_TRUE(item.color.source);
        EXPECT_EQ(*item.color.source, (types::ColorSpace{types::ColorPrimaries::Bt709, types::ColorTransfer::Bt1886,
                                                         types::ColorRange::Limited, std::nullopt}));
        EXPECT_FALSE(item.color.interpretation);
    }
}

TEST_F(ProxySubstitution, ALocalProxyCountsOnlyInProxyMode) {
    const fs::path source = scratch_.path() / "media" / "clip.mov";
    touch(source, std::string(4096, 's'));
    types::MediaItem item = item_of(1920, 1080, 1.0);
    item.is_offline = false;
    item.file_path = source.string();
    item.proxy_profile = types::ProxyProfile::Balanced;
    const auto proxy = mlt_engine::proxy::proxy_path_for(scratch_.path() / "proxies", item, *item.proxy_profile);
    ASSERT_TRUE(proxy) << proxy.error().to_string();
    touch(*proxy);
    item.proxy_path = proxy->string();

    types::MediaItem untouched = item;
    EXPECT_FALSE(substitute_proxy_media(untouched, false));
    EXPECT_EQ(untouched, item);

    ASSERT_TRUE(substitute_proxy_media(item, true));
    EXPECT_EQ(item.file_path, proxy->string());
    EXPECT_EQ(item.media_info.width, 480u);
    EXPECT_EQ(item.media_info.height, 270u);
}

TEST_F(ProxySubstitution, AnItemWithoutACurrentProxyIsLeftAsItWas) {
    types::MediaItem item = synced(1920, 1080, 1.0, types::ProxyProfile::Balanced);
    fs::remove(*item.proxy_path);
    const types::MediaItem before = item;
    EXPECT_FALSE(substitute_proxy_media(item, true));
    EXPECT_EQ(item, before);

    types::MediaItem none = item_of(1920, 1080, 1.0);
    none.file_path = (scratch_.path() / "clip.mov").string();
    EXPECT_FALSE(substitute_proxy_media(none, true));
    EXPECT_EQ(none.media_info.width, 1920u);
}

}  // namespace
}  // namespace tavik::commands::preview
