#include "platform/updater/http_updater.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include "../../ipc/ipc_test_support.hpp"
#include "commands/update_lifecycle_state.hpp"
#include "ipc/dispatch.hpp"
#include "support/loopback_http_server.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"

namespace tavik::platform::updater {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::shell_output;
using test::shell_quote;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string base64(const std::string& text) {
    std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

// A minisign key, a signed package of a two-file install folder and a feed
// serving it, all on 127.0.0.1.
class UpdaterFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sodium_init() >= 0, true);
        const std::string d = shell_quote(dir_.path().string());
        ASSERT_TRUE(shell_output("cd " + d + " && minisign -G -W -f -p k.pub -s k.sec >/dev/null 2>&1"));
        ASSERT_TRUE(shell_output("cd " + d + " && mkdir -p pkg/bin && printf v2 > pkg/bin/tavik-app && "
                                 "printf new > pkg/README && tar -czf pkg.tar.gz -C pkg ."));
        package_ = read_file(dir_.path() / "pkg.tar.gz");
        signature_ = sign("pkg.tar.gz");
        std::ofstream(dir_.path() / "other") << "not the package";
        wrong_signature_ = sign("other");
        public_key_ = read_file(dir_.path() / "k.pub");
        feed_path_ = "/v0/desktop/releases/beta/linux/" + current_arch() + "/1.0.0";
        serve_feed("2.0.0", signature_);
        server_.route("GET", "/pkg", [this](const test::HttpRequest& request) {
            std::lock_guard lock(mutex_);
            test::HttpReply reply{200, package_};
            if (request.hit <= cuts_) reply.cut_after = package_.size() / 2;
            reply.declare_length = declare_length_;
            return reply;
        });
    }

    std::string sign(const std::string& file) {
        const std::string d = shell_quote(dir_.path().string());
        EXPECT_TRUE(shell_output("cd " + d + " && minisign -S -s k.sec -m " + file + " -x " + file +
                                 ".minisig </dev/null >/dev/null 2>&1"));
        return base64(read_file(dir_.path() / (file + ".minisig")));
    }
    void serve_feed(std::string version, std::string signature) {
        server_.route("GET", feed_path_, [this, version, signature](const test::HttpRequest&) {
            json feed = {{"version", version},
                         {"notes", "fixes"},
                         {"platforms",
                          {{"linux-" + current_arch(), {{"url", server_.url("/pkg")}, {"signature", signature}}}}}};
            return test::HttpReply{200, feed.dump(), "application/json"};
        });
    }
    std::shared_ptr<HttpUpdater> updater(std::uint64_t max_bytes = std::uint64_t{1} << 30) {
        UpdaterSettings settings;
        settings.endpoints = {server_.url("/v0/desktop/releases/beta/{{target}}/{{arch}}/{{current_version}}")};
        settings.public_key = base64(public_key_);
        settings.current_version = "1.0.0";
        settings.install_dir = dir_.path() / "app";
        settings.max_package_bytes = max_bytes;
        auto made = HttpUpdater::create(settings);
        EXPECT_TRUE(made) << (made ? "" : made.error());
        return made ? *made : nullptr;
    }
    AvailableUpdate offered(HttpUpdater& u) {
        auto found = u.check_blocking();
        EXPECT_TRUE(found && *found);
        return found && *found ? **found : AvailableUpdate{};
    }

    test::ScratchDir dir_{"updater"};
    test::LoopbackHttpServer server_;
    std::string package_, signature_, wrong_signature_, public_key_, feed_path_;
    std::mutex mutex_;
    std::size_t cuts_ = 0;
    bool declare_length_ = true;
};

TEST_F(UpdaterFixture, FeedOffersOnlyNewerVersionsForThisPlatform) {
    auto u = updater();
    AvailableUpdate update = offered(*u);
    EXPECT_EQ(update.version, "2.0.0");
    EXPECT_EQ(update.notes, "fixes");
    EXPECT_EQ(update.download_url, server_.url("/pkg"));

    serve_feed("1.0.0", signature_);
    auto same = u->check_blocking();
    ASSERT_TRUE(same);
    EXPECT_FALSE(*same);
    server_.route("GET", feed_path_, [](const test::HttpRequest&) { return test::HttpReply{204, ""}; });
    auto nothing = u->check_blocking();
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(*nothing);
    server_.route("GET", feed_path_, [](const test::HttpRequest&) { return test::HttpReply{200, "{oops"}; });
    EXPECT_FALSE(u->check_blocking());

    const struct {
        const char* offered;
        const char* current;
        bool newer;
    } versions[] = {{"2.0.0", "1.9.9", true}, {"1.10.0", "1.9.0", true}, {"1.0.0", "1.0.0-beta.1", true},
                    {"1.0.0-beta.2", "1.0.0", false}, {"v1.0.1", "1.0.0", true}, {"junk", "1.0.0", false}};
    for (const auto& v : versions) EXPECT_EQ(is_newer_version(v.offered, v.current), v.newer) << v.offered;
}

TEST_F(UpdaterFixture, DownloadKeepsOnlyVerifiedBoundedPackages) {
    auto u = updater();
    AvailableUpdate update = offered(*u);
    std::uint64_t received = 0;
    std::optional<std::uint64_t> announced;
    auto got = u->download_blocking(update, [&](std::uint64_t chunk, std::optional<std::uint64_t> length) {
        received += chunk;
        announced = length;
    });
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, package_);
    EXPECT_EQ(received, package_.size());
    EXPECT_EQ(announced, package_.size());

    // No Content-Length: no total, still whole.
    declare_length_ = false;
    announced = 7;
    got = u->download_blocking(update, [&](std::uint64_t, std::optional<std::uint64_t> length) { announced = length; });
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(announced, std::nullopt);

    // Larger than allowed, announced or not: refused for good.
    for (bool declared : {true, false}) {
        declare_length_ = declared;
        auto small = updater(package_.size() - 1);
        auto refused = small->download_blocking(update, {});
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().message.find("larger than"), std::string::npos);
        EXPECT_FALSE(refused.error().transient);
    }
    declare_length_ = true;

    // A cut body may pass on another attempt.
    cuts_ = server_.hits("/pkg") + 1;
    auto cut = u->download_blocking(update, {});
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().transient) << cut.error().message;

    // A signature by the right key over other bytes, or by another key.
    update.signature = wrong_signature_;
    auto bad = u->download_blocking(update, {});
    ASSERT_FALSE(bad);
    EXPECT_FALSE(bad.error().transient);
    EXPECT_EQ(bad.error().message, "the update signature does not match the package");
}

TEST_F(UpdaterFixture, InstallSwapsTheFolderOrRefusesOneThatIsNotOurs) {
    fs::create_directories(dir_.path() / "app" / "bin");
    std::ofstream(dir_.path() / "app" / "bin" / "tavik-app") << "v1";
    std::ofstream(dir_.path() / "app" / "stale") << "old";
    auto u = updater();
    ASSERT_TRUE(u->install_blocking(package_));
    EXPECT_EQ(read_file(dir_.path() / "app" / "bin" / "tavik-app"), "v2");
    EXPECT_FALSE(fs::exists(dir_.path() / "app" / "stale"));
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".tavik-update-")) << entry.path();
    }

    EXPECT_FALSE(u->install_blocking("not a tarball"));
    EXPECT_EQ(read_file(dir_.path() / "app" / "bin" / "tavik-app"), "v2") << "a failed unpack changes nothing";

    if (::getuid() == 0) {
        ASSERT_EQ(::chown((dir_.path() / "app").c_str(), 65534, 65534), 0);
        auto refused = u->install_blocking(package_);
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().find("does not belong to you"), std::string::npos) << refused.error();
        ASSERT_EQ(::chown((dir_.path() / "app").c_str(), 0, 0), 0);
    }
}

TEST_F(UpdaterFixture, CommandsDriveTheRealServiceThroughTheDispatcher) {
    fs::create_directories(dir_.path() / "app");
    std::vector<long long> slept;
    auto coordinator = std::make_shared<commands::update_lifecycle::UpdateLifecycleCoordinator>(
        updater(), [&slept](std::chrono::steady_clock::duration d) -> runtime::Task<void> {
            slept.push_back(std::chrono::duration_cast<std::chrono::seconds>(d).count());
            co_return;
        });
    ipc::testing::FakeApp app;
    app.managed().manage(coordinator);
    ipc::CommandDispatcher dispatcher;
    ASSERT_TRUE(commands::update_lifecycle::register_state_commands(dispatcher));
    auto call = [&](const std::string& command) {
        ipc::testing::Recorder r;
        EXPECT_TRUE(dispatcher.invoke(ipc::testing::make_call(command, json::object(), "main", &app, r)));
        const std::string shown = ipc::testing::show(r.wait());
        return shown.starts_with("json:") ? json::parse(shown.substr(5)) : json{{"error", shown}};
    };
    EXPECT_EQ(call("check_for_update")["kind"], "available");
    cuts_ = server_.hits("/pkg") + 2;  // two cut bodies, then the whole one
    json s = call("download_update");
    EXPECT_EQ(s["kind"], "ready") << s.dump();
    EXPECT_EQ(s["progress"], 100);
    EXPECT_EQ(slept, (std::vector<long long>{1, 2}));
    EXPECT_EQ(call("install_downloaded_update")["kind"], "installing");
    EXPECT_EQ(read_file(dir_.path() / "app" / "bin" / "tavik-app"), "v2");
}

}  // namespace
}  // namespace tavik::platform::updater
