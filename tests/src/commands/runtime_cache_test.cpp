#include "commands/runtime_cache.hpp"

#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include "ipc/dispatch.hpp"
#include "runtime_cache/leases.hpp"
#include "runtime_cache/runtime_cache.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/runtime_cache/cache_tree.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::runtime_cache {
namespace {

namespace rc = tavik::runtime_cache;
namespace fs = std::filesystem;
using nlohmann::json;
using rc::testing::hex_name;

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class RuntimeCacheCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(register_commands(dispatcher_));
        fs::create_directories(dir_.path() / "tmp");
        auto places = rc::RuntimeCache::places_for(dir_.path() / "tmp" / "tavik-runtime-cache");
        places.legacy.ps_program = "/bin/true";
        cache_ = rc::RuntimeCache::create(config_, places);
        use_cache(cache_);
        sessions_ = std::make_shared<state::ProjectSessions>(state::app::testing::make_main_state());
        state::manage_project_sessions(app_.managed(), sessions_);
        ClearServices services = default_clear_services();
        services.cancel_warming = [this](platform::AppHandle*) { steps_.push_back("cancel"); };
        const auto invalidate = services.invalidate_windows;
        services.invalidate_windows = [this, invalidate](platform::AppHandle* app) {
            steps_.push_back("invalidate");
            return invalidate(app);
        };
        services.emit_cache_status = [this](platform::AppHandle*) -> runtime::Task<void> {
            steps_.push_back("emit");
            co_return;
        };
        use_clear_services(services);
    }
    void TearDown() override {
        use_cache(nullptr);
        use_clear_services(std::nullopt);
    }

    std::string call(std::string command, json args = json::object()) {
        ipc::testing::Recorder r;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(std::move(command), std::move(args), "main", &app_, r)));
        return ipc::testing::show(r.wait());
    }
    json snapshot(std::string command, json args = json::object()) {
        const std::string shown = call(std::move(command), std::move(args));
        EXPECT_TRUE(shown.starts_with("json:")) << shown;
        return shown.starts_with("json:") ? json::parse(shown.substr(5)) : json();
    }

    test::ScratchDir dir_{"rc-commands"};
    fs::path config_ = dir_.path() / "config" / "runtime-cache.json";
    ipc::CommandDispatcher dispatcher_;
    ipc::testing::FakeApp app_;
    std::shared_ptr<rc::RuntimeCache> cache_;
    std::shared_ptr<state::ProjectSessions> sessions_;
    std::vector<std::string> steps_;
};

TEST_F(RuntimeCacheCommands, StatusAnswersTheSnapshotInItsKeyOrder) {
    const std::string shown = call("get_runtime_cache_status");
    const std::string root = cache_->active_root().string();
    ASSERT_TRUE(shown.starts_with("json:{\"preferences\":{\"location\":null,\"maxBytes\":10737418240,"
                                  "\"unusedDays\":30,\"previousLocations\":[]},\"activeLocation\":\"" +
                                  root + "\",\"fallback\":false,\"framesBytes\":0,\"graphicsBytes\":0,"
                                         "\"protectedBytes\":0,\"effectiveMaxBytes\":10737418240,\"availableBytes\":"))
        << shown;
    EXPECT_TRUE(shown.ends_with(",\"removedBytes\":0,\"cleanupErrors\":0}")) << shown;
}

TEST_F(RuntimeCacheCommands, PreferencesNeedBothArgumentsAndValidValues) {
    const json two_gib = {{"maxBytes", 2147483648ull}};
    const std::string missing = call("set_runtime_cache_preferences", {{"preferences", two_gib}});
    EXPECT_TRUE(missing.starts_with("error:")) << missing;
    EXPECT_NE(missing.find("clearPrevious"), std::string::npos) << missing;
    EXPECT_EQ(cache_->preferences().max_bytes, rc::kDefaultMaxBytes);
    EXPECT_FALSE(fs::exists(config_));

    const std::string not_object =
        call("set_runtime_cache_preferences", {{"preferences", "big"}, {"clearPrevious", false}});
    EXPECT_TRUE(not_object.starts_with("error:")) << not_object;

    const json applied =
        snapshot("set_runtime_cache_preferences", {{"preferences", two_gib}, {"clearPrevious", false}});
    EXPECT_EQ(applied["preferences"]["maxBytes"], 2147483648ull);
    EXPECT_EQ(applied["effectiveMaxBytes"], 2147483648ull);
    const std::string saved = read_text(config_);
    EXPECT_EQ(saved, R"({"location":null,"maxBytes":2147483648,"unusedDays":30,"previousLocations":[]})");

    const std::string too_long =
        call("set_runtime_cache_preferences", {{"preferences", {{"unusedDays", 400}}}, {"clearPrevious", false}});
    EXPECT_EQ(too_long, "error:" + json({{"code", "Io"},
                                         {"details", "cache: cache: absolute location, 1\u2013500 GiB, 1\u2013365 "
                                                     "days required"}})
                                       .dump());
    EXPECT_EQ(read_text(config_), saved);
}

TEST_F(RuntimeCacheCommands, ForeignLocationIsNamedInTheError) {
    const fs::path foreign = dir_.path() / "docs";
    rc::testing::write_file(foreign / "letter.txt", "x");
    const std::string shown = call("set_runtime_cache_preferences",
                                   {{"preferences", {{"location", foreign.string()}}}, {"clearPrevious", true}});
    EXPECT_EQ(shown, "error:" + json({{"code", "Io"}, {"details", "cache: cache namespace contains unowned files"}}).dump());
}

// Clearing keeps what an export holds leased and counts it; the windows'
// frame caches are invalidated first and the status is sent afterwards.
TEST_F(RuntimeCacheCommands, ClearKeepsLeasedRunsAndInvalidatesEveryWindow) {
    const fs::path graphics = cache_->active_root() / "graphics";
    const fs::path leased = rc::testing::make_run(graphics, hex_name('a', 32), 1000, 3600);
    const fs::path free = rc::testing::make_run(graphics, hex_name('b', 32), 1000, 3600);
    const fs::path frame = rc::testing::make_frame(rc::testing::make_leaf(cache_->active_root()), 'c', 500, 3600);
    auto lease = rc::lease_run(leased);
    ASSERT_TRUE(lease);
    const auto editor = sessions_->open("editor-1", sessions_->main()->state().sibling(
                                                        state::app::testing::project_named("e"), 100));
    const std::uint64_t main_generation = sessions_->main()->state().cache.generation();
    const std::uint64_t editor_generation = editor->state().cache.generation();

    const json cleared = snapshot("clear_runtime_cache");
    EXPECT_EQ(steps_, (std::vector<std::string>{"cancel", "invalidate", "emit"}));
    EXPECT_EQ(sessions_->main()->state().cache.generation(), main_generation + 1);
    EXPECT_EQ(editor->state().cache.generation(), editor_generation + 1);
    EXPECT_TRUE(fs::exists(leased));
    EXPECT_FALSE(fs::exists(free));
    EXPECT_FALSE(fs::exists(frame));
    const std::uint64_t run_bytes = 1000 + rc::kRunMarkerContent.size();
    EXPECT_EQ(cleared["graphicsBytes"], run_bytes);
    EXPECT_EQ(cleared["protectedBytes"], run_bytes);
    EXPECT_EQ(cleared["framesBytes"], 0);
    EXPECT_EQ(cleared["removedBytes"], run_bytes + 500);

    const json after = snapshot("get_runtime_cache_status");
    EXPECT_EQ(after["removedBytes"], 0);
    EXPECT_EQ(after["cleanupErrors"], 0);
}

TEST_F(RuntimeCacheCommands, FailedClearStillSendsTheStatus) {
    // A maintenance lock that cannot be opened ends the sweep.
    fs::create_directories(cache_->active_root() / rc::kMaintenanceLockName);
    const std::string shown = call("clear_runtime_cache");
    EXPECT_TRUE(shown.starts_with("error:{\"code\":\"Io\",\"details\":\"cache: open ")) << shown;
    EXPECT_EQ(steps_, (std::vector<std::string>{"cancel", "invalidate", "emit"}));
}

}  // namespace
}  // namespace tavik::commands::runtime_cache
