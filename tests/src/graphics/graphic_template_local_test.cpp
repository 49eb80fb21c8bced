#include "graphics/graphic_template_local.hpp"

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"
#include "utils/hash.hpp"

namespace tavik::graphic_template::local {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void put(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

class GraphicTemplateLocal : public ::testing::Test {
protected:
    test::ScratchDir scratch{"graphic-template-local"};
    fs::path project = scratch.path() / "project";
    fs::path results = project / ".tavik" / "ai-studio" / "media" / "results";
    fs::path folder = project / "graphics" / "title";

    void SetUp() override {
        put(results / "run1" / "shot_a.png", "A");
        put(results / "run1" / "shot_b.JPG", "B");
        put(results / "run1" / "shot_c.mp4", "C");
        put(results / "run1" / "it's.png", "Q");
        put(results / "run2" / "other.webp", "O");
        fs::create_directories(folder);
    }

    std::string url(const fs::path& path) const { return "file://" + path.string(); }
    static std::string copy_folder(const fs::path& source) {
        return "vendor/generated/" + utils::blake3_hex(fs::canonical(source).string()).substr(0, 16);
    }
};

TEST_F(GraphicTemplateLocal, KeepsGeneratedPictures) {
    const std::string run1 = copy_folder(results / "run1");
    const std::string run2 = copy_folder(results / "run2");
    ASSERT_NE(run1, run2);
    const std::string text = "<img src=\"" + url(results / "run1" / "shot_a.png") + "\">" +
                             "<script>const frames = '" + url(results / "run1" / "shot_") + "';" +
                             "const t = `" + url(results / "run1") + "/${name}.png`;" +
                             "const v = \"" + url(results / "run1" / "shot_c") + "\";" +
                             "const q = \"" + url(results / "run1" / "shot_a.png") + "?v=1\";" +
                             "const o = \"" + url(results / "run2" / "other.webp") + "\";" +
                             "const quote = \"" + url(results / "run1" / "it's.png") + "\";" +
                             "fetch(" + url(results / "run1" / "shot_a.png") + ");</script>";
    auto kept = keep(text, folder);
    ASSERT_TRUE(kept.has_value()) << kept.error().message();
    EXPECT_EQ(*kept, "<img src=\"" + run1 + "/shot_a.png\">" + "<script>const frames = '" + run1 + "/shot_';" +
                         "const t = `" + url(results / "run1") + "/${name}.png`;" + "const v = \"" +
                         url(results / "run1" / "shot_c") + "\";" + "const q = \"" +
                         url(results / "run1" / "shot_a.png") + "?v=1\";" + "const o = \"" + run2 +
                         "/other.webp\";" + "const quote = \"" + run1 + "/it%27s.png\";" + "fetch(" +
                         url(results / "run1" / "shot_a.png") + ");</script>");
    EXPECT_EQ(slurp(folder / run1 / "shot_a.png"), "A");
    EXPECT_EQ(slurp(folder / run1 / "shot_b.JPG"), "B");
    EXPECT_FALSE(fs::exists(folder / run1 / "shot_c.mp4"));
    EXPECT_EQ(slurp(folder / run2 / "other.webp"), "O");

    // A copy in place is kept even when the source changed since.
    put(results / "run1" / "shot_a.png", "changed");
    ASSERT_TRUE(keep(text, folder).has_value());
    EXPECT_EQ(slurp(folder / run1 / "shot_a.png"), "A");

    // Outside any project, or without file:// at all, nothing changes.
    const fs::path loose = scratch.path() / "loose";
    fs::create_directories(loose);
    EXPECT_EQ(keep(text, loose), text);
    EXPECT_EQ(keep("<img src=\"a.png\">", folder), "<img src=\"a.png\">");
}

TEST_F(GraphicTemplateLocal, RefusesCopiesThatLeaveTheFolderOrAreNotFiles) {
    const std::string run1 = copy_folder(results / "run1");
    const std::string text = "<img src=\"" + url(results / "run1" / "shot_a.png") + "\">";

    fs::create_directories(folder / run1 / "shot_a.png");
    auto not_file = keep(text, folder);
    ASSERT_FALSE(not_file.has_value());
    EXPECT_EQ(not_file.error().message(), "couldn't write the copy into the project: a graphic image copy is not a regular file");
    fs::remove_all(folder / "vendor");

    const fs::path outside = scratch.path() / "outside";
    fs::create_directories(outside);
    fs::create_directories(folder / "vendor" / "generated");
    fs::create_directory_symlink(outside, folder / run1);
    auto escaped = keep(text, folder);
    ASSERT_FALSE(escaped.has_value());
    EXPECT_EQ(escaped.error().message(),
              "couldn't write the copy into the project: graphic image copies must stay in their folder");
    EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(GraphicTemplateLocal, CountsNewCopies) {
    for (int i = 0; i < 401; ++i) put(results / "many" / ("p" + std::to_string(i) + ".png"), "x");
    auto kept = keep("'" + url(results / "many" / "p") + "'", folder);
    ASSERT_FALSE(kept.has_value());
    EXPECT_NE(kept.error().as<VendorError::TooLarge>(), nullptr) << kept.error().message();
}

TEST_F(GraphicTemplateLocal, MigratesAGraphicFileOnce) {
    const fs::path file = folder / "index.html";
    const std::string text = "<img src=\"" + url(results / "run1" / "shot_a.png") + "\">";
    put(file, text);
    auto migrated = migrate_generated_images(file, text);
    ASSERT_TRUE(migrated.has_value()) << migrated.error().message();
    EXPECT_EQ(slurp(file), *migrated);
    EXPECT_NE(*migrated, text);

    // Again on the migrated text: nothing to write.
    const auto stamp = fs::last_write_time(file);
    EXPECT_EQ(migrate_generated_images(file, *migrated), *migrated);
    // The caller's text is old but the file holds the result already.
    EXPECT_EQ(migrate_generated_images(file, text), *migrated);
    EXPECT_EQ(fs::last_write_time(file), stamp);

    // Someone else changed the file after the caller read it.
    put(file, "<p>edited</p>");
    auto conflict = migrate_generated_images(file, text);
    ASSERT_FALSE(conflict.has_value());
    EXPECT_EQ(conflict.error().message(),
              "couldn't write the copy into the project: the graphic changed while its generated images were being "
              "copied");
    EXPECT_EQ(slurp(file), "<p>edited</p>");

    auto no_folder = migrate_generated_images("index.html", text);
    ASSERT_FALSE(no_folder.has_value());
    EXPECT_EQ(no_folder.error().message(), "couldn't write the copy into the project: a graphic without a folder");
}

TEST_F(GraphicTemplateLocal, KeepsReferencedLocalFiles) {
    const fs::path root = project;
    put(project / "media" / "a" / "logo.png", "first");
    put(project / "media" / "b" / "logo.png", "second");
    put(project / "media" / "logo", "plain");
    put(project / "media" / "c" / "logo", "other plain");
    put(folder / "inside.png", "in");
    const fs::path listed = scratch.path() / "elsewhere" / "listed.png";
    put(listed, "listed");
    const fs::path secret = scratch.path() / "secret.png";
    put(secret, "secret");
    fs::create_symlink(secret, project / "media" / "link.png");

    const std::string text =
        "<img src=\"../../media/a/logo.png?x=1#f\">"
        "<img src=\"file://" + (project / "media" / "b" / "logo.png").string() + "\">"
        "<img src=\"../../media/a/logo.png\">"
        "<img src=\"../../media/logo\"><img src=\"../../media/c/logo\">"
        "<img src=\"inside.png\"><img src=\"#frag\"><img src=\"/abs.png\"><img src=\"https://h/x.png\">"
        "<img src=\"../../media/link.png\">"
        "<img src=\"file://" + listed.string() + "\">"
        "<img src=\"../../media/missing.png\">"
        "<div style=\"background: url('../../media/b/logo.png')\"></div>";
    const std::vector<fs::path> files = {listed};
    auto kept = keep_pictures(text, folder, root, files);
    ASSERT_TRUE(kept.has_value()) << kept.error().message();
    EXPECT_EQ(*kept,
              "<img src=\"assets/logo.png\">"
              "<img src=\"assets/logo%202.png\">"
              "<img src=\"assets/logo.png\">"
              "<img src=\"assets/logo\"><img src=\"assets/logo%202.\">"
              "<img src=\"inside.png\"><img src=\"#frag\"><img src=\"/abs.png\"><img src=\"https://h/x.png\">"
              "<img src=\"../../media/link.png\">"
              "<img src=\"assets/listed.png\">"
              "<img src=\"../../media/missing.png\">"
              "<div style=\"background: url('assets/logo%202.png')\"></div>");
    EXPECT_EQ(slurp(folder / "assets" / "logo.png"), "first");
    EXPECT_EQ(slurp(folder / "assets" / "logo 2.png"), "second");
    EXPECT_EQ(slurp(folder / "assets" / "logo 2."), "other plain");
    EXPECT_EQ(slurp(folder / "assets" / "listed.png"), "listed");
    // The link inside the root leads to a file outside it: not copied.
    EXPECT_FALSE(fs::exists(folder / "assets" / "link.png"));
}

// Referenced files are outside input of any size and number: past the
// document's budget (96 MiB, 400 files) the whole document is refused with
// the budget's error before anything is read or written. The big files are
// sparse, so they cost no disk.
TEST_F(GraphicTemplateLocal, ReferencedLocalFilesStayWithinTheDocumentsBudget) {
    const auto sized = [&](const std::string& name, std::uintmax_t bytes) {
        const fs::path path = project / "media" / name;
        put(path, "");
        fs::resize_file(path, bytes);
        return "<img src=\"../../media/" + name + "\">";
    };
    struct Case {
        const char* name;
        std::string text;
        bool kept;
    };
    std::string many;
    for (int i = 0; i < 401; ++i) many += sized("small-" + std::to_string(i) + ".png", 1);
    std::string four_hundred;
    for (int i = 0; i < 400; ++i) four_hundred += "<img src=\"../../media/small-" + std::to_string(i) + ".png\">";
    const Case cases[] = {
        {"one file over the budget", sized("huge.png", 96 * 1024 * 1024 + 1), false},
        {"two files over it together", sized("half-a.png", 50 * 1024 * 1024) + sized("half-b.png", 50 * 1024 * 1024),
         false},
        {"one file more than the document may copy", many, false},
        {"the same file twice counts once", sized("twice.png", 49 * 1024 * 1024) + sized("twice.png", 49 * 1024 * 1024),
         true},
        {"as many files as it may copy", four_hundred, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder / "assets");
        auto kept = keep_pictures(c.text, folder, project, {});
        EXPECT_EQ(kept.has_value(), c.kept);
        if (c.kept) continue;
        ASSERT_NE(kept.error().as<VendorError::TooLarge>(), nullptr) << kept.error().message();
        EXPECT_EQ(kept.error().message(), "the graphic loads more than the project keeps for one document");
        EXPECT_FALSE(fs::exists(folder / "assets")) << "nothing was copied";
    }
}

}  // namespace
}  // namespace tavik::graphic_template::local
