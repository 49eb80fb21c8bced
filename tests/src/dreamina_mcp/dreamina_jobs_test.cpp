#include "dreamina_mcp/dreamina_jobs.hpp"

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dreamina_mcp/dreamina_state.hpp"
#include "runtime/runtime.hpp"
#include "support/build_paths.hpp"
#include "support/file_text.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::dreamina {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::read_text;
using test::write_text;

class DreaminaJobsTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(fixtures_);
        forget_account(*runtime());
        runtime()->canvas_id = "canvas-1";
    }
    void TearDown() override { forget_account(*runtime()); }

    void job_reply(const std::string& job, const json& data) {
        write_text(fixtures_ / (job + ".stdout"), json{{"ok", true}, {"data", data}}.dump());
    }
    void download_writes(const std::string& resource, const std::string& bytes, const std::string& path = "{output}/result.png") {
        write_text(fixtures_ / (resource + ".write"), bytes);
        write_text(fixtures_ / (resource + ".stdout"), json{{"ok", true}, {"data", {{"path", path}}}}.dump());
    }
    std::expected<json, std::string> status(json arguments) { return runtime::block_on(job_status(std::move(arguments))); }
    std::size_t runs(const std::string& name) const {
        std::size_t n = 0;
        std::istringstream log(read_text(fixtures_ / "calls.log"));
        for (std::string line; std::getline(log, line);) n += json::parse(line)["name"] == name ? 1 : 0;
        return n;
    }
    static json done() {
        return json{{"state", "SUCCEEDED"}, {"resources", {{{"state", "failed"}, {"resourceId", "bad"}},
                                                          {{"state", "success"}, {"resourceId", "res-1"}}}}};
    }

    test::ScratchDir scratch_{"dreamina-jobs"};
    fs::path fixtures_ = scratch_.path() / "fixtures";
    fs::path downloads_ = scratch_.path() / "dreamina" / "downloads";
    test::ScopedEnv tool_{"TAVIK_DREAMINA_CLI",
                          (fs::path(TAVIK_TEST_DATA_DIR) / ".." / "support" / "dreamina" / "dreamina-canvas").string()};
    test::ScopedEnv fixtures_env_{"DREAMINA_FAKE_FIXTURES", fixtures_.string()};
    test::ScopedEnv state_env_{"TAVIK_DREAMINA_STATE_DIR", (scratch_.path() / "state").string()};
    test::ScopedEnv root_env_{"TAVIK_DREAMINA_RUNTIME_ROOT", scratch_.path().string()};
};

TEST_F(DreaminaJobsTest, AFinishedJobDownloadsOnceAndAnswersFromTheReceipt) {
    job_reply("job-1", done());
    download_writes("res-1", "PNG bytes");
    auto got = status({{"submit_id", "job-1"}});
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ((*got)["generation"]["status"], "succeeded");
    EXPECT_EQ((*got)["poll_after_seconds"], 2);
    EXPECT_EQ((*got)["generation"]["error"], nullptr);
    const fs::path file = (*got)["generation"]["results"]["rawUrl"].get<std::string>();
    EXPECT_EQ(file.parent_path().parent_path(), downloads_ / "job-1");
    EXPECT_EQ(read_text(file), "PNG bytes");
    EXPECT_EQ(read_text(downloads_ / "job-1" / "res-1.download-path"), file.string());
    EXPECT_THAT(read_text(fixtures_ / "calls.log"),
                ::testing::HasSubstr(R"("operation", "status", "job-1", "--project-id=canvas-1"])"));
    EXPECT_THAT(read_text(fixtures_ / "calls.log"),
                ::testing::HasSubstr("\"resource\", \"download\", \"res-1\", \"--project-id=canvas-1\", \"--output=" +
                                     file.parent_path().string() + "\"]"));

    auto again = status({{"jobId", "job-1"}, {"submit_id", "other"}});
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ((*again)["generation"]["results"]["rawUrl"], file.string());
    EXPECT_EQ(runs("job-1"), 2u);
    EXPECT_EQ(runs("res-1"), 1u);

    // A receipt whose file went away, emptied, or leads out of the job
    // folder (directly or by a link) is downloaded again into a new attempt.
    const fs::path outside = scratch_.path() / "outside.png";
    write_text(outside, "elsewhere");
    const fs::path link = downloads_ / "job-1" / "link.png";
    fs::create_symlink(outside, link);
    const std::string stale[] = {outside.string(), link.string(), "relative/result.png"};
    for (const auto& recorded : stale) {
        write_text(downloads_ / "job-1" / "res-1.download-path", recorded);
        auto fresh = status({{"jobId", "job-1"}});
        ASSERT_TRUE(fresh) << fresh.error();
        EXPECT_NE((*fresh)["generation"]["results"]["rawUrl"], file.string()) << recorded;
    }
    const fs::path latest = read_text(downloads_ / "job-1" / "res-1.download-path");
    write_text(latest, "");
    ASSERT_TRUE(status({{"jobId", "job-1"}}));
    fs::remove(read_text(downloads_ / "job-1" / "res-1.download-path"));
    ASSERT_TRUE(status({{"jobId", "job-1"}}));
    EXPECT_EQ(runs("res-1"), 6u);
    EXPECT_EQ(read_text(outside), "elsewhere");
}

TEST_F(DreaminaJobsTest, UnfinishedAndFailedJobsDownloadNothing) {
    job_reply("job-2", {{"state", "done"}, {"resources", {{{"state", "running"}, {"resourceId", "r"}}}}});
    auto got = status({{"jobId", "job-2"}});
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, json::parse(R"({"generation":{"error":null,"results":{"rawUrl":null},"status":"done"},"poll_after_seconds":2})"));

    job_reply("job-3", {{"state", 7}, {"resources", {{{"state", "failed"}, {"serviceCode", 20005}}}}});
    got = status({{"jobId", "job-3"}});
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ((*got)["generation"]["status"], "running");
    EXPECT_EQ((*got)["generation"]["error"],
              "Your account does not have enough Dreamina credits for this run. Top up in Dreamina, then run again.");

    job_reply("job-4", {{"state", "running"}, {"resources", {{{"state", "success"}, {"resourceId", "res-4"}}}}});
    ASSERT_TRUE(status({{"jobId", "job-4"}}));
    EXPECT_EQ(runs("res-4"), 0u);
}

TEST_F(DreaminaJobsTest, IdsMustBePlainNamesAndResultsMustBeInTheAttempt) {
    struct Case { json arguments; std::string message; };
    const Case cases[] = {
        {json::object(), "Dreamina needs a job ID"},
        {{{"jobId", ""}}, "Dreamina needs a job ID"},
        {{{"jobId", 5}, {"submit_id", "job-1"}}, "Dreamina needs a job ID"},
        {{{"jobId", "../x"}}, "Dreamina job ID must be a plain name"},
        {{{"jobId", "a/b"}}, "Dreamina job ID must be a plain name"},
        {{{"jobId", ".hidden"}}, "Dreamina job ID must be a plain name"},
        {{{"jobId", ".."}}, "Dreamina job ID must be a plain name"},
    };
    for (const auto& c : cases) EXPECT_EQ(status(c.arguments).error(), c.message) << c.arguments.dump();

    for (const std::string resource : {"../x", "a/b", ".hidden"}) {
        job_reply("job-5", {{"state", "success"}, {"resources", {{{"state", "success"}, {"resourceId", resource}}}}});
        EXPECT_EQ(status({{"jobId", "job-5"}}).error(), "Dreamina returned a resource ID that is not a plain name");
    }
    EXPECT_FALSE(fs::exists(downloads_ / "job-5"));

    job_reply("job-6", {{"state", "success"}, {"resources", {{{"state", "success"}, {"resourceId", "res-6"}}}}});
    const std::string bad = "Dreamina did not return a downloaded result file";
    const fs::path outside = scratch_.path() / "elsewhere.png";
    write_text(outside, "x");
    for (const std::string& path : {std::string("result.png"), outside.string(), std::string("{output}/../result.png"),
                                   std::string("{output}/missing.png")}) {
        download_writes("res-6", "bytes", path);
        EXPECT_EQ(status({{"jobId", "job-6"}}).error(), bad) << path;
    }
    download_writes("res-6", "", "{output}/result.png");
    EXPECT_EQ(status({{"jobId", "job-6"}}).error(), bad);
    write_text(fixtures_ / "res-6.stdout", R"({"ok":true,"data":{}})");
    EXPECT_EQ(status({{"jobId", "job-6"}}).error(), "Dreamina did not return path");
    EXPECT_FALSE(fs::exists(downloads_ / "job-6" / "res-6.download-path"));
    for (const auto& entry : fs::recursive_directory_iterator(scratch_.path())) {
        EXPECT_FALSE(entry.path().filename() == "x" || entry.path().filename() == "b") << entry.path();
    }
}

}  // namespace
}  // namespace tavik::dreamina
