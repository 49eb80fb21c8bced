#include "platform/app_config.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/asset_scope.hpp"
#include "app_handlers/context.hpp"
#include "app_handlers/csp.hpp"
#include "utils/uuid.hpp"

namespace tavik::app_handlers {
namespace {

namespace fs = std::filesystem;

TEST(AppConfig, PackageInformation) {
    const auto package = package_info();
    ASSERT_TRUE(package.has_value());
    EXPECT_EQ(package->name, "Tavik");
    EXPECT_EQ(package->version, (SemanticVersion{0, 80, 0, "", ""}));
    EXPECT_EQ(package->version.to_string(), "0.80.0");
    EXPECT_EQ(package->authors, "");
    EXPECT_EQ(package->package_name, "tavik-app");
    EXPECT_EQ(package->description.size(), 39u);
    EXPECT_EQ(package->description.find('\n'), std::string_view::npos);
    EXPECT_EQ(app_config().main_binary_name, "tavik-app");
}

TEST(AppConfig, TwoHiddenWindowsOnlyMainTransparentAndOverTheWorkArea) {
    const auto windows = app_config().windows;
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0].label, "main");
    EXPECT_EQ(windows[0].title, "Tavik");
    EXPECT_EQ(windows[1].label, "project-manager");
    EXPECT_EQ(windows[1].title, "Tavik Project Manager");
    EXPECT_TRUE(windows[0].transparent);
    EXPECT_FALSE(windows[1].transparent);
    // The editor opens over the work area; the project manager at its own size.
    EXPECT_TRUE(windows[0].fill_work_area);
    EXPECT_FALSE(windows[1].fill_work_area);
    for (const WindowConfig& w : windows) {
        EXPECT_EQ(w.url, "index.html");
        EXPECT_TRUE(w.create);
        EXPECT_FALSE(w.visible) << w.label;
        EXPECT_EQ(w.inner_size.width, 1280);
        EXPECT_EQ(w.inner_size.height, 800);
        ASSERT_TRUE(w.min_inner_size.has_value());
        EXPECT_EQ(w.min_inner_size->width, 960);
        EXPECT_EQ(w.min_inner_size->height, 640);
        EXPECT_FALSE(w.max_inner_size.has_value());
        EXPECT_FALSE(w.position.has_value());
        EXPECT_FALSE(w.center);
        EXPECT_EQ(w.title_bar_style, TitleBarStyle::Overlay);
        EXPECT_TRUE(w.hidden_title);
        ASSERT_TRUE(w.window_buttons_position.has_value());
        EXPECT_EQ(w.window_buttons_position->x, 19);
        EXPECT_EQ(w.window_buttons_position->y, 18);
        EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
        EXPECT_TRUE(w.decorations && w.shadow && w.focus && w.focusable);
        EXPECT_FALSE(w.fullscreen || w.maximized || w.always_on_top || w.always_on_bottom);
        EXPECT_TRUE(w.drag_drop_enabled);
        EXPECT_EQ(w.background_throttling, BackgroundThrottling::Throttle);
        EXPECT_FALSE(w.incognito || w.zoom_hotkeys_enabled || w.javascript_disabled);
        EXPECT_FALSE(w.devtools.has_value());
        EXPECT_FALSE(w.theme.has_value());
    }
    EXPECT_EQ(find_window_config("project-manager"), &windows[1]);
    EXPECT_EQ(find_window_config("editor-1"), nullptr);
}

TEST(AppConfig, ContentSecurityPolicyDirectives) {
    const auto& security = app_config().security;
    EXPECT_FALSE(security.dev_csp.has_value());
    EXPECT_TRUE(security.csp_modification_allowed);
    const auto policy = ContentSecurityPolicy::parse(security.csp);
    // The text is already in canonical form: "; " between directives, single spaces.
    EXPECT_EQ(policy.to_string(), security.csp);

    using Sources = std::vector<std::string>;
    const std::vector<std::pair<std::string, Sources>> expected{
        {"default-src", {"'self'"}},
        {"connect-src",
         {"'self'", "ipc:", "http://ipc.localhost", "stream:", "http://stream.localhost",
          "https://api.tavik.app", "https://*.tavik.app", "ws://localhost:*", "ws://127.0.0.1:*"}},
        {"img-src",
         {"'self'", "asset:", "http://asset.localhost", "stream:", "http://stream.localhost",
          "blob:", "data:", "https:"}},
        {"media-src", {"'self'", "stream:", "http://stream.localhost", "blob:", "https:"}},
        {"font-src", {"'self'", "data:", "asset:", "http://asset.localhost"}},
        {"style-src", {"'self'", "'unsafe-inline'"}},
        {"script-src", {"'self'"}},
        {"frame-src", {"'none'"}},
        {"object-src", {"'none'"}},
        {"base-uri", {"'none'"}},
    };
    ASSERT_EQ(policy.directives().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(policy.directives()[i].name, expected[i].first);
        EXPECT_EQ(policy.directives()[i].sources, expected[i].second) << expected[i].first;
    }
}

TEST(AppConfig, UpdaterSettings) {
    const nlohmann::json settings = service_settings();
    ASSERT_EQ(settings.size(), 1u);
    const auto& updater = settings.at("updater");
    EXPECT_EQ(updater.at("windows"), (nlohmann::json{{"installMode", "passive"}}));
    ASSERT_EQ(updater.at("endpoints").size(), 1u);
    EXPECT_EQ(updater.at("endpoints")[0],
              "https://api.tavik.app/v0/desktop/releases/beta/{{target}}/{{arch}}/{{current_version}}");
    EXPECT_EQ(updater_feed_url("darwin", "aarch64", "0.80.0"),
              "https://api.tavik.app/v0/desktop/releases/beta/darwin/aarch64/0.80.0");
    EXPECT_EQ(updater_feed_url(updater_target(), updater_arch(), package_info()->version.to_string())
                  .find("{{"),
              std::string::npos);
}

// The key must be a minisign public-key file: a comment naming the key id,
// then base64 of "Ed", the 8-byte id (little-endian) and the 32-byte key.
TEST(AppConfig, UpdaterKeyIsAMinisignPublicKey) {
    const std::string pubkey(app_config().updater_pubkey);
    EXPECT_EQ(pubkey.size(), 152u);
    const fs::path dir = fs::path(::testing::TempDir()) / utils::Uuid::v4().to_string();
    fs::create_directories(dir);
    std::ofstream(dir / "key.b64") << pubkey;
    // Debian's base64 and python3 decode the two layers independently of our code.
    const std::string command = "base64 -d " + (dir / "key.b64").string() +
                                " | python3 -c \"import sys,base64;"
                                "c,k=sys.stdin.read().split('\\n')[:2];b=base64.b64decode(k);"
                                "print(c.rsplit(' ',1)[0], b[:2].decode(), len(b), "
                                "b[2:10][::-1].hex().upper()==c.rsplit(' ',1)[1])\"";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[256] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    fs::remove_all(dir);
    ASSERT_TRUE(read);
    EXPECT_STREQ(line, "untrusted comment: minisign public key Ed 42 True\n");
}

TEST(AppConfig, BuildAndPackagingSettings) {
    const AppConfig& config = app_config();
    EXPECT_EQ(config.build.dev_url, "http://localhost:1420/");
    EXPECT_EQ(config.build.frontend_dist, "../dist");
    EXPECT_FALSE(config.app.with_global_shell_api);
    EXPECT_FALSE(config.app.tray_icon);
    EXPECT_EQ(config.bundle.icons.size(), 5u);
    EXPECT_EQ(config.bundle.license_file, "installer/TAVIK_TERMS_AND_PRIVACY.rtf");
    EXPECT_EQ(config.bundle.macos_minimum_system_version, "10.13");
    EXPECT_EQ(config.bundle.macos_dmg.window_size.width, 660);
    EXPECT_FALSE(config.security.asset_protocol.enable);
    EXPECT_TRUE(config.security.capabilities.empty());
}

TEST(SemanticVersion, ParsesStrictly) {
    const auto full = SemanticVersion::parse("1.2.3-beta.1+build-5");
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(*full, (SemanticVersion{1, 2, 3, "beta.1", "build-5"}));
    EXPECT_EQ(full->to_string(), "1.2.3-beta.1+build-5");
    for (const char* bad : {"", "0.80", "0.80.0.1", "00.80.0", "0.80.x", "0.80.0-", "0.80.0+", "v0.80.0",
                            "0.80.0-a..b", "0..0", "-1.0.0", "99999999999999999999.0.0"}) {
        EXPECT_FALSE(SemanticVersion::parse(bad).has_value()) << bad;
    }
}

// The asset scope on real folders: allowed inside either cache root, refused
// outside, through "..", through a link that leads out, and for the roots
// themselves.
class AssetScopeTest : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = fs::path(::testing::TempDir()) / utils::Uuid::v4().to_string();
        folders_ = {base_ / "cache" / "app.tavik.desktop", base_ / "cache"};
        fs::create_directories(folders_.app_cache / "thumbs");
        fs::create_directories(folders_.cache / "tavik" / "frames");
        fs::create_directories(base_ / "cache" / "other");
        fs::create_directories(base_ / "outside");
        for (const fs::path& file : {folders_.app_cache / "thumbs" / "a.png",
                                    folders_.cache / "tavik" / "frames" / "b.jpg",
                                    base_ / "cache" / "other" / "c.txt", base_ / "outside" / "d.txt"}) {
            std::ofstream(file) << "x";
        }
        fs::create_symlink(base_ / "outside" / "d.txt", folders_.cache / "tavik" / "escape.txt");
        roots_ = resolve_asset_scope(app_config().security.asset_protocol.allow, folders_).value();
    }
    void TearDown() override { fs::remove_all(base_); }

    fs::path base_;
    AssetScopeFolders folders_;
    std::vector<fs::path> roots_;
};

TEST_F(AssetScopeTest, ServesOnlyFilesInsideTheScope) {
    ASSERT_EQ(roots_, (std::vector<fs::path>{folders_.app_cache, folders_.cache / "tavik"}));
    struct Case {
        fs::path path;
        bool allowed;
    };
    const Case cases[] = {
        {folders_.app_cache / "thumbs" / "a.png", true},
        {folders_.cache / "tavik" / "frames" / "b.jpg", true},
        {base_ / "cache" / "other" / "c.txt", false},
        {base_ / "outside" / "d.txt", false},
        {folders_.cache / "tavik" / "escape.txt", false},
        {folders_.cache / "tavik" / ".." / "other" / "c.txt", false},
        {folders_.cache / "tavik" / "frames", false},  // a folder, not a file
        {folders_.cache / "tavik" / "missing.jpg", false},
        {"cache/tavik/frames/b.jpg", false},  // relative
    };
    for (const Case& c : cases) {
        const auto confined = confine_asset_path(c.path, roots_);
        EXPECT_EQ(confined.has_value(), c.allowed) << c.path;
    }
}

TEST(AssetScope, UnderstandsOnlyFolderPatterns) {
    const AssetScopeFolders folders{"/c/app", "/c"};
    for (const std::string_view bad : {"$HOME/**/*", "$CACHE/*", "$CACHE/t*/**/*", "$CACHE/../x/**/*",
                                       "/etc/**/*", "$CACHEX/**/*"}) {
        const std::array patterns{bad};
        EXPECT_FALSE(resolve_asset_scope(patterns, folders).has_value()) << bad;
    }
}

TEST(AppContext, BuildsOnItsOwnThreadWithEverything) {
    const auto context = generate_context_on_startup_thread(EmbeddedAssets(embedded_asset_table()));
    ASSERT_TRUE(context.has_value()) << context.error();
    const AppContext& c = **context;
    EXPECT_EQ(c.config, &app_config());
    EXPECT_EQ(c.package_info.version.minor, 80u);
    EXPECT_EQ(c.default_window_icon.width, 32u);
    EXPECT_EQ(c.default_window_icon.height, 32u);
    EXPECT_EQ(c.default_window_icon.rgba.size(), 4096u);
    EXPECT_FALSE(c.app_icon.has_value());
    EXPECT_FALSE(c.tray_icon.has_value());
    EXPECT_EQ(c.pattern, PagePattern::Plain);
    EXPECT_TRUE(c.service_init_scripts.empty());
    EXPECT_EQ(c.access.allowed_commands().size(), 132u);
    EXPECT_NE(c.assets.find("/index.html"), nullptr);
}

TEST(AppContext, AMissingPageIsAFaultOfTheBuild) {
    static const AssetTable empty{};
    const auto context = generate_context(EmbeddedAssets(empty));
    ASSERT_FALSE(context.has_value());
    EXPECT_NE(context.error().find("/index.html"), std::string::npos);
}

}  // namespace
}  // namespace tavik::app_handlers
