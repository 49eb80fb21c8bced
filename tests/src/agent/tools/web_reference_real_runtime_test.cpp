// web_reference_import through the dispatcher into the real media bin: a
// saved reference picture becomes an item in the bin folder "Web images",
// its copy named by the title, the bin probing it on the real runtime.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "agent/tools/web_reference_commands.hpp"
#include "src/commands/media/import/import_fixture.hpp"
#include "support/scratch_dir.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"

namespace tavik::commands::agent_tools::web_reference {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

class WebReferenceImportRealRuntime : public media::import::testing::ImportFixture {
protected:
    void SetUp() override {
        ImportFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(register_web_reference_commands(dispatcher));
        app.managed().manage(std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime()));
    }
};

TEST_F(WebReferenceImportRealRuntime, ASavedPictureLandsInWebImagesUnderItsTitle) {
    if (std::system("command -v convert >/dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick missing";
    const fs::path previews = root / ".tavik" / "cache" / "web-previews";
    fs::create_directories(previews);
    const fs::path saved = previews / (std::string(64, 'a') + ".jpg");
    ASSERT_EQ(std::system(("convert -size 320x200 xc:red " + saved.string()).c_str()), 0);
    auto read_all = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };

    const std::string id =
        ipc::testing::show(call("web_reference_import", {{"path", saved.string()}, {"title", "Red: fox?"}}));
    ASSERT_TRUE(id.starts_with("json:\"")) << id;
    auto project = live();
    ASSERT_EQ(project.media_items.size(), 1u);
    EXPECT_EQ("json:" + Json(project.media_items[0].id.to_string()).dump(), id);
    ASSERT_TRUE(project.media_items[0].folder_id.has_value());
    bool in_web_images = false;
    for (const auto& folder : project.media_folders) {
        in_web_images |= folder.id == *project.media_items[0].folder_id && folder.name == "Web images";
    }
    EXPECT_TRUE(in_web_images);
    EXPECT_EQ(read_all(root / "Web images" / "Red fox.jpg"), read_all(saved));

    // The same title again takes the next free name; the bin folder is reused.
    const std::string again =
        ipc::testing::show(call("web_reference_import", {{"path", saved.string()}, {"title", "Red: fox?"}}));
    ASSERT_TRUE(again.starts_with("json:\"")) << again;
    EXPECT_NE(again, id);
    EXPECT_TRUE(fs::exists(root / "Web images" / "Red fox 2.jpg"));
    project = live();
    ASSERT_EQ(project.media_items.size(), 2u);
    EXPECT_EQ(project.media_items[0].folder_id, project.media_items[1].folder_id);
}

}  // namespace
}  // namespace tavik::commands::agent_tools::web_reference
