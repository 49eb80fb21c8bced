#include "dreamina_install/connector_install_command.hpp"

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dreamina_install/dreamina_install.hpp"
#include "ipc/dispatch.hpp"
#include "utils/hash.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "support/fake_shell.hpp"
#include "support/build_paths.hpp"
#include "support/file_text.hpp"
#include "support/loopback_http_server.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::dreamina {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class ConnectorInstallCommandTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(register_install_command(dispatcher_)); }

    std::string call(json args) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(
            ipc::testing::make_call("mcp_connector_install", std::move(args), "main", &shell_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    std::size_t progress_events() const {
        std::size_t n = 0;
        for (const auto& event : shell_.events()) n += event.event == "mcp-connector-install-progress" ? 1 : 0;
        return n;
    }

    test::ScratchDir scratch_{"connector-install"};
    test::ScopedEnv root_{"TAVIK_DREAMINA_RUNTIME_ROOT", scratch_.path().string()};
    test::FakeShell& shell_ = test::FakeShell::make();
    ipc::CommandDispatcher dispatcher_;
};

TEST_F(ConnectorInstallCommandTest, OnlyDreaminaNeedsSetup) {
    EXPECT_EQ(call({{"id", "runway"}}), R"(error:"Runway does not need local setup")");
    EXPECT_EQ(call({{"id", "higgsfield"}}), R"(error:"Higgsfield does not need local setup")");
    EXPECT_THAT(call({{"id", "midjourney"}}), ::testing::StartsWith("error:"));
    EXPECT_THAT(call({{"id", "midjourney"}}), ::testing::HasSubstr("unknown variant"));
    EXPECT_THAT(call(json::object()), ::testing::HasSubstr("id"));
    EXPECT_EQ(progress_events(), 0u);
}

TEST_F(ConnectorInstallCommandTest, AnInstalledVersionIsEnoughAndNothingIsFetched) {
    test::write_text(scratch_.path() / "dreamina" / "1.0.1" / "dreamina-canvas", "#!/bin/sh\n");
    test::ScopedEnv host("TAVIK_DREAMINA_RELEASE_BASE", "http://127.0.0.1:9/never");
    EXPECT_EQ(call({{"id", "dreamina"}}), "json:null");
    EXPECT_EQ(progress_events(), 0u);
}

TEST_F(ConnectorInstallCommandTest, AFreshMachineGetsOnlyReviewedReleases) {
    // This build reviews no release yet, so a fresh machine is told which
    // version lacks a checksum and nothing is downloaded.
    test::LoopbackHttpServer host;
    host.get("/version.json", test::HttpReply{200, R"({"version":"9.9.9"})"});
    test::ScopedEnv base("TAVIK_DREAMINA_RELEASE_BASE", host.url(""));
    EXPECT_EQ(call({{"id", "dreamina"}}), R"(error:"Dreamina 9.9.9 has no reviewed checksum")");
    EXPECT_EQ(progress_events(), 0u);
    EXPECT_FALSE(fs::exists(scratch_.path() / "dreamina" / "9.9.9" / "dreamina-canvas"));
}

TEST_F(ConnectorInstallCommandTest, AFreshMachineReportsTheDownloadThenTheInstall) {
    const fs::path tool = fs::path(TAVIK_TEST_DATA_DIR) / ".." / "support" / "dreamina" / "dreamina-canvas";
    const std::string bytes = test::read_text(tool);
    test::LoopbackHttpServer host;
    host.get("/version.json", test::HttpReply{200, R"({"version":"1.0.1"})"});
    host.get("/" + *artifact_file(), test::HttpReply{200, bytes});
    set_reviewed_releases_for_tests(ReviewedTable{{"1.0.1", *artifact_file(), bytes.size(), utils::sha256_hex(bytes)}});
    const fs::path fixtures = scratch_.path() / "fixtures";
    test::write_text(fixtures / "version.stdout", R"({"ok":true,"data":{"distribution":"global","version":"1.0.1"}})");
    test::ScopedEnv fixtures_env("DREAMINA_FAKE_FIXTURES", fixtures.string());
    test::ScopedEnv base("TAVIK_DREAMINA_RELEASE_BASE", host.url(""));
    // A tool found elsewhere does not count: the managed copy is installed.
    test::ScopedEnv elsewhere("TAVIK_DREAMINA_CLI", tool.string());

    const std::string answer = call({{"id", "dreamina"}});
    set_reviewed_releases_for_tests(std::nullopt);
    EXPECT_EQ(answer, "json:null");
    EXPECT_EQ(test::read_text(scratch_.path() / "dreamina" / "1.0.1" / "dreamina-canvas"), bytes);

    std::vector<json> reports;
    for (const auto& event : shell_.events()) {
        if (event.event != "mcp-connector-install-progress") continue;
        EXPECT_EQ(event.label, "*");
        reports.push_back(event.payload);
    }
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.front()["phase"], "downloading");
    EXPECT_EQ(reports.front()["received"], 0);
    EXPECT_EQ(reports.back(), json({{"id", "dreamina"}, {"phase", "installing"}, {"received", bytes.size()}, {"total", bytes.size()}}));
    std::uint64_t last = 0;
    for (std::size_t i = 0; i + 1 < reports.size(); ++i) {
        EXPECT_EQ(reports[i]["phase"], "downloading");
        EXPECT_GE(reports[i]["received"].get<std::uint64_t>(), last);
        last = reports[i]["received"].get<std::uint64_t>();
    }
}

}  // namespace
}  // namespace tavik::dreamina
