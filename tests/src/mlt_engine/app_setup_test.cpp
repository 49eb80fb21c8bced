#include "mlt_engine/app_setup.hpp"

#include <cstdlib>

#include <gtest/gtest.h>


namespace tavik::app_setup {
namespace {

TEST(CreateMltRuntime, ExportsTheDataFolderAndReportsALibraryThatDoesNotOpen) {
    setenv("TAVIK_MLT_LIBRARY", "/nonexistent/libmlt-7.so.7", 1);
    setenv("MLT_DATA", "/opt/mlt/data", 1);
    unsetenv("MLT_REPOSITORY");
    const auto locations = mlt_locations_from_environment();
    EXPECT_EQ(locations.library, std::filesystem::path("/nonexistent/libmlt-7.so.7"));
    EXPECT_FALSE(locations.repository);

    const auto runtime = create_mlt_runtime();
    unsetenv("TAVIK_MLT_LIBRARY");
    ASSERT_FALSE(runtime);
    EXPECT_TRUE(runtime.error().message().starts_with(
        "failed to load MLT library at /nonexistent/libmlt-7.so.7: "))
        << runtime.error().message();
    EXPECT_STREQ(std::getenv("MLT_DATA"), "/opt/mlt/data");
    unsetenv("MLT_DATA");
}

}  // namespace
}  // namespace tavik::app_setup
