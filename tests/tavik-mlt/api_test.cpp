#include "tavik-mlt/api.hpp"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tavik::mlt {
namespace {

std::expected<MltApi, MltError> load(const char* path) {
    auto library = load_library_at(path);
    if (!library) return std::unexpected(std::move(library.error()));
    return MltApi::load(std::move(*library));
}

TEST(MltApi, BindsEveryFunctionOfDebiansMlt) {
    auto api = load("libmlt-7.so.7");
    ASSERT_TRUE(api) << api.error().message();
    EXPECT_NE(api->mlt_playlist_mix_add, nullptr);
    EXPECT_NE(api->mlt_properties_anim_set_rect, nullptr);
    EXPECT_EQ(api->mlt_version_get_major(), 7);
    // Debian's MLT is not the changed build: renders cannot be interrupted.
    EXPECT_EQ(api->cancel_swap, nullptr);
}

TEST(MltApi, BindsTheCancelSwapOnlyForCancellationVersionOne) {
    const struct {
        const char* library;
        bool has_swap;
    } cases[] = {
        {TAVIK_FAKE_MLT, true},
        {TAVIK_FAKE_MLT_NO_CANCEL, false},
        {TAVIK_FAKE_MLT_CANCEL_V2, false},
    };
    for (const auto& c : cases) {
        auto api = load(c.library);
        ASSERT_TRUE(api) << c.library << ": " << api.error().message();
        EXPECT_EQ(api->cancel_swap != nullptr, c.has_swap) << c.library;
    }
}

TEST(MltApi, AMissingFunctionStopsTheBindingThere) {
    auto library = load_library_at(TAVIK_FAKE_MLT_NO_MIX_ADD);
    auto lookups = DynamicLibrary::open(TAVIK_FAKE_MLT_NO_MIX_ADD);
    ASSERT_TRUE(library && lookups);
    std::vector<std::string> looked_up;
    auto api = MltApi::load_with(std::move(*library), [&](const char* name) {
        looked_up.emplace_back(name);
        return lookups->symbol(name);
    });
    ASSERT_FALSE(api);
    const auto* missing = api.error().as<mlt_error_kind::MissingSymbol>();
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->symbol, "mlt_playlist_mix_add");
    EXPECT_TRUE(api.error().message().starts_with("MLT library is missing required symbol mlt_playlist_mix_add: "))
        << api.error().message();
    EXPECT_NE(api.error().cause(), nullptr);
    EXPECT_EQ(looked_up.back(), "mlt_playlist_mix_add");
    EXPECT_EQ(std::count(looked_up.begin(), looked_up.end(), "mlt_playlist_close"), 0);
}

TEST(MltApi, TheLibraryIsLookedForBesideTheProgramThenOnTheSearchPath) {
    using Paths = std::vector<std::filesystem::path>;
    EXPECT_EQ(library_candidates("/opt/tavik/bin/tavik-app"),
              (Paths{"/opt/tavik/lib/libmlt-7.so.7", "libmlt-7.so.7"}));
    // Without a grandparent folder (or a known program) the search starts
    // with the bare name.
    EXPECT_EQ(library_candidates("/tavik-app"), Paths{"libmlt-7.so.7"});
    EXPECT_EQ(library_candidates(std::nullopt), Paths{"libmlt-7.so.7"});
}

TEST(MltApi, NoCandidateListsEveryAttemptWithItsError) {
    const auto garbage = std::filesystem::path(testing::TempDir()) / "not-a-library.so";
    std::ofstream(garbage) << "not an ELF file";
    const auto opened = open_first_library({"/nonexistent/libmlt-7.so.7", garbage});
    ASSERT_FALSE(opened);
    const std::string text = opened.error().message();
    const std::string first = "/nonexistent/libmlt-7.so.7 (failed to load MLT library at /nonexistent/libmlt-7.so.7: ";
    EXPECT_TRUE(text.starts_with("no MLT library candidate could be loaded: " + first)) << text;
    EXPECT_NE(text.find("); " + garbage.string() + " (failed to load MLT library at " + garbage.string()),
              std::string::npos)
        << text;
}

TEST(MltApi, AConfiguredLibraryIsTheOnlyOneTried) {
    const auto opened = locate_library(std::filesystem::path("/nonexistent/libmlt.so"), std::nullopt);
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().is<mlt_error_kind::LibraryLoad>()) << opened.error().debug();
    EXPECT_TRUE(locate_library(std::nullopt, std::nullopt)) << "Debian's libmlt-7.so.7 by its bare name";
}

}  // namespace
}  // namespace tavik::mlt
