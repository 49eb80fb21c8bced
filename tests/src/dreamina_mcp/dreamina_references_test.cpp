#include "dreamina_mcp/dreamina_references.hpp"

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "support/build_paths.hpp"
#include "support/file_text.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::dreamina::references {
namespace {

namespace fs = std::filesystem;
using catalog::GenerationKind;
using nlohmann::json;
using test::read_text;
using test::write_text;

json medias(std::initializer_list<const char*> roles) {
    json list = json::array();
    for (const char* role : roles) list.push_back({{"role", role}, {"value", "x"}});
    return json{{"medias", list}};
}

TEST(DreaminaReferenceModes, FollowTheRoles) {
    const std::string frames = "Dreamina requires a start frame followed by an optional end frame, without mixed references";
    struct Case { GenerationKind kind; json params; std::string want; };
    const Case cases[] = {
        {GenerationKind::image, json::object(), "t2i"},
        {GenerationKind::video, json::object(), "t2v"},
        {GenerationKind::image, medias({"image_references"}), "Dreamina image references are not supported by this adapter"},
        {GenerationKind::video, medias({"start_image"}), "first_last_frame"},
        {GenerationKind::video, medias({"start_image", "end_image"}), "first_last_frame"},
        {GenerationKind::video, medias({"end_image"}), frames},
        {GenerationKind::video, medias({"end_image", "start_image"}), frames},
        {GenerationKind::video, medias({"start_image", "end_image", "end_image"}), frames},
        {GenerationKind::video, medias({"start_image", "image_references"}), frames},
        {GenerationKind::video, medias({"image_references", "audio_references", "video_references"}), "m2v"},
        {GenerationKind::video, medias({"image_references", "poster"}), "Unsupported Dreamina reference role"},
    };
    for (const auto& c : cases) {
        const auto got = generation_mode(c.kind, c.params);
        EXPECT_EQ(got ? *got : got.error(), c.want) << c.params.dump();
    }
}

TEST(DreaminaReferenceCatalogue, ReadsLimitsOfTheReferenceModes) {
    const json record = json::parse(R"({"modes":[
        {"name":"first_last_frame","references":{"max":2}},
        {"name":"m2v","references":{"max":9,"types":[{"mediaType":"image","max":4},{"mediaType":"text"},{"mediaType":"audio"}]}},
        {"name":"m2v","references":{"max":1}}]})");
    EXPECT_EQ(catalog_media(record), json::parse(R"([{"max":4,"roles":["image_references"],"type":"image"},
                                                     {"max":null,"roles":["audio_references"],"type":"audio"}])"));
    EXPECT_EQ(catalog_total(record, GenerationKind::video), 9u);
    EXPECT_EQ(catalog_total(record, GenerationKind::image), std::nullopt);
    EXPECT_TRUE(has_end_frame(record["modes"][0]));
    EXPECT_FALSE(has_end_frame(json::parse(R"({"name":"first_last_frame","references":{"max":1}})")));
}

class DreaminaReferenceUploadTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(fixtures_);
        forget_account(*runtime());
        write_text(fixtures_ / "upload.stdout", R"({"ok":true,"data":{"resource":{"resourceId":"r-1"}}})");
        fs::copy_file(fs::path(TAVIK_TEST_DATA_DIR) / "mlt-module" / "mirror_30.png", png_);
    }
    void TearDown() override { forget_account(*runtime()); }

    std::expected<json, std::string> prepare_one(const fs::path& path, const char* role = "image_references") {
        json params{{"medias", {{{"role", role}, {"value", path.string()}, {"note", 1}}}}};
        return runtime::block_on(prepare("canvas-1", params));
    }
    std::size_t uploads() const {
        const std::string log = read_text(fixtures_ / "calls.log");
        return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
    }

    test::ScratchDir scratch_{"dreamina-refs"};
    fs::path fixtures_ = scratch_.path() / "fixtures";
    fs::path png_ = scratch_.path() / "frame.png";
    test::ScopedEnv tool_{"TAVIK_DREAMINA_CLI",
                          (fs::path(TAVIK_TEST_DATA_DIR) / ".." / "support" / "dreamina" / "dreamina-canvas").string()};
    test::ScopedEnv fixtures_env_{"DREAMINA_FAKE_FIXTURES", fixtures_.string()};
    test::ScopedEnv state_env_{"TAVIK_DREAMINA_STATE_DIR", (scratch_.path() / "state").string()};
};

TEST_F(DreaminaReferenceUploadTest, AnImageBehindALinkUploadsOnceUntilItChanges) {
    const fs::path link = scratch_.path() / "link.png";
    fs::create_symlink(png_, link);
    auto got = prepare_one(link);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ((*got)["medias"][0], json({{"role", "image_references"}, {"value", "res:r-1"}, {"note", 1}}));
    EXPECT_THAT(read_text(fixtures_ / "calls.log"),
                ::testing::HasSubstr("\"--project-id=canvas-1\", \"--file=" + link.string() + "\", \"--type=image\""));
    ASSERT_TRUE(prepare_one(link));
    EXPECT_EQ(uploads(), 1u);

    fs::last_write_time(png_, fs::last_write_time(png_) + std::chrono::seconds(5));
    ASSERT_TRUE(prepare_one(link));
    EXPECT_EQ(uploads(), 2u);
}

TEST_F(DreaminaReferenceUploadTest, FilesThatAreNotMediaOfTheRoleNeverLeave) {
    write_text(scratch_.path() / "notes.png", "just some text, not a picture\n");
    write_text(scratch_.path() / "id_rsa",
               "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ\n"
               "-----END OPENSSH PRIVATE KEY-----\n");
    for (const auto& [path, role] : {std::pair{scratch_.path() / "notes.png", "image_references"},
                                     std::pair{scratch_.path() / "id_rsa", "image_references"},
                                     std::pair{png_, "audio_references"}}) {
        const auto got = prepare_one(path, role);
        ASSERT_FALSE(got) << path;
        EXPECT_EQ(got.error(), "Dreamina reference must be an image, video or audio file");
    }
    EXPECT_EQ(prepare_one(scratch_.path()).error(), "Dreamina reference must be a file");
    EXPECT_THAT(prepare_one(scratch_.path() / "missing.png").error(),
                ::testing::StartsWith("Dreamina reference " + (scratch_.path() / "missing.png").string() + ": "));
    EXPECT_EQ(uploads(), 0u);
}

}  // namespace
}  // namespace tavik::dreamina::references
