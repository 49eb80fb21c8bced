#include "media_catalog/proxy.hpp"
#include "media_catalog/proxy_identity.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"

namespace tavik::mlt_engine::proxy {
namespace {

namespace fs = std::filesystem;

TEST(SyncedProxy, ThreeConsecutiveComponents) {
    const struct {
        const char* path;
        bool synced;
    } cases[] = {
        {"/p/.tavik/cache/sync/m/a.mp4", true},
        {".tavik/cache/sync", true},
        {"/p/.tavik/.tavik/cache/sync/a.mp4", true},
        {"/p/.tavik/cache/proxies-v1/a.mp4", false},
        {"/p/.tavik/x/cache/sync/a.mp4", false},
        {"/p/tavik/cache/sync/a.mp4", false},
        {"/p/.tavik/cache/synced/a.mp4", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_synced_proxy(c.path), c.synced) << c.path;
}

TEST(TileProxyPath, BesideItsProxyWithTheLayoutTag) {
    EXPECT_EQ(tile_proxy_path("/c/proxies-v1/abc.avi"), fs::path("/c/proxies-v1/abc.tile-640x360-v1.avi"));
    EXPECT_EQ(tile_proxy_path("/c/a.b.mp4"), fs::path("/c/a.b.tile-640x360-v1.mp4"));
    EXPECT_EQ(tile_proxy_path("abc.avi"), std::nullopt);   // no parent
    EXPECT_EQ(tile_proxy_path("/c/abc"), std::nullopt);    // no extension
    EXPECT_EQ(tile_proxy_path("/c/.avi"), std::nullopt);   // a hidden name, no extension
    EXPECT_EQ(tile_proxy_path("/"), std::nullopt);
}

types::MediaItem sized(std::uint32_t width, std::uint32_t height, double aspect = 1.0) {
    types::MediaItem item;
    item.media_info.width = width;
    item.media_info.height = height;
    item.media_info.pixel_aspect_ratio = aspect;
    return item;
}

TEST(ProxyDimensions, DividedByTheProfileAndEven) {
    using P = types::ProxyProfile;
    using D = utils::media_geometry::Dimensions;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        types::MediaItem media;
        P profile;
        D size;
    } cases[] = {
        {sized(1920, 1080), P::Performance, {240, 134}},
        {sized(1920, 1080), P::Balanced, {480, 270}},
        {sized(1920, 1080), P::Quality, {960, 540}},
        {sized(1440, 1080, 4.0 / 3.0), P::Quality, {960, 540}},
        {sized(1920, 1080, 0), P::Quality, {960, 540}},
        {sized(1920, 1080, nan), P::Quality, {960, 540}},
        {sized(4, 4), P::Performance, {2, 2}},
        {sized(0, 1080), P::Quality, {0, 0}},
        {sized(1920, 0), P::Quality, {0, 0}},
        {sized(2, 1, 1e308), P::Quality, {0, 0}},  // widened past the doubles
    };
    for (const auto& c : cases) {
        const D got = proxy_dimensions(c.media, c.profile);
        EXPECT_EQ(got, c.size) << c.media.media_info.width << "x" << c.media.media_info.height << " -> "
                               << got.width << "x" << got.height;
    }
}

TEST(TileProxyDimensions, FittedInto640x360OnlyWhenMuchSmaller) {
    using D = utils::media_geometry::Dimensions;
    const struct {
        types::MediaItem media;
        std::optional<D> size;
    } cases[] = {
        {sized(1920, 1080), D{640, 360}}, {sized(3840, 2160), D{640, 360}}, {sized(1920, 800), D{640, 266}},
        {sized(1000, 1000), D{360, 360}}, {sized(1280, 720), std::nullopt}, {sized(640, 360), std::nullopt},
        {sized(0, 360), std::nullopt},    {sized(1440, 1080, 4.0 / 3.0), D{640, 360}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tile_proxy_dimensions(c.media), c.size) << c.media.media_info.width << "x"
                                                           << c.media.media_info.height;
    }
}

void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

TEST(CurrentProxy, SyncedProxyStandsInOnlyWhileTheSourceIsMissing) {
    test::ScratchDir scratch{"current-proxy"};
    const fs::path root = scratch.path();
    const fs::path synced = root / ".tavik" / "cache" / "sync" / "m" / "a.mp4";
    const fs::path local = root / ".tavik" / "cache" / "proxies-v1" / "k.mp4";
    touch(synced);
    touch(local);

    types::MediaItem media = sized(1920, 1080);
    media.file_path = (root / "missing.mov").string();
    media.proxy_path = synced.string();
    EXPECT_EQ(current_proxy_path(media), synced.string());
    EXPECT_EQ(preview_proxy_path(media, false), synced.string());
    EXPECT_EQ(preview_proxy_path(media, true), synced.string());
    media.is_offline = true;
    EXPECT_TRUE(has_picture(media, false));

    // The source is back: it is played itself.
    touch(root / "missing.mov");
    EXPECT_EQ(current_proxy_path(media), std::nullopt);
    EXPECT_FALSE(has_picture(media, true));
    media.is_offline = false;
    EXPECT_TRUE(has_picture(media, false));

    // A proxy file that is gone, or a folder, stands in for nothing.
    fs::remove(root / "missing.mov");
    media.proxy_path = (root / ".tavik" / "cache" / "sync" / "gone.mp4").string();
    EXPECT_EQ(current_proxy_path(media), std::nullopt);
    media.proxy_path = synced.parent_path().string();
    EXPECT_EQ(current_proxy_path(media), std::nullopt);

    // A local proxy whose name is not its source's key stands in for nothing
    // (the source is missing here, so no key exists either).
    media.proxy_path = local.string();
    media.proxy_profile = types::ProxyProfile::Balanced;
    EXPECT_EQ(current_proxy_path(media), std::nullopt);
    media.is_offline = true;
    EXPECT_FALSE(has_picture(media, true));
}

void write_bytes(const fs::path& path, std::size_t size, char fill = 'a') {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, fill);
}

void set_mtime(const fs::path& path, fs::file_time_type::duration offset) {
    fs::last_write_time(path, fs::last_write_time(path) + offset);
}

types::MediaItem source_item(const fs::path& file) {
    types::MediaItem item = sized(1920, 1080);
    item.id = utils::Uuid::v4();
    item.file_path = file.string();
    item.file_name = file.filename().string();
    item.media_info.duration = 10;
    item.media_info.fps = 25;
    return item;
}

TEST(ProxyCacheKey, NamesExactlyTheSourceItsProfileAndItsProbedFacts) {
    test::ScratchDir scratch{"proxy-key"};
    const fs::path file = scratch.path() / "clip.mov";
    write_bytes(file, 200000);
    types::MediaItem item = source_item(file);

    const auto key = proxy_cache_key(item, types::ProxyProfile::Balanced);
    ASSERT_TRUE(key) << key.error().message();
    ASSERT_EQ(key->size(), 64u);
    EXPECT_EQ(key->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(proxy_cache_key(item, types::ProxyProfile::Balanced), key);  // stable

    // What must not name the same proxy.
    EXPECT_NE(proxy_cache_key(item, types::ProxyProfile::Quality), key);
    types::MediaItem changed = item;
    changed.media_info.width = 1280;
    EXPECT_NE(proxy_cache_key(changed, types::ProxyProfile::Balanced), key);
    changed = item;
    changed.color.source = types::ColorSpace{types::ColorPrimaries::Bt2020};
    EXPECT_NE(proxy_cache_key(changed, types::ProxyProfile::Balanced), key);
    changed = item;
    changed.display_rotation_degrees = 90;
    EXPECT_NE(proxy_cache_key(changed, types::ProxyProfile::Balanced), key);
    // The frame rate is not part of it.
    changed = item;
    changed.media_info.fps = 30;
    EXPECT_EQ(proxy_cache_key(changed, types::ProxyProfile::Balanced), key);
    // A link reaches the same canonical source; a touch makes a new source.
    fs::create_symlink(file, scratch.path() / "link.mov");
    changed = item;
    changed.file_path = (scratch.path() / "link.mov").string();
    EXPECT_EQ(proxy_cache_key(changed, types::ProxyProfile::Balanced), key);
    set_mtime(file, std::chrono::seconds(5));
    EXPECT_NE(proxy_cache_key(item, types::ProxyProfile::Balanced), key);

    changed.file_path = (scratch.path() / "missing.mov").string();
    EXPECT_FALSE(proxy_cache_key(changed, types::ProxyProfile::Balanced));
    const auto path = proxy_path_for(scratch.path(), changed, types::ProxyProfile::Balanced);
    ASSERT_FALSE(path);
    EXPECT_TRUE(path.error().to_string().find("cannot fingerprint proxy source " + changed.file_path + ": ") !=
                std::string::npos)
        << path.error().to_string();
    EXPECT_EQ(proxy_path_for(scratch.path(), item, types::ProxyProfile::Quality)->filename().string(),
              *proxy_cache_key(item, types::ProxyProfile::Quality) + ".avi");
}

TEST(ProxyCacheKey, ReadsTheHeadAndTailBlocksOfAnySize) {
    test::ScratchDir scratch{"proxy-key-sizes"};
    // Sizes around the 64 KiB blocks all hash; each content gives its own key.
    std::set<std::string> keys;
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{65537},
                             std::size_t{131072}, std::size_t{131073}}) {
        const fs::path file = scratch.path() / ("s" + std::to_string(size));
        write_bytes(file, size);
        const auto key = proxy_cache_key(source_item(file), types::ProxyProfile::Performance);
        ASSERT_TRUE(key) << size;
        keys.insert(*key);
    }
    EXPECT_EQ(keys.size(), 6u);
}

TEST(CurrentProxy, ALocalProxyIsCurrentUnderItsKeyForTheProfileItWasMadeFor) {
    test::ScratchDir scratch{"current-local"};
    const fs::path file = scratch.path() / "clip.mov";
    write_bytes(file, 1000);
    types::MediaItem item = source_item(file);
    const fs::path proxy = *proxy_path_for(scratch.path() / "cache", item, types::ProxyProfile::Balanced);
    touch(proxy);
    item.proxy_path = proxy.string();
    EXPECT_EQ(current_proxy_path(item), std::nullopt);  // made for no known profile
    item.proxy_profile = types::ProxyProfile::Performance;
    EXPECT_EQ(current_proxy_path(item), std::nullopt);  // named for another profile
    item.proxy_profile = types::ProxyProfile::Balanced;
    EXPECT_EQ(current_proxy_path(item), proxy.string());
    EXPECT_EQ(current_proxy_path(item), proxy.string());  // from the memo
    EXPECT_EQ(preview_proxy_path(item, false), std::nullopt);
    EXPECT_EQ(preview_proxy_path(item, true), proxy.string());
    EXPECT_EQ(find_cached_proxy(scratch.path() / "cache", item, types::ProxyProfile::Balanced), proxy.string());
    EXPECT_EQ(find_cached_proxy(scratch.path() / "cache", item, types::ProxyProfile::Quality), std::nullopt);

    // The memo never hides a change of the source or of its metadata.
    types::MediaItem recoloured = item;
    recoloured.color.source = types::ColorSpace{};
    EXPECT_EQ(current_proxy_path(recoloured), std::nullopt);
    set_mtime(file, std::chrono::seconds(3));
    EXPECT_EQ(current_proxy_path(item), std::nullopt);
    fs::remove(file);
    EXPECT_EQ(current_proxy_path(item), std::nullopt);
}

}  // namespace
}  // namespace tavik::mlt_engine::proxy
