#include "platform/updater/http_updater.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include "../../ipc/ipc_test_support.hpp"
#include "commands/update_lifecycle_state.hpp"
#include "ipc/dispatch.hpp"
#include "platform/updater/program_path.hpp"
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
                                 "printf new > pkg/README && : > pkg/.tavik-install && tar -czf pkg.tar.gz -C pkg . && "
                                 "mkdir -p hollow && printf x > hollow/README && tar -czf hollow.tar.gz -C hollow ."));
        package_ = read_file(dir_.path() / "pkg.tar.gz");
        hollow_package_ = read_file(dir_.path() / "hollow.tar.gz");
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
    void serve_feed(std::string version, std::string signature, std::string package_path = "/pkg") {
        server_.route("GET", feed_path_, [this, version, signature, package_path](const test::HttpRequest&) {
            json feed = {{"version", version},
                         {"notes", "fixes"},
                         {"platforms",
                          {{"linux-" + current_arch(), {{"url", server_.url(package_path)}, {"signature", signature}}}}}};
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
    // An installed version 1, as a package leaves it.
    void make_app() {
        fs::create_directories(dir_.path() / "app" / "bin");
        std::ofstream(dir_.path() / "app" / "bin" / "tavik-app") << "v1";
        std::ofstream(dir_.path() / "app" / ".tavik-install");
    }
    void expect_no_staging_left() {
        for (const auto& entry : fs::directory_iterator(dir_.path())) {
            EXPECT_FALSE(entry.path().filename().string().starts_with(".tavik-update-")) << entry.path();
        }
    }

    std::string package_, hollow_package_, signature_, wrong_signature_, public_key_, feed_path_;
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
    make_app();
    std::ofstream(dir_.path() / "app" / "stale") << "old";
    auto u = updater();
    ASSERT_TRUE(u->install_blocking(package_));
    EXPECT_EQ(read_file(dir_.path() / "app" / "bin" / "tavik-app"), "v2");
    EXPECT_FALSE(fs::exists(dir_.path() / "app" / "stale"));
    expect_no_staging_left();

    const fs::path app = dir_.path() / "app";
    const bool root = ::getuid() == 0;
    const struct {
        const char* what;
        std::function<void()> arrange;
        std::function<void()> undo;
        std::string package;
        std::string refusal;  // a piece of the message
    } cases[] = {
        {"not a tarball", [] {}, [] {}, "not a tarball", "could not be unpacked"},
        {"a package without the program", [] {}, [] {}, hollow_package_, "holds no tavik installation"},
        {"a folder no package made", [&] { fs::remove(app / ".tavik-install"); },
         [&] { std::ofstream(app / ".tavik-install"); }, package_, "was not unpacked from a tavik package"},
        {"a link to the folder",
         [&] {
             fs::rename(app, dir_.path() / "real");
             fs::create_directory_symlink(dir_.path() / "real", app);
         },
         [&] {
             fs::remove(app);
             fs::rename(dir_.path() / "real", app);
         },
         package_, "is not a folder"},
        // Root may write anywhere, so for root the folder belongs to another
        // user; anyone else cannot write into it.
        {"a folder that is not the user's",
         [&] {
             if (root) {
                 ASSERT_EQ(::chown(app.c_str(), 65534, 65534), 0);
             } else {
                 fs::permissions(app, fs::perms::owner_read | fs::perms::owner_exec);
             }
         },
         [&] {
             if (root) {
                 ASSERT_EQ(::chown(app.c_str(), 0, 0), 0);
             } else {
                 fs::permissions(app, fs::perms::owner_all);
             }
         },
         package_, root ? "does not belong to you" : "is not writable"},
    };
    for (const auto& c : cases) {
        std::ofstream(app / "bin" / "tavik-app") << "v1";
        c.arrange();
        auto refused = u->install_blocking(c.package);
        c.undo();
        ASSERT_FALSE(refused) << c.what;
        EXPECT_NE(refused.error().find(c.refusal), std::string::npos) << c.what << ": " << refused.error();
        EXPECT_EQ(read_file(app / "bin" / "tavik-app"), "v1") << c.what << ": nothing changes";
        expect_no_staging_left();
    }

    UpdaterSettings unknown;
    unknown.endpoints = {"http://127.0.0.1:1/"};
    unknown.public_key = base64(public_key_);
    auto nowhere = HttpUpdater::create(unknown);
    ASSERT_TRUE(nowhere);
    EXPECT_EQ((*nowhere)->install_blocking(package_).error(), "cannot install the update: the install folder is unknown");
}

TEST(UpdaterInstallFolder, IsThePrefixOfABinFolderElseTheProgramsFolder) {
    const struct {
        const char* program;
        const char* folder;
    } cases[] = {{"/opt/tavik/bin/tavik-app", "/opt/tavik"}, {"/home/u/apps/tavik/tavik-app", "/home/u/apps/tavik"}};
    for (const auto& c : cases) EXPECT_EQ(install_folder_of(c.program), fs::path(c.folder)) << c.program;
    EXPECT_TRUE(launched_program().is_absolute());
}

TEST_F(UpdaterFixture, CommandsDriveTheRealServiceThroughTheDispatcher) {
    make_app();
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

// Each row of the lifecycle's transition table, through the dispatcher,
// against the feed and packages on 127.0.0.1. Retries sleep on a recording
// clock, so they are counted, never waited for.
TEST_F(UpdaterFixture, LifecycleTransitionsOverTheLoopbackFeed) {
    make_app();
    std::vector<long long> slept;
    auto coordinator = std::make_shared<commands::update_lifecycle::UpdateLifecycleCoordinator>(
        updater(4096), [&slept](std::chrono::steady_clock::duration d) -> runtime::Task<void> {
            slept.push_back(std::chrono::duration_cast<std::chrono::seconds>(d).count());
            co_return;
        });
    ipc::testing::FakeApp app;
    app.managed().manage(coordinator);
    ipc::CommandDispatcher dispatcher;
    ASSERT_TRUE(commands::update_lifecycle::register_state_commands(dispatcher));
    server_.get("/big", test::HttpReply{200, std::string(4097, 'x')});
    auto nothing = [this] {
        server_.route("GET", feed_path_, [](const test::HttpRequest&) { return test::HttpReply{204, ""}; });
    };
    const json null;
    const std::string not_packaged = "cannot install the update: " + (dir_.path() / "app").string() +
                                     " was not unpacked from a tavik package (it has no .tavik-install); update it "
                                     "the way it was installed";

    const struct {
        const char* what;
        std::function<void()> arrange;
        const char* command;
        json args;
        json expect;  // the fields of the answer that must match
        std::vector<long long> sleeps = {};
        std::optional<std::size_t> package_requests = std::nullopt;
        bool events_expected = true;
        bool progress_unknown = false;  // every "downloading" event has no progress
    } steps[] = {
        {"idle, nothing offered: unchanged but published", nothing, "check_for_update", json::object(),
         {{"kind", "idle"}, {"revision", 0}}},
        {"idle, a version offered", [&] { serve_feed("2.0.0", signature_); }, "check_for_update", json::object(),
         {{"kind", "available"}, {"version", "2.0.0"}, {"mode", "optional"}, {"notes", "fixes"}, {"canDismiss", true}}},
        {"available, another version", [&] { serve_feed("2.1.0", signature_); }, "check_for_update", json::object(),
         {{"kind", "available"}, {"version", "2.1.0"}}},
        {"available, dismissed", [] {}, "dismiss_update", json::object(), {{"kind", "idle"}, {"version", null}}},
        {"idle, the dismissed version on an automatic check: no event", [] {}, "check_for_update",
         {{"manual", false}}, {{"kind", "idle"}}, {}, std::nullopt, false},
        {"idle, the dismissed version on a manual check", [] {}, "check_for_update", {{"manual", true}},
         {{"kind", "available"}, {"version", "2.1.0"}}},
        {"available, download with two cut bodies", [&] { cuts_ = server_.hits("/pkg") + 2; }, "download_update",
         json::object(), {{"kind", "ready"}, {"progress", 100}, {"message", null}}, {1, 2}, 3},
        {"ready, the same version offered", [] {}, "check_for_update", json::object(),
         {{"kind", "ready"}, {"version", "2.1.0"}, {"progress", 100}}},
        {"ready never downloads again", [] {}, "download_update", json::object(), {{"kind", "ready"}}, {}, 0,
         false},
        {"ready, a version with a bad signature", [&] { serve_feed("2.2.0", wrong_signature_); },
         "check_for_update", json::object(), {{"kind", "available"}, {"version", "2.2.0"}, {"progress", null}}},
        {"a bad signature fails at once", [] {}, "download_update", json::object(),
         {{"kind", "error"}, {"message", "the update signature does not match the package"}, {"progress", null}},
         {}, 1},
        {"error, the same version offered: message cleared", [] {}, "check_for_update", json::object(),
         {{"kind", "error"}, {"message", null}}},
        {"error, another version", [&] { serve_feed("2.3.0", signature_); }, "check_for_update", json::object(),
         {{"kind", "available"}, {"version", "2.3.0"}}},
        {"no Content-Length: progress unknown until the end", [&] { declare_length_ = false; }, "download_update",
         json::object(), {{"kind", "ready"}, {"progress", 100}}, {}, 1, true, true},
        {"ready, nothing offered", [&] { declare_length_ = true; nothing(); }, "check_for_update", json::object(),
         {{"kind", "idle"}, {"version", null}, {"mode", null}, {"progress", null}, {"canDismiss", false}}},
        {"an oversized body", [&] { serve_feed("2.4.0", signature_, "/big"); }, "check_for_update", json::object(),
         {{"kind", "available"}, {"version", "2.4.0"}}},
        {"is refused without retries", [] {}, "download_update", json::object(),
         {{"kind", "error"}, {"message", "the update package is larger than 4096 bytes"}}},
        {"error, cut on every attempt", [&] { serve_feed("2.5.0", signature_); }, "check_for_update",
         json::object(), {{"kind", "available"}}},
        {"gives up after four retries", [&] { cuts_ = server_.hits("/pkg") + 5; }, "download_update",
         json::object(), {{"kind", "error"}, {"progress", null}}, {1, 2, 4, 8}, 5},
        {"error, downloaded again", [] {}, "download_update", json::object(), {{"kind", "ready"}}, {}, 1},
        {"ready, installing into a folder no package made",
         [&] { fs::remove(dir_.path() / "app" / ".tavik-install"); }, "install_downloaded_update", json::object(),
         {{"error", not_packaged}}},
        {"a refused installation is ready again, with the reason", [] {}, "get_update_lifecycle_state",
         json::object(), {{"kind", "ready"}, {"message", not_packaged}}, {}, std::nullopt, false},
        {"ready, installed", [&] { std::ofstream(dir_.path() / "app" / ".tavik-install"); },
         "install_downloaded_update", json::object(), {{"kind", "installing"}, {"message", null}}},
        {"installing: checks ask nobody", [] {}, "check_for_update", json::object(), {{"kind", "installing"}}, {},
         std::nullopt, false},
    };
    std::uint64_t revision = 0;
    for (const auto& step : steps) {
        step.arrange();
        const std::size_t events_before = app.emitted().size();
        const std::size_t slept_before = slept.size();
        const std::size_t package_before = server_.hits("/pkg");
        ipc::testing::Recorder r;
        ASSERT_TRUE(dispatcher.invoke(ipc::testing::make_call(step.command, step.args, "main", &app, r))) << step.what;
        const std::string shown = ipc::testing::show(r.wait());
        const json answer = shown.starts_with("json:") ? json::parse(shown.substr(5))
                                                       : json{{"error", json::parse(shown.substr(6))}};
        for (const auto& [key, value] : step.expect.items()) {
            EXPECT_EQ(answer.value(key, json("<absent>")), value) << step.what << ": " << key << " in " << answer.dump();
        }
        if (answer.contains("revision")) {
            EXPECT_GE(answer["revision"].get<std::uint64_t>(), revision) << step.what;
            revision = answer["revision"].get<std::uint64_t>();
        }
        EXPECT_EQ(std::vector<long long>(slept.begin() + static_cast<long>(slept_before), slept.end()), step.sleeps)
            << step.what;
        if (step.package_requests) {
            EXPECT_EQ(server_.hits("/pkg") - package_before, *step.package_requests) << step.what;
        }
        const auto events = app.emitted();
        EXPECT_EQ(events.size() > events_before, step.events_expected) << step.what;
        for (std::size_t i = events_before; i < events.size(); ++i) {
            EXPECT_EQ(events[i].event, commands::update_lifecycle::kUpdateLifecycleEvent);
            const json& p = events[i].payload;
            if (p["kind"] != "downloading" || !p["progress"].is_number()) continue;
            EXPECT_FALSE(step.progress_unknown) << step.what << ": " << p.dump();
            EXPECT_LE(p["progress"].get<int>(), 100);
        }
    }
    EXPECT_EQ(coordinator->snapshot().message, std::nullopt);
    EXPECT_EQ(read_file(dir_.path() / "app" / "bin" / "tavik-app"), "v2");
}

}  // namespace
}  // namespace tavik::platform::updater
