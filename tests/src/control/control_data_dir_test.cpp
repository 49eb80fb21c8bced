// The command-line client computes the data folder the application uses;
// both must name the same folder.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "control/server_seam.hpp"
#include "support/fake_shell.hpp"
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

// A named application (TAVIK_APP_ID) keeps its endpoint beside its
// preference, in the folder the client computes, or the client never finds
// the running server.
TEST(ControlDataDir, ANamedApplicationPublishesWhereTheClientLooks) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "tavik-named-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    std::optional<std::string> saved_home, saved_id;
    if (const char* v = std::getenv("XDG_DATA_HOME")) saved_home = v;
    if (const char* v = std::getenv("TAVIK_APP_ID")) saved_id = v;
    ::setenv("XDG_DATA_HOME", pattern.c_str(), 1);
    ::setenv("TAVIK_APP_ID", "tavik-dev", 1);

    auto& shell = test::FakeShell::make();
    ASSERT_TRUE(start_control_server(shell));
    auto folder = app_data_dir();
    ASSERT_TRUE(folder);
    auto endpoint = Endpoint::read(*folder);
    ASSERT_TRUE(endpoint) << endpoint.error();
    EXPECT_TRUE(endpoint->has_value());
    EXPECT_FALSE(fs::exists(fs::path(pattern) / "tavik" / std::string(kEndpointFileName)));
    stop_control_server(shell);
    EXPECT_FALSE(fs::exists(*folder / std::string(kEndpointFileName)));

    const auto restore = [](const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    };
    restore("XDG_DATA_HOME", saved_home);
    restore("TAVIK_APP_ID", saved_id);
    fs::remove_all(pattern);
}

}  // namespace
}  // namespace tavik::control
