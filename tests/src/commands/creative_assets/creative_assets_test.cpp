#include "commands/creative_assets/creative_assets.hpp"

#include <sys/stat.h>

#include <filesystem>

#include "server/creative_assets.hpp"
#include "src/commands/creative_assets/linked_project_fixture.hpp"
#include "support/shell_command.hpp"

namespace tavik::commands::testing {
namespace {

namespace fs = std::filesystem;
using test::json_reply;

// sha256sum over origin, NUL, account id: the scope folder's name.
std::string scope_by_sha256sum(const std::string& origin, const std::string& account) {
    auto out = test::shell_output("printf '%s\\0%s' " + test::shell_quote(origin) + " " + test::shell_quote(account) +
                                  " | sha256sum");
    return out ? out->substr(0, 64) : "<sha256sum failed>";
}

TEST(CreativeAssetIds, SafeStableIdsAreShortAsciiNamesThatStartPlain) {
    EXPECT_TRUE(production_contract::validation::is_safe_stable_id(std::string(256, 'a')));
    EXPECT_TRUE(production_contract::validation::is_safe_stable_id("a1.b_c:d-e"));
    EXPECT_TRUE(production_contract::validation::is_safe_stable_id("7"));
    for (const std::string& bad : {std::string(257, 'a'), std::string(), std::string("-a"), std::string(".a"),
                                  std::string("a/b"), std::string("a b"), std::string("\xC3\xA9t\xC3\xA9"),
                                  std::string("a\\b")}) {
        EXPECT_FALSE(production_contract::validation::is_safe_stable_id(bad)) << bad;
    }
}

TEST(CreativeAssetIds, CacheScopeMatchesSha256sumAndSeparatesServersAndAccounts) {
    namespace ca = server::creative_assets;
    EXPECT_EQ(ca::cache_scope("http://127.0.0.1:9", "u1"), scope_by_sha256sum("http://127.0.0.1:9", "u1"));
    EXPECT_NE(ca::cache_scope("http://127.0.0.1:9", "u1"), ca::cache_scope("http://127.0.0.1:8", "u1"));
    EXPECT_NE(ca::cache_scope("http://127.0.0.1:9", "u1"), ca::cache_scope("http://127.0.0.1:9", "u2"));
    // The NUL keeps "ab"+"c" and "a"+"bc" apart.
    EXPECT_NE(ca::cache_scope("ab", "c"), ca::cache_scope("a", "bc"));
    for (const char* ext : {"jpg", "JPEG", "Jpg"}) EXPECT_EQ(ca::media_mime(ext), "image/jpeg") << ext;
    EXPECT_EQ(ca::media_mime("M4V"), "video/mp4");
    EXPECT_EQ(ca::media_mime("m4a"), "audio/mp4");
    for (const char* ext : {"tiff", "png.", ""}) EXPECT_EQ(ca::media_mime(ext), std::nullopt) << ext;
}

class CreativeAssetMedia : public LinkedProjectFixture {
public:
    void SetUp() override { start(&creative_assets::register_commands); }
    std::string media_path(std::string asset, std::string media) {
        return call("creative_asset_media_path",
                    {{"expectedProjectId", project_id_.to_string()}, {"assetId", asset}, {"mediaId", media}});
    }
};

TEST_F(CreativeAssetMedia, MediaIsCachedOnceInThisUsersScopeFolder) {
    stand_in_.add_route("GET", "/v0/creative-assets/{}/media/{}", [](const test::HttpRequest&) {
        return test::HttpReply{200, "png bytes", "image/png"};
    });
    const fs::path root = scratch_.path() / "cache" / "tavik" / "creative-assets";
    const fs::path expected = root / scope_by_sha256sum(stand_in_.base_url(), "acct-a") / "a1" / "m1.png";
    EXPECT_EQ(media_path("a1", "m1"), "json:" + nlohmann::json(expected.string()).dump());
    EXPECT_EQ(media_path("a1", "m1"), "json:" + nlohmann::json(expected.string()).dump());
    EXPECT_EQ(project::testing::read_file(expected), "png bytes");
    struct stat info {};
    ASSERT_EQ(::stat(root.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    const auto fetched = stand_in_.recorded("GET", "/v0/creative-assets/a1/media/m1");
    EXPECT_GE(fetched.size(), 1u);
    EXPECT_EQ(fetched[0].header("Authorization"), "Bearer tok-a");
}

TEST_F(CreativeAssetMedia, IdsAndTheProjectAreCheckedAroundTheDownload) {
    EXPECT_EQ(media_path("-bad", "also/bad"), error("Asset ID must be a safe stable ID"));
    EXPECT_EQ(media_path("a1", "also/bad"), error("Media ID must be a safe stable ID"));
    EXPECT_EQ(call("creative_asset_media_path", {{"expectedProjectId", "x"}, {"assetId", "a"}, {"mediaId", "m"}}),
              error("expected Project ID is invalid"));
    EXPECT_TRUE(stand_in_.recorded().empty());

    stand_in_.add_route("GET", "/v0/creative-assets/{}/media/{}", [this](const test::HttpRequest&) {
        switch_project();
        return test::HttpReply{200, "late", "image/webp"};
    });
    EXPECT_EQ(media_path("a2", "m2"), error("active Project changed while Production Tracking was running"));
}

}  // namespace
}  // namespace tavik::commands::testing
