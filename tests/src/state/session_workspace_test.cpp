#include "state/session_workspace.hpp"

#include <gtest/gtest.h>

namespace tavik::state::session_workspace {
namespace {

// A committed restart checkpoint refuses later saves until it is released;
// releasing a clear freeze changes nothing.
TEST(CheckpointFreeze, RefusesSavesUntilReleased) {
    release_session_workspace_checkpoint();
    EXPECT_TRUE(save_allowed());
    release_session_workspace_checkpoint();
    EXPECT_TRUE(save_allowed());

    freeze_checkpoint();
    auto refused = save_allowed();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "A restart checkpoint has already been committed");

    release_session_workspace_checkpoint();
    EXPECT_TRUE(save_allowed());
    EXPECT_FALSE(CHECKPOINT_FROZEN.load());
}

}  // namespace
}  // namespace tavik::state::session_workspace
