// The command-line client computes the data folder the application uses;
// both must name the same folder.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tavik-control/endpoint_file.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::control {
namespace {

TEST(ControlDataDir, MatchesTheApplicationsDataFolder) {
    const char* saved = std::getenv("TAVIK_APP_ID");
    const std::string saved_id = saved ? saved : "";
    ::unsetenv("TAVIK_APP_ID");
    auto ours = app_data_dir();
    auto app = utils::data_dir();
    ASSERT_TRUE(ours) << ours.error();
    ASSERT_TRUE(app);
    EXPECT_EQ(*ours, *app);
    ::setenv("TAVIK_APP_ID", "tavik-dev", 1);
    auto named = app_data_dir();
    ASSERT_TRUE(named);
    EXPECT_EQ(*named, app->parent_path() / "tavik-dev");
    if (saved) {
        ::setenv("TAVIK_APP_ID", saved_id.c_str(), 1);
    } else {
        ::unsetenv("TAVIK_APP_ID");
    }
}

}  // namespace
}  // namespace tavik::control
