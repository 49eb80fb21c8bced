// The auto-save copy of a legacy single-file project: its name by the
// project file's stem, so both extensions share one copy, and its removal.

#include "state/legacy_autosave.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"

namespace tavik::state {
namespace {

namespace fs = std::filesystem;

TEST(LegacyAutosave, NamesFollowTheProjectFilesStem) {
    const std::pair<std::string, std::string> cases[] = {
        {"/films/My Film.tavik", "/films/My Film.tavik.autosave"},
        {"/films/My Film.tavikproj", "/films/My Film.tavik.autosave"},
        {"/films/cut.final.tavik", "/films/cut.final.tavik.autosave"},
        {"/films/cut", "/films/cut.tavik.autosave"},
        {"/films/.hidden", "/films/.hidden.tavik.autosave"},
        {"/films/", "/films/.tavik.autosave"},
        {"cut.tavik", "cut.tavik.autosave"},
        {"/films/bad\xff.tavik", "/films/bad\xEF\xBF\xBD.tavik.autosave"},
    };
    for (const auto& [project, copy] : cases) EXPECT_EQ(autosave_path_for(project).string(), copy) << project;
    EXPECT_EQ(autosave_meta_path_for("/films/cut.tavik.autosave").string(), "/films/cut.tavik.autosave.meta");
}

TEST(LegacyAutosave, RemovalDeletesWhatIsThereAndStopsAtTheFirstFailure) {
    test::ScratchDir dir("legacy-autosave");
    const fs::path project = dir.path() / "cut.tavik";
    const fs::path copy = dir.path() / "cut.tavik.autosave";
    const fs::path meta = dir.path() / "cut.tavik.autosave.meta";
    const auto touch = [](const fs::path& p) { std::ofstream(p) << "x"; };

    EXPECT_TRUE(remove_autosave(project));  // neither file: nothing to do
    touch(meta);
    EXPECT_TRUE(remove_autosave(project));
    EXPECT_FALSE(fs::exists(meta));
    touch(copy);
    touch(meta);
    EXPECT_TRUE(remove_autosave(project));
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_FALSE(fs::exists(meta));
    // The project file itself is never touched.
    touch(project);
    EXPECT_TRUE(remove_autosave(project));
    EXPECT_TRUE(fs::exists(project));

    // A copy that cannot be removed (a non-empty folder in its place) is the
    // error, and its sidecar stays.
    fs::create_directories(copy / "inside");
    touch(meta);
    EXPECT_FALSE(remove_autosave(project));
    EXPECT_TRUE(fs::exists(meta));
}

}  // namespace
}  // namespace tavik::state
