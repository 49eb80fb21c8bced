#include "commands/local_video_results.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "src/local_models/store_fixture.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::local_video_results {
namespace {

namespace fs = std::filesystem;
using local_models::jobs::LocalJob;

// A project folder with a rendered result in it and a sibling folder whose
// name starts with the project's.
class LocalVideoResultFile : public ::testing::Test {
public:
    void SetUp() override {
        fs::create_directories(project_ / "renders");
        fs::create_directories(sibling_);
        project_ = fs::canonical(project_);
        sibling_ = fs::canonical(sibling_);
        local_models::test::write_file(project_ / "renders" / "take.mp4", "video");
        local_models::test::write_file(sibling_ / "take.mp4", "video");
    }

    LocalJob completed(std::optional<std::string> url) const {
        LocalJob job;
        job.record.task_id = "task";
        job.record.status = "completed";
        job.record.result_url = std::move(url);
        return job;
    }

    tavik::test::ScratchDir scratch_{"local-video-results"};
    fs::path project_ = scratch_.path() / "project";
    fs::path sibling_ = scratch_.path() / "project-2";
};

TEST_F(LocalVideoResultFile, AFileInsideTheProjectIsAnsweredCanonically) {
    auto file = result_file_of(completed((project_ / "renders" / ".." / "renders" / "take.mp4").string()), project_);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(*file, (project_ / "renders" / "take.mp4").string());
}

TEST_F(LocalVideoResultFile, ResultsThatCannotBeHandedOutSayWhy) {
    fs::create_directory_symlink(sibling_, project_ / "escape");
    LocalJob running = completed((project_ / "renders" / "take.mp4").string());
    running.record.status = "running";
    struct Case {
        const char* name;
        LocalJob job;
        const char* message;
    };
    const Case cases[] = {
        {"still running", running, "Local result is not complete"},
        {"no result", completed(std::nullopt), "Local result is unavailable"},
        {"deleted", completed((project_ / "renders" / "gone.mp4").string()), "Local result file is unavailable"},
        {"a folder", completed((project_ / "renders").string()), "Local result is outside its owning project"},
        {"the project folder itself", completed(project_.string()), "Local result is outside its owning project"},
        {"beside the project", completed((sibling_ / "take.mp4").string()),
         "Local result is outside its owning project"},
        {"through a link out of the project", completed((project_ / "escape" / "take.mp4").string()),
         "Local result is outside its owning project"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = result_file_of(c.job, project_);
        ASSERT_FALSE(file);
        EXPECT_EQ(file.error(), c.message);
    }
}

}  // namespace
}  // namespace tavik::commands::local_video_results
