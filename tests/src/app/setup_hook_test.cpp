#include "app/setup_hook.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/launch_mode.hpp"
#include "mlt_engine/warp_stabilizer.hpp"
#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/server_config.hpp"
#include "server/token_store.hpp"
#include "support/fake_shell.hpp"
#include "support/scratch_dir.hpp"
#include "utils/log.hpp"

namespace tavik::app_setup {
namespace {

using ::testing::ElementsAreArray;
using ::testing::Not;
using ::testing::Contains;

// Every hook of the set-up replaced by one that writes its name into `calls`.
struct Recorder {
    std::shared_ptr<std::vector<std::string>> calls = std::make_shared<std::vector<std::string>>();
    std::filesystem::path warp_dir;

    Step step(std::string name) const {
        return [calls = calls, name](platform::Shell&) { calls->push_back(name); };
    }
    FallibleStep ok(std::string name) const {
        return [calls = calls, name](platform::Shell&) -> Result<void> {
            calls->push_back(name);
            return {};
        };
    }
    FallibleStep failing(std::string name) const {
        return [calls = calls, name](platform::Shell&) -> Result<void> {
            calls->push_back(name);
            return std::unexpected(TavikError::internal(name + " broke"));
        };
    }

    SetupServices services(const std::filesystem::path& root) {
        SetupServices s;
        s.cache_dir = [root] { return Result<std::filesystem::path>(root / "cache"); };
        s.config_dir = [root] { return Result<std::filesystem::path>(root / "config"); };
        s.start_warp_coordinator = [calls = calls, this](platform::Shell&, const std::filesystem::path& dir) -> Result<void> {
            calls->push_back("warp");
            warp_dir = dir;
            return {};
        };
        s.check_relocation = step("relocation");
        s.set_crash_marker_dir = step("crash-marker-dir");
        s.set_credential_dir = step("credential-dir");
        s.initialize_runtime_cache = [calls = calls](platform::Shell&, const std::filesystem::path& file) {
            calls->push_back("runtime-cache " + file.filename().string());
            return true;
        };
        s.set_media_audit_dir = step("audit-dir");
        s.record_launch = step("launch-entry");
        s.log_translocation_status = step("translocation-status");
        s.set_lut_preset_dir = step("lut-presets");
        s.install_launch_mode = step("launch-mode");
        s.install_control_endpoint = step("control");
        s.install_html_engine_host = step("html-engine");
        s.start_runtime_cache_maintenance = step("cache-maintenance");
        s.disable_seek_preroll = step("seek-preroll-off");
        s.install_local_project_catalog = step("local-catalog");
        s.setup_menu = ok("menu");
        s.fix_process_start_time = step("start-time");
        s.restore_export_queue = step("export-queue");
        s.hydrate_auto_save_preferences = ok("autosave-prefs");
        s.start_auto_save_loop = step("autosave-loop");
        s.start_media_embeddings = step("embeddings");
        s.attach_server_client = step("server-attach");
        s.hydrate_server_cookies = step("server-cookies");
        s.spawn_server_state_hydration = step("server-state");
        s.load_server_config = [calls = calls](platform::Shell&) -> std::expected<SetupServices::ServerConfigUpdate, std::string> {
            calls->push_back("server-config-load");
            return [calls]() -> std::expected<void, std::string> {
                calls->push_back("server-config-update");
                return {};
            };
        };
        s.register_imported_fonts = ok("fonts");
        s.install_mouse_nav_monitor = step("mouse-monitor");
        s.install_mouse_nav_tap = step("mouse-tap");
        s.install_mouse_nav_action_shim = step("mouse-shim");
        s.install_previz_scene = step("previz");
        s.install_scroll_source_shim = step("scroll-shim");
        s.apply_transparent_main_window = ok("transparency");
        s.launched_in_background = [](platform::Shell&) { return false; };
        s.spawn_startup_reveal_fallback = step("reveal-fallback");
        return s;
    }
};

const std::vector<std::string> kFullOrder = {
    "warp", "relocation", "crash-marker-dir", "credential-dir", "runtime-cache runtime-cache.json",
    "audit-dir", "launch-entry", "translocation-status", "lut-presets", "launch-mode", "control",
    "html-engine", "cache-maintenance", "seek-preroll-off", "local-catalog", "menu", "start-time",
    "export-queue", "autosave-prefs", "autosave-loop", "embeddings", "server-attach",
    "server-cookies", "server-state", "server-config-load", "server-config-update", "fonts",
    "mouse-monitor", "mouse-tap", "mouse-shim", "previz", "scroll-shim", "transparency",
    "reveal-fallback"};

class SetupHook : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* saved = std::getenv(WARP_CACHE_DIR_ENV)) saved_env_ = saved;
        ::unsetenv(WARP_CACHE_DIR_ENV);
    }
    void TearDown() override {
        if (saved_env_) ::setenv(WARP_CACHE_DIR_ENV, saved_env_->c_str(), 1);
        else ::unsetenv(WARP_CACHE_DIR_ENV);
    }
    test::ScratchDir scratch_{"setup-hook"};
    Recorder recorder_;
    std::optional<std::string> saved_env_;
};

TEST_F(SetupHook, RunsEveryStepOnceInOrderAndMakesAPrivateWarpCache) {
    auto& shell = test::FakeShell::make();
    auto services = recorder_.services(scratch_.path());
    ASSERT_TRUE(run_setup_hook(shell, services));
    EXPECT_THAT(*recorder_.calls, ElementsAreArray(kFullOrder));

    const auto expected = scratch_.path() / "cache" / "warp-stabilizer-v2";
    EXPECT_EQ(recorder_.warp_dir, expected);
    struct stat info{};
    ASSERT_EQ(::stat(expected.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(SetupHook, EnvironmentFolderWinsOverTheCacheFolder) {
    const auto chosen = scratch_.path() / "elsewhere" / "warp";
    ::setenv(WARP_CACHE_DIR_ENV, chosen.c_str(), 1);
    auto services = recorder_.services(scratch_.path());
    services.cache_dir = [] { return Result<std::filesystem::path>(std::unexpected(TavikError::io("no cache"))); };
    ASSERT_TRUE(run_setup_hook(test::FakeShell::make(), services));
    EXPECT_EQ(recorder_.warp_dir, chosen);
    EXPECT_TRUE(std::filesystem::is_directory(chosen));
}

// The fatal steps: the error comes back and nothing after the step runs.
TEST_F(SetupHook, FatalStepsStopTheStartUpWhereTheyFail) {
    struct Case {
        const char* name;
        std::function<void(SetupServices&, const std::filesystem::path&)> arrange;
        std::vector<std::string> ran;
    };
    const std::vector<Case> cases = {
        {"warp folder cannot be created (a file is in the way)",
         [](SetupServices&, const std::filesystem::path& root) {
             std::ofstream(root / "blocker") << "x";
             ::setenv(WARP_CACHE_DIR_ENV, (root / "blocker" / "warp").c_str(), 1);
         },
         {}},
        {"no cache folder and no environment folder",
         [](SetupServices& s, const std::filesystem::path&) {
             s.cache_dir = [] { return Result<std::filesystem::path>(std::unexpected(TavikError::io("none"))); };
         },
         {}},
        {"warp coordinator does not start",
         [](SetupServices& s, const std::filesystem::path&) {
             s.start_warp_coordinator = [](platform::Shell&, const std::filesystem::path&) -> Result<void> {
                 return std::unexpected(TavikError::internal("worker"));
             };
         },
         {}},
        {"menu bar cannot be built",
         [this](SetupServices& s, const std::filesystem::path&) { s.setup_menu = recorder_.failing("menu"); },
         std::vector<std::string>(kFullOrder.begin(), kFullOrder.begin() + 16)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder_.calls->clear();
        ::unsetenv(WARP_CACHE_DIR_ENV);
        auto services = recorder_.services(scratch_.path() / c.name);
        std::filesystem::create_directories(scratch_.path() / c.name);
        c.arrange(services, scratch_.path() / c.name);
        EXPECT_FALSE(run_setup_hook(test::FakeShell::make(), services));
        EXPECT_THAT(*recorder_.calls, ElementsAreArray(c.ran));
    }
}

TEST_F(SetupHook, WithoutAConfigurationFolderTheCacheRunsWithoutMaintenance) {
    log::Capture capture;
    auto services = recorder_.services(scratch_.path());
    services.config_dir = [] { return Result<std::filesystem::path>(std::unexpected(TavikError::io("no config"))); };
    ASSERT_TRUE(run_setup_hook(test::FakeShell::make(), services));
    EXPECT_THAT(*recorder_.calls, Not(Contains("runtime-cache runtime-cache.json")));
    EXPECT_THAT(*recorder_.calls, Not(Contains("cache-maintenance")));
    EXPECT_THAT(*recorder_.calls, Contains("reveal-fallback"));
    auto warned = capture.with_message("runtime cache configuration path unavailable");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_NE(warned[0].field("error").find("no config"), std::string::npos);
}

TEST_F(SetupHook, ABackgroundLaunchInstallsItsModeBeforeTheEndpointAndIsNeverRevealed) {
    auto& shell = test::FakeShell::make();
    shell.args = {"tavik-app", "--background"};
    auto services = recorder_.services(scratch_.path());
    // The real launch mode, so the hook reads what the installer registered.
    services.install_launch_mode = [calls = recorder_.calls](platform::Shell& s) {
        calls->push_back("launch-mode");
        launch_mode::install(s);
    };
    services.launched_in_background = [](platform::Shell& s) { return launch_mode::is_background(s); };
    ASSERT_TRUE(run_setup_hook(shell, services));
    const auto& calls = *recorder_.calls;
    auto at = [&](const std::string& name) { return std::ranges::find(calls, name) - calls.begin(); };
    EXPECT_THAT(calls, Contains("launch-entry"));
    EXPECT_LT(at("launch-mode"), at("control"));
    EXPECT_THAT(calls, Not(Contains("reveal-fallback")));
}

TEST_F(SetupHook, LoggedFailuresLeaveTheStartUpRunning) {
    struct Case {
        const char* name;
        std::function<void(SetupServices&)> arrange;
        std::string warning;
        std::vector<std::string> absent;
    };
    const std::vector<Case> cases = {
        {"saved server settings unreadable",
         [](SetupServices& s) {
             s.load_server_config = [](platform::Shell&) -> std::expected<SetupServices::ServerConfigUpdate, std::string> {
                 return std::unexpected("unreadable settings");
             };
         },
         "server config load failed: ", {"server-config-update"}},
        {"server settings update fails",
         [](SetupServices& s) {
             s.load_server_config = [](platform::Shell&) -> std::expected<SetupServices::ServerConfigUpdate, std::string> {
                 return [] { return std::expected<void, std::string>(std::unexpected("offline")); };
             };
         },
         "failed to hydrate server config: ", {}},
        {"autosave preferences", [this](SetupServices& s) {
             s.hydrate_auto_save_preferences = recorder_.failing("autosave-prefs"); },
         "autosave preference hydration failed: ", {}},
        {"imported fonts", [this](SetupServices& s) { s.register_imported_fonts = recorder_.failing("fonts"); },
         "imported font registration at startup failed: ", {}},
        {"transparency", [this](SetupServices& s) {
             s.apply_transparent_main_window = recorder_.failing("transparency"); },
         "preview transparency setup failed: ", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder_.calls->clear();
        log::Capture capture;
        auto services = recorder_.services(scratch_.path());
        c.arrange(services);
        ASSERT_TRUE(run_setup_hook(test::FakeShell::make(), services));
        int warnings = 0;
        for (const auto& record : capture.records()) {
            if (record.message.starts_with(c.warning)) ++warnings;
        }
        EXPECT_EQ(warnings, 1);
        // The hydration of the server session is started whatever happens to the settings.
        EXPECT_THAT(*recorder_.calls, Contains("server-state"));
        EXPECT_THAT(*recorder_.calls, Contains("reveal-fallback"));
        for (const auto& name : c.absent) EXPECT_THAT(*recorder_.calls, Not(Contains(name)));
    }
}

TEST_F(SetupHook, WithoutAMainWindowTransparencyIsSkippedWithAWarning) {
    log::Capture capture;
    auto services = recorder_.services(scratch_.path());
    ASSERT_TRUE(run_setup_hook(test::FakeShell::make({"project-manager"}), services));
    EXPECT_THAT(*recorder_.calls, Not(Contains("transparency")));
    EXPECT_EQ(capture.with_message("preview transparency: 'main' window not found at setup").size(), 1u);
}

// The hook's own server steps against the real settings file and client:
// saved settings reach the client, and settings that cannot be read leave
// it on its built-in defaults.
class SetupHookServer : public SetupHook {
protected:
    void SetUp() override {
        SetupHook::SetUp();
        if (const char* saved = std::getenv("XDG_CONFIG_HOME")) saved_config_ = saved;
        ::setenv("XDG_CONFIG_HOME", (scratch_.path() / "config-home").c_str(), 1);
        std::filesystem::create_directories(scratch_.path() / "config-home" / "tavik");
    }
    void TearDown() override {
        if (saved_config_) ::setenv("XDG_CONFIG_HOME", saved_config_->c_str(), 1);
        else ::unsetenv("XDG_CONFIG_HOME");
        SetupHook::TearDown();
    }
    std::filesystem::path settings_file() const { return scratch_.path() / "config-home" / "tavik" / "server.json"; }

    // The recording services with the real server steps in them.
    SetupServices services_with_real_server_steps(test::FakeShell& shell) {
        auto client = server::TavikServerClient::create(server::ServerConfig{});
        EXPECT_TRUE(client);
        client_ = std::make_shared<server::TavikServerClient>(std::move(*client));
        shell.managed().manage(client_);
        auto services = recorder_.services(scratch_.path());
        const auto real = default_setup_services();
        services.attach_server_client = real.attach_server_client;
        services.load_server_config = real.load_server_config;
        return services;
    }
    server::ServerConfig client_config() const { return runtime::block_on(client_->config_snapshot()); }

    std::shared_ptr<server::TavikServerClient> client_;
    std::optional<std::string> saved_config_;
};

TEST_F(SetupHookServer, SavedSettingsReachTheClient) {
    std::ofstream(settings_file()) << R"({"base_url":"http://127.0.0.1:9/","api_key":"k"})";
    auto& shell = test::FakeShell::make();
    log::Capture capture;
    ASSERT_TRUE(run_setup_hook(shell, services_with_real_server_steps(shell)));
    EXPECT_EQ(client_config().base_url, "http://127.0.0.1:9/");
    EXPECT_EQ(client_config().api_key, "") << "this build never keeps an API key";
    for (const auto& record : capture.records()) EXPECT_FALSE(record.message.starts_with("server config"));
    std::ifstream rewritten(settings_file());
    const std::string text((std::istreambuf_iterator<char>(rewritten)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "{\n  \"base_url\": \"http://127.0.0.1:9/\",\n  \"api_key\": \"\"\n}");
}

TEST_F(SetupHookServer, UnreadableSettingsLeaveTheDefaultsAndStillHydrateTheSession) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> arrange;
        const char* warning;  // empty: no warning of the hook
    };
    const std::vector<Case> cases = {
        {"a folder where the file should be",
         [](const std::filesystem::path& file) { std::filesystem::create_directories(file); },
         "server config load failed: "},
        {"no file at all", [](const std::filesystem::path&) {}, ""},
        // The settings reader warns on its own and answers the defaults.
        {"contents that do not parse",
         [](const std::filesystem::path& file) { std::ofstream(file) << "{not json"; }, ""},
        // Tokens would travel in the clear to such a server.
        {"a plain-http address that is not loopback",
         [](const std::filesystem::path& file) {
             std::ofstream(file) << R"({"base_url":"http://server.example/","api_key":""})";
         },
         "server config load failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(settings_file());
        c.arrange(settings_file());
        recorder_.calls->clear();
        auto& shell = test::FakeShell::make();
        log::Capture capture;
        ASSERT_TRUE(run_setup_hook(shell, services_with_real_server_steps(shell)));
        EXPECT_EQ(client_config(), server::ServerConfig{});
        std::size_t load_warnings = 0;
        for (const auto& record : capture.records()) {
            if (record.message.starts_with("server config load failed: ")) ++load_warnings;
        }
        EXPECT_EQ(load_warnings, std::string_view(c.warning).empty() ? 0u : 1u);
        EXPECT_THAT(*recorder_.calls, Contains("server-state"));
    }
}

// The real hydration step: a refresh token stored by an earlier run reaches
// the managed client, on its own after the hook has returned.
TEST_F(SetupHookServer, TheStoredSignInReachesTheManagedClient) {
    // The credential folder is fixed once per process: take it from the
    // environment every other test sees, not from this test's scratch home.
    if (saved_config_) ::setenv("XDG_CONFIG_HOME", saved_config_->c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
    server::token_store::set_credential_dir(nullptr);
    ::setenv("XDG_CONFIG_HOME", (scratch_.path() / "config-home").c_str(), 1);
    const auto token_file = server::token_store::sibling_path(server::token_store::kRefreshTokenFile);
    ASSERT_TRUE(token_file);
    std::filesystem::create_directories(token_file->parent_path());
    server::token_store::save("stored-token");
    auto& shell = test::FakeShell::make();
    auto services = services_with_real_server_steps(shell);
    services.spawn_server_state_hydration = default_setup_services().spawn_server_state_hydration;
    ASSERT_TRUE(run_setup_hook(shell, services));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!client_->refresh_token_snapshot() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(client_->refresh_token_snapshot(), "stored-token");
    std::filesystem::remove(*token_file);
}

TEST(SetupHookDefaults, TheWarpCoordinatorNeedsTheManagedRuntime) {
    // The coordinator loads the stabiliser's engine through the runtime that
    // the shell manages before setup; without it start-up fails and nothing
    // is managed. (Its start on the real runtime is tested with the live
    // graphs.)
    auto& shell = test::FakeShell::make();
    test::ScratchDir scratch{"setup-hook-warp"};
    const auto started = default_setup_services().start_warp_coordinator(shell, scratch.path());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().to_string(), TavikError::internal("the MLT runtime is not managed before setup").to_string());
    EXPECT_EQ(shell.managed().get<mlt_engine::WarpStabilizerAnalysisCoordinator>(), nullptr);
}

}  // namespace
}  // namespace tavik::app_setup
