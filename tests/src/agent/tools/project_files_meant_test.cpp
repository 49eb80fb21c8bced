// Finding the project file a model meant when its path is slightly wrong:
// a read follows the one match, a change never does, and every refusal
// tells the model what exists or where to browse.

#include "agent/tools/project_files_meant.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/scratch_dir.hpp"

namespace tavik::commands::agent_tools::project_files_meant {
namespace {

namespace fs = std::filesystem;

class MeantFile : public ::testing::Test {
protected:
    void put(const std::string& relative) {
        const fs::path path = root() / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "x";
    }
    fs::path root() const { return fs::canonical(scratch_.path()); }
    std::string refusal(std::string_view path, bool follow) {
        auto found = locate(root(), path, follow);
        if (auto* text = std::get_if<std::string>(&found)) return *text;
        return "located " + std::get<Located>(found).meant;
    }
    test::ScratchDir scratch_{"meant"};
};

TEST_F(MeantFile, ExistingPathsAreUsedAsSentFoldersToo) {
    put("scripts/intro.md");
    for (const char* path : {"scripts/intro.md", "scripts"}) {
        auto found = locate(root(), path, false);
        ASSERT_TRUE(std::holds_alternative<Located>(found)) << path;
        EXPECT_EQ(std::get<Located>(found).meant, path);
        EXPECT_EQ(std::get<Located>(found).path, root() / path);
        EXPECT_FALSE(std::get<Located>(found).sent);
    }
    // The path rules' own refusals come back unchanged.
    EXPECT_EQ(refusal("../x.md", true), "path traversal is not allowed");
}

TEST_F(MeantFile, OneMatchIsFollowedOnlyByAReadAndReported) {
    put("scripts/intro.md");
    auto read = locate(root(), "intro.md", true);
    ASSERT_TRUE(std::holds_alternative<Located>(read));
    EXPECT_EQ(std::get<Located>(read).meant, "scripts/intro.md");
    EXPECT_EQ(std::get<Located>(read).sent, "intro.md");
    EXPECT_EQ(std::get<Located>(read).path, root() / "scripts/intro.md");
    EXPECT_EQ(refusal("intro.md", false), "no such path 'intro.md'; did you mean 'scripts/intro.md'");
}

TEST_F(MeantFile, CandidatesKeepTheExistingPartAndNeedEveryTailComponentInOrder) {
    put("scripts/drafts/intro.md");
    put("old/notes/plan.txt");
    put("old/plan.txt");
    put("Notes/Plan.txt");
    EXPECT_EQ(refusal("scripts/intro.md", true), "located scripts/drafts/intro.md");
    EXPECT_EQ(refusal("notes/plan.txt", false), "no such path 'notes/plan.txt'; did you mean 'old/notes/plan.txt'");
    EXPECT_EQ(refusal("notes/plan.txt", true), "located old/notes/plan.txt");
    // Letter case matters.
    EXPECT_EQ(refusal("PLAN.TXT", true), "no such path 'PLAN.TXT': the project root has nothing named 'PLAN.TXT'; "
                                         "browse_project_files to see what is there");
}

TEST_F(MeantFile, SeveralMatchesAreNeverFollowedAndOnlyFiveNamed) {
    for (int i = 1; i <= 7; ++i) put("d" + std::to_string(i) + "/a.md");
    EXPECT_EQ(refusal("a.md", true),
              "no such path 'a.md'; did you mean 'd1/a.md', 'd2/a.md', 'd3/a.md', 'd4/a.md', 'd5/a.md'");
}

TEST_F(MeantFile, NothingNamedTellsWhereToBrowse) {
    put("scripts/other.md");
    EXPECT_EQ(refusal("scripts/x.md", true),
              "no such path 'scripts/x.md': 'scripts' has nothing named 'x.md'; browse_project_files with path "
              "'scripts' to see what is there");
    EXPECT_EQ(refusal("nowhere/x.md", true),
              "no such path 'nowhere/x.md': the project root has nothing named 'nowhere'; browse_project_files to "
              "see what is there");
}

}  // namespace
}  // namespace tavik::commands::agent_tools::project_files_meant
