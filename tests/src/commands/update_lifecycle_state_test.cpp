#include "commands/update_lifecycle_state.hpp"

#include <deque>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../ipc/ipc_test_support.hpp"
#include "ipc/dispatch.hpp"
#include "server/token_store.hpp"
#include <filesystem>

namespace tavik::commands::update_lifecycle {
namespace {

using nlohmann::json;
using platform::updater::AvailableUpdate;
using platform::updater::UpdaterError;

// A scripted updater: each check and download answers the next scripted
// outcome; downloads report their chunks first.
class ScriptedUpdater : public platform::updater::UpdaterService {
public:
    struct Download {
        std::vector<std::uint64_t> chunks;
        std::optional<std::uint64_t> length;
        std::expected<std::string, UpdaterError> outcome;
    };
    std::deque<std::expected<std::optional<AvailableUpdate>, std::string>> checks;
    std::deque<Download> downloads;
    std::optional<std::string> install_failure;
    int check_calls = 0;
    int download_calls = 0;
    std::vector<std::optional<std::uint32_t>> progress_seen;

    runtime::Task<std::expected<std::optional<AvailableUpdate>, std::string>> check() override {
        ++check_calls;
        auto next = checks.front();
        checks.pop_front();
        co_return next;
    }
    runtime::Task<std::expected<std::string, UpdaterError>> download(AvailableUpdate,
                                                                     platform::updater::ChunkProgress progress) override {
        ++download_calls;
        auto next = downloads.front();
        downloads.pop_front();
        for (auto chunk : next.chunks) progress(chunk, next.length);
        co_return next.outcome;
    }
    runtime::Task<std::expected<void, std::string>> install(AvailableUpdate, std::string) override {
        if (install_failure) co_return std::unexpected(*install_failure);
        co_return std::expected<void, std::string>{};
    }
};

AvailableUpdate offer(std::string version, json raw = json::object()) {
    return AvailableUpdate{std::move(version), std::nullopt, raw.dump(), "", ""};
}

class UpdateLifecycle : public ::testing::Test {
protected:
    void SetUp() override {
        coordinator_ = std::make_shared<UpdateLifecycleCoordinator>(
            updater_, [this](std::chrono::steady_clock::duration d) -> runtime::Task<void> {
                std::lock_guard lock(mutex_);
                slept_.push_back(std::chrono::duration_cast<std::chrono::seconds>(d).count());
                co_return;
            });
        app_.managed().manage(coordinator_);
        ASSERT_TRUE(register_state_commands(dispatcher_));
    }
    json call(const std::string& command, const json& args = json::object()) {
        ipc::testing::Recorder r;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(command, args, "main", &app_, r)));
        const std::string shown = ipc::testing::show(r.wait());
        if (shown.starts_with("json:")) return json::parse(shown.substr(5));
        return json{{"error", json::parse(shown.substr(6))}};
    }
    std::size_t events() const { return app_.emitted().size(); }

    std::shared_ptr<ScriptedUpdater> updater_ = std::make_shared<ScriptedUpdater>();
    std::shared_ptr<UpdateLifecycleCoordinator> coordinator_;
    std::mutex mutex_;
    std::vector<long long> slept_;
    ipc::CommandDispatcher dispatcher_;
    ipc::testing::FakeApp app_;
};

TEST_F(UpdateLifecycle, WalksThroughTheTransitionTable) {
    EXPECT_EQ(call("get_update_lifecycle_state"),
              json::parse(R"({"kind":"idle","owner":"project-manager","mode":null,"version":null,"notes":null,
                "notesByLocale":null,"progress":null,"message":null,"canDismiss":false,"revision":0})"));
    // Nothing offered while idle: unchanged, still published.
    updater_->checks.push_back(std::optional<AvailableUpdate>{});
    EXPECT_EQ(call("check_for_update")["revision"], 0);
    EXPECT_EQ(events(), 1u);

    updater_->checks.push_back(std::optional(offer(
        "2.0.0", {{"notes", "n"}, {"notesByLocale", {{"ko", "  k "}, {"fr", ""}, {"de", 3}}}})));
    json s = call("check_for_update");
    EXPECT_EQ(s["kind"], "available");
    EXPECT_EQ(s["mode"], "optional");
    EXPECT_EQ(s["notes"], "n");
    EXPECT_EQ(s["notesByLocale"], (json{{"ko", "k"}}));
    EXPECT_EQ(s["canDismiss"], true);

    // Downloading: no total known, then ready at 100.
    updater_->downloads.push_back({{10, 20}, std::nullopt, std::string("pkg")});
    s = call("download_update");
    EXPECT_EQ(s["kind"], "ready");
    EXPECT_EQ(s["progress"], 100);
    EXPECT_EQ(call("download_update")["kind"], "ready");
    EXPECT_EQ(updater_->download_calls, 1) << "ready never downloads again";

    // Same version offered again: kind stays.
    updater_->checks.push_back(std::optional(offer("2.0.0")));
    EXPECT_EQ(call("check_for_update")["kind"], "ready");

    // A failed installation goes back to ready with the message.
    updater_->install_failure = "the install folder is not yours";
    EXPECT_EQ(call("install_downloaded_update")["error"], "the install folder is not yours");
    s = call("get_update_lifecycle_state");
    EXPECT_EQ(s["kind"], "ready");
    EXPECT_EQ(s["message"], "the install folder is not yours");
    updater_->install_failure.reset();
    EXPECT_EQ(call("install_downloaded_update")["kind"], "installing");

    // A check while installing asks nobody.
    const int checks = updater_->check_calls;
    EXPECT_EQ(call("check_for_update")["kind"], "installing");
    EXPECT_EQ(updater_->check_calls, checks);
    EXPECT_EQ(call("install_downloaded_update")["error"],
              "update installation requires ready state (current: installing)");
}

TEST_F(UpdateLifecycle, DismissalHoldsForAutomaticChecksOnly) {
    updater_->checks.push_back(std::optional(offer("3.0.0")));
    call("check_for_update");
    EXPECT_EQ(call("install_downloaded_update")["error"],
              "update installation requires ready state (current: available)");
    json s = call("dismiss_update");
    EXPECT_EQ(s["kind"], "idle");
    const std::size_t before = events();
    updater_->checks.push_back(std::optional(offer("3.0.0")));
    EXPECT_EQ(call("check_for_update", {{"manual", false}})["kind"], "idle");
    EXPECT_EQ(events(), before) << "no event for a dismissed version";
    updater_->checks.push_back(std::optional(offer("3.0.0")));
    EXPECT_EQ(call("check_for_update", {{"manual", true}})["kind"], "available");

    // Mandatory: offered although dismissed, never dismissable.
    call("dismiss_update");
    updater_->checks.push_back(std::optional(offer("3.0.0", {{"mandatory", true}})));
    s = call("check_for_update");
    EXPECT_EQ(s["mode"], "mandatory");
    EXPECT_EQ(s["canDismiss"], false);
    EXPECT_EQ(call("dismiss_update")["error"], "the current update cannot be dismissed");

    updater_->checks.push_back(std::optional(offer("4.0.0", {{"barrierDismissable", false}})));
    EXPECT_EQ(call("check_for_update")["canDismiss"], false);
    updater_->checks.push_back(std::unexpected(std::string("feed unreachable")));
    EXPECT_EQ(call("check_for_update")["error"], "feed unreachable");
    updater_->checks.push_back(std::optional<AvailableUpdate>{});
    EXPECT_EQ(call("check_for_update")["kind"], "idle");
}

TEST_F(UpdateLifecycle, InterruptedDownloadsRetryWithBackoffThenFail) {
    EXPECT_EQ(call("download_update")["error"], "no update is available to download");
    updater_->checks.push_back(std::optional(offer("5.0.0")));
    call("check_for_update");
    const UpdaterError cut{"connection cut", true};
    for (int i = 0; i < 5; ++i) updater_->downloads.push_back({{50}, 100, std::unexpected(cut)});
    json s = call("download_update");
    EXPECT_EQ(s["kind"], "error");
    EXPECT_EQ(s["message"], "connection cut");
    EXPECT_EQ(s["progress"], nullptr);
    EXPECT_EQ(slept_, (std::vector<long long>{1, 2, 4, 8}));
    EXPECT_EQ(updater_->download_calls, 5);

    // A lasting failure is not retried; a cut then a success ends ready,
    // with progress never past 100 for more bytes than announced.
    updater_->downloads.push_back({{}, std::nullopt, std::unexpected(UpdaterError{"bad signature", false})});
    EXPECT_EQ(call("download_update")["message"], "bad signature");
    EXPECT_EQ(updater_->download_calls, 6);
    updater_->downloads.push_back({{10}, 100, std::unexpected(cut)});
    updater_->downloads.push_back({{300}, 100, std::string("pkg")});
    EXPECT_EQ(call("download_update")["kind"], "ready");
    bool over = false;
    for (const auto& event : app_.emitted()) {
        const auto& payload = event.payload;
        if (payload.contains("progress") && payload["progress"].is_number() && payload["progress"] > 100) over = true;
    }
    EXPECT_FALSE(over);
}

}  // namespace
}  // namespace tavik::commands::update_lifecycle

namespace tavik::commands::update_lifecycle {
namespace {

TEST(UpdateTelemetry, ChannelComesFromTheFeedPath) {
    const struct {
        const char* endpoint;
        std::optional<std::string> channel;
    } cases[] = {
        {"https://h/v0/desktop/releases/beta/{{target}}/{{arch}}/{{current_version}}", "beta"},
        {"https://h/v0/desktop/releases/ stable /x", "stable"},
        {"https://h/v0/desktop/releases/", std::nullopt},
        {"https://h/v0/releases/beta/x", std::nullopt},
        {"https://h/desktop/releases/nightly/desktop/releases/beta", "nightly"},
    };
    for (const auto& c : cases) EXPECT_EQ(channel_from_endpoint(c.endpoint), c.channel) << c.endpoint;
}

TEST(UpdateTelemetry, RemembersTheVersionOfThePreviousRun) {
    server::token_store::set_credential_dir(nullptr);
    const auto path = *server::token_store::sibling_path("last_app_version");
    std::filesystem::remove(path);
    const std::vector<std::string> endpoints = {"https://h/none", "https://h/v0/desktop/releases/beta/x"};
    auto first = compute_update_telemetry_identity(endpoints, "1.2.0");
    EXPECT_EQ(first.os, "linux");
    EXPECT_EQ(first.channel, "beta");
    EXPECT_EQ(first.previous_version, std::nullopt);
    EXPECT_FALSE(first.install_id.empty());
    auto second = compute_update_telemetry_identity({}, "1.3.0");
    EXPECT_EQ(second.channel, "unknown");
    EXPECT_EQ(second.previous_version, "1.2.0");
    EXPECT_EQ(second.install_id, first.install_id);
    const auto written = std::filesystem::last_write_time(path);
    auto same = compute_update_telemetry_identity({}, "1.3.0");
    EXPECT_EQ(same.previous_version, "1.3.0");
    EXPECT_EQ(std::filesystem::last_write_time(path), written) << "not rewritten";
}

}  // namespace
}  // namespace tavik::commands::update_lifecycle
