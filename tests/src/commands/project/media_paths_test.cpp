// `media_ids_for_paths` through the dispatcher.

#include "commands/project/media_paths.hpp"

#include <gtest/gtest.h>

#include "src/commands/project/project_window_fixture.hpp"

namespace tavik::commands::project {
namespace {

class MediaIdsForPaths : public window_testing::ProjectWindowTest {
protected:
    void SetUp() override { open_window({&register_media_paths_commands}); }
};

TEST_F(MediaIdsForPaths, AnswersTheItemsBelowThePathsInProjectOrder) {
    edit([&](types::ProjectState& p) {
        p.media_items = {item_at(1, root_ / "Shots/b.mov"), item_at(2, root_ / "other.mov"),
                         item_at(3, root_ / "Shots/a.mov"), item_at(4, root_ / "Shots2/c.mov")};
    });
    const auto id = [](unsigned n) { return window_testing::fixed_id(n).to_string(); };
    EXPECT_EQ(ok("media_ids_for_paths", {{"paths", {(root_ / "Shots").string()}}}), nlohmann::json({id(1), id(3)}));
    EXPECT_EQ(ok("media_ids_for_paths", {{"paths", {(root_ / "other.mov").string(), "/elsewhere"}}}),
              nlohmann::json({id(2)}));
    EXPECT_EQ(ok("media_ids_for_paths", {{"paths", nlohmann::json::array()}}), nlohmann::json::array());
}

}  // namespace
}  // namespace tavik::commands::project
