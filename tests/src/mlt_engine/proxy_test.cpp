#include "mlt_engine/proxy.hpp"

#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/workspace_watcher.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::mlt_engine::proxy {
namespace {

namespace fs = std::filesystem;

TEST(ProxyCacheDir, TheWatchedWorkspaceElseTheUserCache) {
    test::ScratchDir scratch{"proxy-cache-dir"};
    const auto state = state::app::testing::make_main_state("P");
    const char* cache_home = std::getenv("XDG_CACHE_HOME");
    ASSERT_NE(cache_home, nullptr);

    auto outside = runtime::block_on(proxy_cache_dir(*state, nullptr));
    ASSERT_TRUE(outside) << outside.error().to_string();
    EXPECT_EQ(*outside, fs::path(cache_home) / "tavik" / "proxies-v1");

    const fs::path root = scratch.path() / "Project";
    fs::create_directories(root / ".tavik");
    auto watcher = state::WorkspaceWatcher::create(root, [](std::vector<fs::path>) {});
    ASSERT_TRUE(watcher);
    runtime::block_on([&]() -> runtime::Task<void> {
        auto slot = co_await state->project.workspace_watcher.write();
        *slot = *watcher;
    }());
    auto inside = runtime::block_on(proxy_cache_dir(*state, nullptr));
    ASSERT_TRUE(inside);
    EXPECT_EQ(*inside, root / ".tavik" / "cache" / "proxies-v1");
    EXPECT_FALSE(fs::exists(*inside));  // not created here
}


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

    // A local proxy cannot be matched to its source yet, so none is taken.
    media.proxy_path = local.string();
    media.proxy_profile = types::ProxyProfile::Balanced;
    EXPECT_EQ(current_proxy_path(media), std::nullopt);
    media.is_offline = true;
    EXPECT_FALSE(has_picture(media, true));
}

}  // namespace
}  // namespace tavik::mlt_engine::proxy
