#include "ai_studio/ai_studio_media_source.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "ai_studio/dreamina_root.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::ai_studio_media_source {
namespace {

namespace fs = std::filesystem;

TEST(AiStudioMediaSource, SchemesAndExtensions) {
    struct SchemeCase {
        const char* text;
        bool scheme;
    };
    for (const auto& c : std::vector<SchemeCase>{{"https://x/a.png", true},
                                                 {"ab:c", true},
                                                 {"a+b-c.d:x", true},
                                                 {"C:/results/a.png", false},
                                                 {"1ab:c", false},
                                                 {"a b:c", false},
                                                 {"/tmp/a:b", false},
                                                 {"nocolon", false},
                                                 {":x", false}}) {
        EXPECT_EQ(has_url_scheme(c.text), c.scheme) << c.text;
    }
    struct ExtensionCase {
        const char* text;
        std::optional<std::string> extension;
    };
    for (const auto& c : std::vector<ExtensionCase>{
             {"https://cdn.example/x/b.PNG?sig=a.b/c#frag.d", "png"},
             {"/tmp/odd?name.mp4", "mp4"},
             {"/tmp/name.mp4?x", "mp4?x"},
             {"C:\\out\\clip.MOV", "mov"},
             {"/a/.env", std::nullopt},
             {"/a/archive.", std::nullopt},
             {"/a/name.verylongext", std::nullopt},
             {"/a/name.eightchr", "eightchr"},
             {"/a/photo.JPEG", "jpeg"},
             {"/a.b/noext", std::nullopt}}) {
        EXPECT_EQ(url_extension(c.text), c.extension) << c.text;
    }
}

TEST(AiStudioMediaSource, DestinationPrefersTheFilesOwnExtension) {
    const fs::path results = "/p/.tavik/ai-studio/media/results";
    EXPECT_EQ(result_destination(results, "t1", "https://x/clip.mp4", "/d/x.bin"), results / "t1.mp4");
    EXPECT_EQ(result_destination(results, "t1", "https://x/clip.mp4", "/d/x.BIN"), results / "t1.BIN");
    EXPECT_EQ(result_destination(results, "t1", "https://x/clip.mp4", "/d/x.Png"), results / "t1.Png");
    EXPECT_EQ(result_destination(results, "t1", "https://x/clip", "/d/x"), results / "t1.bin");
    EXPECT_EQ(result_destination(results, "t1", "https://x/clip", "/d/x.\xff"), results / "t1.bin");
}

class ManagedFolder : public ::testing::Test {
public:
    void SetUp() override {
        fs::create_directories(managed_ / "sub");
        fs::create_directories(outside_);
        std::ofstream(managed_ / "sub" / "r.png") << "r";
        std::ofstream(outside_ / "secret.png") << "s";
    }
    test::ScratchDir scratch_{"media-source"};
    fs::path managed_ = scratch_.path() / "downloads";
    fs::path outside_ = scratch_.path() / "elsewhere";
};

TEST_F(ManagedFolder, OnlyARegularFileInsideIsTaken) {
    fs::create_symlink(outside_ / "secret.png", managed_ / "link.png");
    fs::create_directories(scratch_.path() / "downloads-evil");
    std::ofstream(scratch_.path() / "downloads-evil" / "x.png") << "x";

    auto taken = verified_local_connector_result((managed_ / "sub" / ".." / "sub" / "r.png").string(), managed_);
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, fs::canonical(managed_ / "sub" / "r.png"));

    const auto rejected = [&](const fs::path& source) {
        auto outcome = verified_local_connector_result(source.string(), managed_);
        ASSERT_FALSE(outcome) << source;
        EXPECT_EQ(outcome.error(),
                  TavikError::edit_rejected("connector result is outside Tavik's managed download folder"));
    };
    rejected(managed_ / "link.png");
    rejected(managed_ / "sub");
    rejected(managed_ / ".." / "elsewhere" / "secret.png");
    rejected(scratch_.path() / "downloads-evil" / "x.png");

    auto missing = verified_local_connector_result((managed_ / "gone.png").string(), managed_);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), "Io");
    auto no_folder = verified_local_connector_result((managed_ / "sub" / "r.png").string(), scratch_.path() / "nope");
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error().code(), "Io");

    // URLs and relative sources are the downloader's.
    for (const char* source : {"https://cdn.example/a.png", "file:///etc/passwd", "relative/a.png"}) {
        auto left = verified_local_connector_result(source, managed_);
        ASSERT_TRUE(left) << source;
        EXPECT_FALSE(*left) << source;
    }
}

TEST_F(ManagedFolder, TheTaskIdPicksTheFolder) {
    const fs::path cache = scratch_.path() / "cache";
    test::ScopedEnv cache_env{"XDG_CACHE_HOME", cache.string()};
    test::ScopedEnv dreamina_env{"TAVIK_DREAMINA_RUNTIME_ROOT", scratch_.path().string()};
    fs::create_directories(scratch_.path() / "dreamina" / "downloads");
    std::ofstream(scratch_.path() / "dreamina" / "downloads" / "d.png") << "d";
    fs::create_directories(cache / "tavik" / "zervq-results");
    std::ofstream(cache / "tavik" / "zervq-results" / "z.png") << "z";
    const fs::path dreamina_file = scratch_.path() / "dreamina" / "downloads" / "d.png";
    const fs::path farm_file = cache / "tavik" / "zervq-results" / "z.png";

    EXPECT_EQ(dreamina::dreamina_root(), scratch_.path() / "dreamina");
    auto farm = verified_generation_result("zervq-7", farm_file.string());
    ASSERT_TRUE(farm);
    EXPECT_EQ(*farm, fs::canonical(farm_file));
    EXPECT_FALSE(verified_generation_result("zervq-7", dreamina_file.string()));
    EXPECT_FALSE(verified_generation_result("Zervq-7", farm_file.string()));
    auto local = verified_generation_result("Zervq-7", dreamina_file.string());
    ASSERT_TRUE(local);
    EXPECT_EQ(*local, fs::canonical(dreamina_file));
}

TEST_F(ManagedFolder, WithoutADreaminaRootALocalSourceIsNotTaken) {
    // A data folder that cannot be made leaves no Dreamina root.
    std::ofstream(scratch_.path() / "plain-file") << "";
    test::ScopedEnv data_env{"XDG_DATA_HOME", (scratch_.path() / "plain-file").string()};
    ::unsetenv("TAVIK_DREAMINA_RUNTIME_ROOT");
    EXPECT_FALSE(dreamina::dreamina_root());
    auto outcome = verified_generation_result("t1", (managed_ / "sub" / "r.png").string());
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(*outcome);
}

}  // namespace
}  // namespace tavik::commands::ai_studio_media_source
