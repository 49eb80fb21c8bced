#include "local_models/locations.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "src/local_models/store_fixture.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::local_models::locations {
namespace {

namespace fs = std::filesystem;

std::string found(const fs::path& config) {
    auto root = comfy_desktop_model_root(config);
    if (!root) return "error: " + root.error();
    return *root ? (*root)->string() : "none";
}

TEST(ComfyDesktopModelRoot, ReadsTheBasePathsModelsFolder) {
    tavik::test::ScratchDir scratch("comfy-config");
    const fs::path base = scratch.path() / "Comfy";
    fs::create_directories(base / "models");
    const fs::path config = scratch.path() / "config.json";
    auto with = [&](const std::string& text) {
        test::write_file(config, text);
        return found(config);
    };
    const std::string models = fs::canonical(base / "models").string();

    EXPECT_EQ(found(scratch.path() / "absent.json"), "none");
    EXPECT_EQ(with(R"({"basePath":")" + base.string() + R"("})"), models);
    EXPECT_EQ(with(R"([1,2])"), "none");
    EXPECT_EQ(with(R"({"basePath":7})"), "none");
    EXPECT_EQ(with(R"({"other":"x"})"), "none");
    EXPECT_EQ(with(R"({"basePath":"relative/Comfy"})"), "error: ComfyUI model location must be an absolute path");
    EXPECT_EQ(with("{not json"), "error: Cannot parse ComfyUI model location; select the model folder manually");
    EXPECT_EQ(with(R"({"basePath":")" + scratch.path().string() + R"("})"), "none") << "no models folder";
    test::write_file(scratch.path() / "models", "a file");
    EXPECT_EQ(with(R"({"basePath":")" + scratch.path().string() + R"("})"),
              "error: ComfyUI models path is not a directory");

    // Exactly the limit is read; one byte more is refused.
    std::string document = R"({"basePath":")" + base.string() + R"("})";
    document.append(kComfyConfigLimit - document.size(), ' ');
    EXPECT_EQ(with(document), models);
    EXPECT_EQ(with(document + " "), "error: ComfyUI configuration exceeds size limit");

    // A models folder reached through a link answers its real place.
    const fs::path linked = scratch.path() / "Linked";
    fs::create_directories(linked);
    fs::create_directory_symlink(base / "models", linked / "models");
    EXPECT_EQ(with(R"({"basePath":")" + linked.string() + R"("})"), models);

    EXPECT_EQ(found(scratch.path()), "error: ComfyUI configuration must be a regular file");
}

}  // namespace
}  // namespace tavik::local_models::locations
