#include "fonts/html.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "src/fonts/font_fixtures.hpp"
#include "utils/hash.hpp"

namespace tavik::fonts {
namespace {

namespace fs = std::filesystem;
using testing::fixture;
using tavik::test::shell_output;
using tavik::test::shell_quote;

// A private folder per test, removed at the end.
class FontRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("tavik-registry-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(imported());
        fs::create_directories(project());
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path imported() const { return root_ / "imported"; }
    fs::path project() const { return root_ / "project" / ".tavik" / "fonts"; }
    fs::path cache() const { return root_ / "cache"; }
    std::vector<fs::path> dirs() const { return {imported(), project()}; }

    static void copy(const fs::path& from, const fs::path& to) {
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    }

    // Every file in the cache with its modification time.
    std::map<std::string, fs::file_time_type> cache_listing() const {
        std::map<std::string, fs::file_time_type> out;
        if (!fs::exists(cache())) return out;
        for (const auto& entry : fs::directory_iterator(cache())) {
            out[entry.path().filename().string()] = entry.last_write_time();
        }
        return out;
    }

    fs::path root_;
};

TEST_F(FontRegistry, EmptyFoldersGiveTheEmptyScriptAndANewRevision) {
    ASSERT_TRUE(refresh(dirs(), cache()));
    EXPECT_NE(revision(), 0u);  // 0 is the revision of a registry never refreshed
    EXPECT_NE(script()->find("Promise.all(([]).map("), std::string::npos);
    EXPECT_TRUE(sources("Tavik Plain").empty());
}

TEST_F(FontRegistry, SecondRefreshChangesNothingAndCopiesAreServedOnce) {
    copy(fixture("plain.ttf"), imported() / "plain.ttf");
    copy(fixture("three.ttc"), imported() / "three.ttc");
    ASSERT_TRUE(refresh(dirs(), cache()));
    const auto first_revision = revision();
    const auto first_script = *script();
    const auto first_cache = cache_listing();
    EXPECT_EQ(first_cache.size(), 4u);  // one single font, three collection faces
    ASSERT_EQ(sources("Tavik Plain").size(), 1u);
    ASSERT_EQ(sources("Tavik Coll B").size(), 1u);
    EXPECT_EQ(sources("Tavik Coll B")[0].weight, "700");

    ASSERT_TRUE(refresh(dirs(), cache()));
    EXPECT_EQ(revision(), first_revision);
    EXPECT_EQ(cache_listing(), first_cache);

    // The same file in a project folder: a files entry, no second face.
    copy(fixture("plain.ttf"), project() / "copy.ttf");
    ASSERT_TRUE(refresh(dirs(), cache()));
    EXPECT_EQ(revision(), first_revision);
    EXPECT_EQ(*script(), first_script);
    EXPECT_EQ(sources("Tavik Plain").size(), 1u);
    EXPECT_EQ(files_holding({"Tavik Plain"}),
              (std::vector<fs::path>{imported() / "plain.ttf", project() / "copy.ttf"}));
    EXPECT_EQ(files_holding({"Tavik Coll C", "Nothing"}),
              (std::vector<fs::path>{imported() / "three.ttc"}));
}

TEST_F(FontRegistry, CacheNamesAreTheBlake3OfTheWebFonts) {
    copy(fixture("three.ttc"), imported() / "three.ttc");
    ASSERT_TRUE(refresh(dirs(), cache()));
    for (const char* family : {"Tavik Coll A", "Tavik Coll B", "Tavik Coll C"}) {
        const auto found = sources(family);
        ASSERT_EQ(found.size(), 1u) << family;
        const fs::path path = found[0].path;
        auto sum = shell_output("b3sum --no-names " + shell_quote(path.string()));
        ASSERT_TRUE(sum);
        EXPECT_EQ(path.filename().string(), sum->substr(0, 64) + ".ttf");
        EXPECT_TRUE(shell_output("ots-sanitize " + shell_quote(path.string()) + " >/dev/null 2>&1"));
    }
}

TEST_F(FontRegistry, ScriptEscapesAngleBracketsAndFamiliesChangeTheRevision) {
    copy(fixture("angle.ttf"), imported() / "angle.ttf");
    ASSERT_TRUE(refresh(dirs(), cache()));
    const auto text = *script();
    EXPECT_EQ(text.find('<'), std::string::npos);
    EXPECT_NE(text.find("Tavik \\u003cAngle>"), std::string::npos);

    const auto before = revision();
    set_families({"A", "B"});
    const auto with_families = revision();
    EXPECT_NE(with_families, before);
    set_families({"A", "B"});
    EXPECT_EQ(revision(), with_families);
}

TEST_F(FontRegistry, RevisionIsBlake3OfScriptAndFamilies) {
    ASSERT_TRUE(refresh(dirs(), cache()));
    set_families({"system-ui", "Zapf"});
    std::string input = *script() + std::string("system-ui\0Zapf\0", 15);
    const auto digest = utils::blake3(input);
    std::uint64_t expected = 0;
    for (int i = 7; i >= 0; --i) expected = (expected << 8) | digest[std::size_t(i)];
    EXPECT_EQ(revision(), expected);
}

TEST_F(FontRegistry, FailuresLeaveTheRegistryAsItWas) {
    copy(fixture("plain.ttf"), imported() / "plain.ttf");
    ASSERT_TRUE(refresh(dirs(), cache()));
    const auto before = revision();

    // A render folder that is a file.
    const fs::path file = root_ / "a-file";
    std::ofstream(file) << "x";
    EXPECT_FALSE(refresh({imported(), file}, cache()));
    // A cache folder that cannot be created.
    copy(fixture("slanted.ttf"), imported() / "slanted.ttf");
    EXPECT_FALSE(refresh(dirs(), file / "cache"));
    EXPECT_EQ(revision(), before);
    EXPECT_TRUE(sources("Tavik Slanted").empty());
    EXPECT_EQ(sources("Tavik Plain").size(), 1u);

    // A removed folder is skipped.
    EXPECT_TRUE(refresh({imported(), root_ / "gone"}, cache()));
    EXPECT_EQ(sources("Tavik Slanted").size(), 1u);
    EXPECT_NE(revision(), before);
    EXPECT_NE(script()->find(R"("family":"Tavik Slanted")"), std::string::npos);
}

TEST(FontRegistryScript, FontSourcesSkipFacesWithoutWebFont) {
    const auto bytes = read_font_file(fixture("damaged_middle.ttc"));
    ASSERT_TRUE(bytes);
    auto found = faces(as_bytes(*bytes));
    found.push_back({"Ghost", "400", "normal", {}, 1});
    const auto built = font_sources(found, as_bytes(*bytes));
    ASSERT_EQ(built.size(), 2u);
    EXPECT_EQ(built[0].family, "Tavik Coll A");
    EXPECT_TRUE(built[0].source.starts_with("url(data:font/ttf;base64,AAEAAA"));
    EXPECT_TRUE(built[0].source.ends_with(")"));
}

}  // namespace
}  // namespace tavik::fonts
