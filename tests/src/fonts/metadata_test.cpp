#include "fonts/metadata.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "src/fonts/font_fixtures.hpp"

namespace tavik::fonts {
namespace {

using testing::fixture;
using tavik::test::shell_output;
using tavik::test::shell_quote;

std::uint32_t be32(const std::string& s, std::size_t at) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data()) + at;
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// fontTools' reading of one face: "family|usWeightClass|fsSelection|italicAngle".
std::string oracle_face(const std::filesystem::path& path, int index) {
    const std::string script =
        "import sys\nfrom fontTools.ttLib import TTFont\n"
        "f = TTFont(sys.argv[1], fontNumber=int(sys.argv[2]), lazy=True)\n"
        "print(f['name'].getDebugName(1), f['OS/2'].usWeightClass, "
        "'italic' if (f['OS/2'].fsSelection & 1 or f['post'].italicAngle) else 'normal', sep='|')\n";
    auto out = shell_output(testing::kPython + " -c " + shell_quote(script) + " " +
                            shell_quote(path.string()) + " " + std::to_string(index));
    if (!out) return "oracle failed";
    while (!out->empty() && out->back() == '\n') out->pop_back();
    return *out;
}

TEST(FontMetadata, DebianFontsAgreeWithFontTools) {
    for (const auto& path : {testing::kDejaVuSans, testing::kLiberationSerifItalic}) {
        SCOPED_TRACE(path.string());
        const auto read = from_path(path);
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read[0].index, 0u);
        EXPECT_EQ(read[0].family + "|" + read[0].weight + "|" + read[0].style, oracle_face(path, 0));
        EXPECT_FALSE(read[0].names.empty());
    }
}

TEST(FontMetadata, NotoCjkCollectionGivesEveryFace) {
    const auto read = from_path(testing::kNotoSansCjk);
    auto count = shell_output("fc-scan --format '%{index}\\n' " + shell_quote(testing::kNotoSansCjk.string()) +
                              " | sort -u | wc -l");
    ASSERT_TRUE(count);
    ASSERT_EQ(read.size(), std::stoul(*count));
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].index, i);
        EXPECT_EQ(read[i].family + "|" + read[i].weight + "|" + read[i].style,
                  oracle_face(testing::kNotoSansCjk, int(i)));
    }
}

struct FaceCase {
    const char* file;
    const char* family;  // "" when the file must give no face
    const char* weight;
    const char* style;
};

TEST(FontMetadata, NameWeightAndStyleRules) {
    const FaceCase cases[] = {
        {"plain.ttf", "Tavik Plain", "400", "normal"},
        {"variable.ttf", "Tavik Variable", "100 900", "normal"},
        {"slanted.ttf", "Tavik Slanted", "400", "italic"},
        {"no_os2.ttf", "Tavik Bare", "400", "normal"},
        {"english_after_unicode.ttf", "English Second", "400", "normal"},
        // fontTools stores name records sorted, Japanese (0x0411) before Korean.
        {"korean_japanese.ttf", "Japanese Name", "400", "normal"},
        {"typographic_only.ttf", "Typographic Only", "400", "normal"},
        {"mac_only.ttf", "", "", ""},
        {"blank_family.ttf", "", "", ""},
        {"not_a_font.ttf", "", "", ""},
        {"missing.ttf", "", "", ""},
    };
    for (const FaceCase& c : cases) {
        SCOPED_TRACE(c.file);
        const auto read = from_path(fixture(c.file));
        if (std::string_view(c.family).empty()) {
            EXPECT_TRUE(read.empty());
            continue;
        }
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read[0].family, c.family);
        EXPECT_EQ(read[0].weight, c.weight);
        EXPECT_EQ(read[0].style, c.style);
    }
    const auto names = from_path(fixture("english_after_unicode.ttf"));
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].names, (std::vector<std::string>{"Full Name", "PostName"}));
}

TEST(FontMetadata, CollectionsSkipDamagedFacesAndBoundTheCount) {
    auto indexes = [](const char* file) {
        std::vector<std::uint32_t> out;
        for (const auto& face : from_path(fixture(file))) out.push_back(face.index);
        return out;
    };
    EXPECT_EQ(indexes("three.ttc"), (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(indexes("damaged_middle.ttc"), (std::vector<std::uint32_t>{0, 2}));
    EXPECT_TRUE(indexes("truncated.ttc").size() < 3);
    // The header announces 2^32 - 1 faces; only the offsets the file holds are tried.
    const auto huge = read_font_file(fixture("announces_max.ttc"));
    ASSERT_TRUE(huge);
    EXPECT_LE(face_count(as_bytes(*huge)), (huge->size() - 12) / 4);
    EXPECT_LE(indexes("announces_max.ttc").size(), 1u);
}

void expect_standalone(const std::string& font, bool cff) {
    ASSERT_GE(font.size(), 12u);
    EXPECT_EQ(be32(font, 0), cff ? 0x4F54544Fu : 0x00010000u);
    const std::size_t tables = (std::uint8_t(font[4]) << 8) | std::uint8_t(font[5]);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 4 <= font.size(); i += 4) sum += be32(font, i);
    EXPECT_EQ(sum, 0xB1B0AFBAu);
    for (std::size_t i = 0; i < tables; ++i) {
        EXPECT_EQ(be32(font, 12 + 16 * i + 8) % 4, 0u);
    }
}

TEST(FontMetadata, WebFontOfPlainFileIsTheFileItself) {
    const auto bytes = read_font_file(testing::kDejaVuSans);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(web_font(as_bytes(*bytes), 0), *bytes);
}

TEST(FontMetadata, WebFontsOfCollectionsPassTheSanitizer) {
    const auto dir = std::filesystem::temp_directory_path() / ("tavik-webfont-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    struct Case {
        std::filesystem::path file;
        std::uint32_t index;
        bool cff;
    };
    for (const Case& c : {Case{testing::kNotoSansCjk, 1, true}, Case{fixture("three.ttc"), 2, false},
                          Case{fixture("damaged_middle.ttc"), 0, false}}) {
        SCOPED_TRACE(c.file.string() + " #" + std::to_string(c.index));
        const auto bytes = read_font_file(c.file);
        ASSERT_TRUE(bytes);
        const auto font = web_font(as_bytes(*bytes), c.index);
        ASSERT_TRUE(font);
        expect_standalone(*font, c.cff);
        const auto out = dir / "face.ttf";
        std::ofstream(out, std::ios::binary).write(font->data(), std::streamsize(font->size()));
        EXPECT_TRUE(shell_output("ots-sanitize " + shell_quote(out.string()) + " >/dev/null 2>&1"));
        // The rebuilt face reads as the same face.
        const auto standalone = faces(as_bytes(*font));
        const auto original = faces(as_bytes(*bytes));
        ASSERT_EQ(standalone.size(), 1u);
        const auto same = std::ranges::find(original, c.index, &FontFace::index);
        ASSERT_NE(same, original.end());
        EXPECT_EQ(standalone[0].family, same->family);
        EXPECT_EQ(standalone[0].weight, same->weight);
    }
    std::filesystem::remove_all(dir);
}

TEST(FontMetadata, WebFontRefusesFacesThatDoNotFit) {
    const auto damaged = read_font_file(fixture("damaged_middle.ttc"));
    const auto truncated = read_font_file(fixture("truncated.ttc"));
    ASSERT_TRUE(damaged && truncated);
    EXPECT_FALSE(web_font(as_bytes(*damaged), 1));
    EXPECT_FALSE(web_font(as_bytes(*damaged), 7));
    EXPECT_FALSE(web_font(as_bytes(*truncated), 2));
}

}  // namespace
}  // namespace tavik::fonts
