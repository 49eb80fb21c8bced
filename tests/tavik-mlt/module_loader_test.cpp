#include "tavik-mlt/src/module_loader.hpp"

#include <gtest/gtest.h>

namespace tavik::mlt::module_loader {
namespace {

using Paths = std::vector<std::filesystem::path>;

TEST(ModuleLoader, CandidatesInOrderWithoutRepeats) {
    EXPECT_EQ(candidates("/custom/libmlttavik.so", "/opt/mlt/modules", "/opt/lib/libmlt-7.so.7"),
              (Paths{"/custom/libmlttavik.so", "/opt/mlt/modules/libmlttavik.so", "/opt/lib/mlt/libmlttavik.so",
                     "/opt/lib/mlt-7/libmlttavik.so", "libmlttavik.so"}));
    // A bare library name has no folder to look beside; an override equal
    // to a later candidate is listed once.
    EXPECT_EQ(candidates("libmlttavik.so", std::nullopt, "libmlt-7.so.7"), Paths{"libmlttavik.so"});
    Paths list{"a"};
    push_unique(list, "a");
    push_unique(list, "b");
    EXPECT_EQ(list, (Paths{"a", "b"}));
}

TEST(ModuleLoader, AnOverrideThatDoesNotOpenFallsThroughToTheRepository) {
    const auto list = candidates("/nonexistent/libmlttavik.so", TAVIK_MLT_REPOSITORY, "libmlt-7.so.7");
    auto opened = open_first(list);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(opened->path(), std::filesystem::path(TAVIK_MLT_REPOSITORY) / "libmlttavik.so");
}

TEST(ModuleLoader, NoCandidateListsEveryAttempt) {
    auto opened = open_first({"/nonexistent/a.so", "/nonexistent/b.so"});
    ASSERT_FALSE(opened);
    const auto* missing = opened.error().as<mlt_error_kind::WarpAnalysisLibraryNotFound>();
    ASSERT_NE(missing, nullptr);
    EXPECT_TRUE(missing->attempts.starts_with("/nonexistent/a.so (")) << missing->attempts;
    EXPECT_NE(missing->attempts.find("); /nonexistent/b.so ("), std::string::npos) << missing->attempts;
    EXPECT_EQ(unavailable_reason(opened.error()), "no libmlttavik candidate could be loaded: " + missing->attempts);
}

}  // namespace
}  // namespace tavik::mlt::module_loader
