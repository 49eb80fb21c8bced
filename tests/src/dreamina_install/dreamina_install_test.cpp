#include "dreamina_install/dreamina_install.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "support/build_paths.hpp"
#include "support/file_text.hpp"
#include "support/loopback_http_server.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "utils/hash.hpp"

namespace tavik::dreamina {
namespace {

namespace fs = std::filesystem;
using test::HttpReply;
using test::LoopbackHttpServer;
using ::testing::HasSubstr;

using test::read_text;
using test::write_text;

fs::path fake_tool() { return fs::path(TAVIK_TEST_DATA_DIR) / ".." / "support" / "dreamina" / "dreamina-canvas"; }

std::string version_reply(std::string_view version, std::string_view distribution = "global") {
    return fmt::format(R"({{"ok":true,"data":{{"distribution":"{}","version":"{}"}}}})", distribution, version);
}

TEST(DreaminaVersion, ParsesThreePlainNumbers) {
    struct Case { std::string_view text; std::optional<Version> want; };
    const Case cases[] = {
        {"1.0.1", Version{1, 0, 1}},       {" 2.10.0\n", Version{2, 10, 0}},
        {"01.2.3", Version{1, 2, 3}},      {"+1.2.3", Version{1, 2, 3}},
        {"18446744073709551615.0.0", Version{18446744073709551615ull, 0, 0}},
        {"18446744073709551616.0.0", std::nullopt},
        {"1.2", std::nullopt},             {"1.2.3.4", std::nullopt},
        {"v1.2.3", std::nullopt},          {"1.2.3-beta", std::nullopt},
        {"1..3", std::nullopt},            {"-1.2.3", std::nullopt},
        {"+.1.2", std::nullopt},           {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Version::parse(c.text), c.want) << c.text;
    EXPECT_LT(*Version::parse("1.9.0"), *Version::parse("1.10.0"));
}

TEST(DreaminaNewestIn, ComparesNumbersAndNeedsTheExecutable) {
    test::ScratchDir scratch("dreamina-newest");
    const fs::path root = scratch.path();
    write_text(root / "1.9.0" / "dreamina-canvas", "a");
    write_text(root / "1.10.0" / "dreamina-canvas", "b");
    write_text(root / "v2.0.0" / "dreamina-canvas", "c");
    fs::create_directories(root / "3.0.0");
    write_text(root / "4.0.0" / ".download-0123456789abcdef0123456789abcdef", "partial");
    const auto newest = newest_in(root);
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->first, (Version{1, 10, 0}));
    EXPECT_EQ(newest->second, root / "1.10.0" / "dreamina-canvas");
    EXPECT_FALSE(newest_in(root / "missing"));
}

TEST(DreaminaManifest, ReadsOnlyAValidVersionString) {
    const std::string none = "Dreamina's manifest named no release version";
    struct Case { std::string_view text; std::string want; bool ok; };
    const Case cases[] = {
        {R"({"version":"1.0.1","artifacts":{"x":1}})", "1.0.1", true},
        {R"({"version":" 1.0.1"})", " 1.0.1", true},  // kept as written: it names the folder
        {R"({"version":"1.2"})", none, false},
        {R"({"version":3})", none, false},
        {R"(["1.0.1"])", none, false},
        {"not json", "Dreamina's manifest is not JSON", false},
    };
    for (const auto& c : cases) {
        const auto got = manifest_version(c.text);
        ASSERT_EQ(got.has_value(), c.ok) << c.text;
        EXPECT_EQ(c.ok ? *got : got.error(), c.want) << c.text;
    }
}

TEST(DreaminaVersionReply, AcceptsOnlyTheGlobalToolOfTheExpectedVersion) {
    const std::string silent = "the downloaded Dreamina CLI did not report its version";
    struct Case { std::string output; std::string expected; std::string error; };
    const Case cases[] = {
        {"\n " + version_reply("1.0.1") + "\n", "1.0.1", ""},
        {"nope", "1.0.1", silent},
        {R"({"ok":true})", "1.0.1", silent},
        {R"({"ok":1,"data":{"distribution":"global","version":"1.0.1"}})", "1.0.1", silent},
        {version_reply("1.0.1", "cn"), "1.0.1", "the downloaded Dreamina CLI is not the global distribution"},
        {version_reply("1.0.1"), " 1.0.1", "the downloaded Dreamina CLI reports 1.0.1, not the manifest's  1.0.1"},
        {R"({"ok":true,"data":{"distribution":"global"}})", "1.0.1",
         "the downloaded Dreamina CLI reports , not the manifest's 1.0.1"},
    };
    for (const auto& c : cases) {
        const auto got = accept_version_reply(c.output, c.expected);
        EXPECT_EQ(got ? std::string() : got.error(), c.error) << c.output;
    }
}

TEST(DreaminaUpdateDue, CountsWholeDaysAndDistrustsTheFuture) {
    const auto now = StampClock::now();
    using std::chrono::seconds;
    EXPECT_TRUE(update_due(std::nullopt, now));
    EXPECT_TRUE(update_due(now + seconds(5), now));
    EXPECT_FALSE(update_due(now - seconds(86399), now));
    EXPECT_TRUE(update_due(now - seconds(86400), now));
}

TEST(DreaminaInstallProgress, WritesItsFixedShape) {
    EXPECT_EQ((InstallProgress{"downloading", 0, std::nullopt}.to_json()),
              R"({"id":"dreamina","phase":"downloading","received":0,"total":null})");
    EXPECT_EQ((InstallProgress{"installing", 7, 7}.to_json()),
              R"({"id":"dreamina","phase":"installing","received":7,"total":7})");
}

// A release host on loopback serving the fake tool as the artefact, a
// runtime root in a scratch folder and fixtures the fake tool answers from.
class DreaminaInstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(fixtures_);
        tool_ = read_text(fake_tool());
        ASSERT_FALSE(tool_.empty());
        serve_manifest(R"({"version":"1.0.1"})");
        server_.get("/" + *artifact_file(), HttpReply{200, tool_});
        write_text(fixtures_ / "version.stdout", version_reply("1.0.1"));
        set_version_probe_limit_for_tests(std::chrono::seconds(30));
    }
    void TearDown() override { set_version_probe_limit_for_tests(std::chrono::seconds(30)); }

    void serve_manifest(std::string body) { server_.get("/version.json", HttpReply{200, std::move(body)}); }

    ReleaseSource source(std::string version = "1.0.1", std::string digest = "") const {
        return ReleaseSource{server_.url(""),
                             {{std::move(version), *artifact_file(), tool_.size(),
                               digest.empty() ? utils::sha256_hex(tool_) : std::move(digest)}}};
    }

    std::expected<fs::path, std::string> install(const ReleaseSource& src, bool refresh = false) {
        return runtime::block_on(install_latest_into(
            root_, src,
            [this](const InstallProgress& p) {
                std::lock_guard lock(mutex_);
                phases_.push_back(p.phase);
            },
            refresh));
    }

    std::string calls() const { return read_text(fixtures_ / "calls.log"); }
    std::vector<fs::path> files_in(const fs::path& folder) const {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path());
        return out;
    }

    test::ScratchDir scratch_{"dreamina-install"};
    fs::path fixtures_ = scratch_.path() / "fixtures";
    fs::path root_ = scratch_.path() / "dreamina";
    test::ScopedEnv root_env_{"TAVIK_DREAMINA_RUNTIME_ROOT", scratch_.path().string()};
    test::ScopedEnv fixtures_env_{"DREAMINA_FAKE_FIXTURES", fixtures_.string()};
    LoopbackHttpServer server_;
    std::string tool_;
    std::mutex mutex_;
    std::vector<std::string> phases_;
};

TEST_F(DreaminaInstallTest, AReviewedDownloadIsProbedAndPlaced) {
    const auto got = install(source());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, root_ / "1.0.1" / "dreamina-canvas");
    EXPECT_EQ(read_text(*got), tool_);
    EXPECT_EQ(files_in(root_ / "1.0.1"), std::vector<fs::path>{*got});
    EXPECT_THAT(calls(), HasSubstr(R"("argv": ["--format", "json", "--non-interactive", "version"])"));
    EXPECT_THAT(calls(), HasSubstr(fmt::format(R"("state_dir": "{}")", (root_ / "state").string())));
    ASSERT_FALSE(phases_.empty());
    EXPECT_EQ(phases_.front(), "downloading");
    EXPECT_EQ(phases_.back(), "installing");

    // Installed and no refresh: answered from disk, even with the host gone.
    phases_.clear();
    const auto again = install(ReleaseSource{fmt::format("http://127.0.0.1:{}", test::closed_loopback_port()), {}});
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *got);
    EXPECT_TRUE(phases_.empty());
}

TEST_F(DreaminaInstallTest, AWrongDigestNamesTheComputedOneAndLeavesNothing) {
    const auto got = install(source("1.0.1", std::string(64, 'a')));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), fmt::format("Dreamina download did not match its reviewed checksum ({})",
                                       utils::sha256_hex(tool_)));
    EXPECT_TRUE(files_in(root_ / "1.0.1").empty());
    EXPECT_EQ(calls(), "");
}

TEST_F(DreaminaInstallTest, AnUnreviewedVersionIsNeverFetchedOrRun) {
    serve_manifest(R"({"version":"1.0.2"})");
    const auto got = install(source("1.0.1"));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "Dreamina 1.0.2 has no reviewed checksum");
    EXPECT_EQ(server_.hits("/" + *artifact_file()), 0u);
    EXPECT_FALSE(fs::exists(root_ / "1.0.2"));
    EXPECT_EQ(calls(), "");
}

TEST_F(DreaminaInstallTest, ABodyLongerThanItsPinStopsAtTheSize) {
    server_.get("/" + *artifact_file(), HttpReply{200, tool_ + std::string(1 << 20, '#'), "application/octet-stream", {},
                                                  /*declare_length=*/false});
    const auto got = install(source());
    ASSERT_FALSE(got);
    EXPECT_TRUE(files_in(root_ / "1.0.1").empty());
    EXPECT_EQ(calls(), "");
}

TEST_F(DreaminaInstallTest, TheManifestIsCappedAt64KiB) {
    auto manifest_of = [](std::size_t size) {
        const std::string head = R"({"version":"1.0.1","pad":")";
        return head + std::string(size - head.size() - 2, 'x') + "\"}";
    };
    serve_manifest(manifest_of(65536));
    EXPECT_TRUE(install(source()));
    fs::remove_all(root_);
    serve_manifest(manifest_of(65537));
    const auto got = install(source());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "Dreamina manifest is too large");
}

TEST_F(DreaminaInstallTest, ManifestStatusAndVersionRules) {
    server_.get("/version.json", HttpReply{404, "gone"});
    auto got = install(source());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "Dreamina manifest: HTTP 404 Not Found");

    // A newer or equal local version is kept without a download.
    write_text(root_ / "1.2.0" / "dreamina-canvas", "local");
    for (const char* manifest : {R"({"version":"1.1.9"})", R"({"version":"1.2.0"})"}) {
        serve_manifest(manifest);
        got = install(source(), /*refresh=*/true);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, root_ / "1.2.0" / "dreamina-canvas");
    }
    EXPECT_EQ(server_.hits("/" + *artifact_file()), 0u);
}

TEST_F(DreaminaInstallTest, ToolRepliesThatAreRefused) {
    struct Case { std::string reply; std::string error; };
    const Case cases[] = {
        {version_reply("1.0.1", "cn"), "the downloaded Dreamina CLI is not the global distribution"},
        {version_reply("1.0.0"), "the downloaded Dreamina CLI reports 1.0.0, not the manifest's 1.0.1"},
    };
    for (const auto& c : cases) {
        write_text(fixtures_ / "version.stdout", c.reply);
        const auto got = install(source());
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.error);
        EXPECT_TRUE(files_in(root_ / "1.0.1").empty());
    }
    // The exit status is not examined.
    write_text(fixtures_ / "version.stdout", version_reply("1.0.1"));
    write_text(fixtures_ / "version.exit", "3");
    EXPECT_TRUE(install(source()));
}

TEST_F(DreaminaInstallTest, AToolThatDoesNotAnswerIsKilled) {
    set_version_probe_limit_for_tests(std::chrono::milliseconds(300));
    write_text(fixtures_ / "version.sleep", "60");
    const auto got = install(source());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "the downloaded Dreamina CLI did not answer");
    EXPECT_EQ(calls().empty(), false);
    // No child of ours is left behind.
    FILE* ps = ::popen(fmt::format("ps -o comm= --ppid {}", ::getpid()).c_str(), "r");
    ASSERT_NE(ps, nullptr);
    std::string listed;
    char line[256];
    while (std::fgets(line, sizeof line, ps) != nullptr) listed += line;
    ::pclose(ps);
    // The only child left is the shell that runs ps.
    EXPECT_EQ(listed, "sh\n");
    EXPECT_TRUE(files_in(root_ / "1.0.1").empty());
}

TEST_F(DreaminaInstallTest, TheDailyCheckRefreshesOnlyWhenDue) {
    write_text(root_ / "1.0.0" / "dreamina-canvas", "installed");
    const fs::path stamp = root_ / ".update-checked";
    auto age_stamp = [&](std::int64_t seconds_ago) {
        write_text(stamp, "");
        const auto when = std::chrono::system_clock::now() - std::chrono::seconds(seconds_ago);
        const auto epoch = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
        ASSERT_EQ(std::system(fmt::format("touch -d @{} '{}'", epoch, stamp.string()).c_str()), 0);
    };
    serve_manifest(R"({"version":"1.0.2"})");

    age_stamp(86399 - 60);  // a minute's margin for the test's own run time
    runtime::block_on(update_if_due(source("1.0.1")));
    EXPECT_EQ(server_.hits("/version.json"), 0u);

    age_stamp(86400);
    runtime::block_on(update_if_due(source("1.0.1")));
    EXPECT_EQ(server_.hits("/version.json"), 1u);
    EXPECT_EQ(read_text(stamp), "error Dreamina 1.0.2 has no reviewed checksum\n");
    EXPECT_EQ(newest_in(root_)->second, root_ / "1.0.0" / "dreamina-canvas");

    age_stamp(-3600);  // in the future
    runtime::block_on(update_if_due(source("1.0.1")));
    EXPECT_EQ(server_.hits("/version.json"), 2u);
    EXPECT_EQ(calls(), "");
}

TEST(DreaminaRoot, FollowsTheRuntimeRootOverride) {
    test::ScopedEnv env("TAVIK_DREAMINA_RUNTIME_ROOT", "/x");
    EXPECT_EQ(managed_state_dir(), fs::path("/x/dreamina/state"));
    EXPECT_EQ(managed_downloads_dir(), fs::path("/x/dreamina/downloads"));
}

}  // namespace
}  // namespace tavik::dreamina
