// PDF text for the agent's tools and the page sheet: both text roads on
// hand-made documents (Helvetica text, blank pages, an encrypted copy made
// by the qpdf tool, Korean CID fonts without a Unicode map), the page
// blocks, and the sheet's layout read back from its PNG.

#include "media/document_text.hpp"

#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "media/pdf_sheet.hpp"
#include "src/commands/png_readback.hpp"
#include "support/pdf_fixture.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "utils/png_decode.hpp"

namespace tavik::commands::media::document_text {
namespace {

namespace fs = std::filesystem;
namespace pdf = test::pdf;

std::string rejection(const Result<std::vector<std::string>>& result) {
    if (result) return "<ok>";
    const auto* rejected = result.error().as<error_kind::AgentToolRejected>();
    return rejected ? rejected->reason : "<" + std::string(result.error().code()) + ">";
}

std::vector<std::uint8_t> bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

pdf::Document text_pages(std::initializer_list<std::string> lines) {
    pdf::Document document;
    for (const std::string& line : lines) {
        pdf::Page page;
        page.content = line.empty() ? std::string() : pdf::text(72, 700, 14, line);
        document.pages.push_back(page);
    }
    return document;
}

// 가 and 한 in Adobe-Korea1.
constexpr const char* kHangulCids = "043E0CE0";
constexpr const char* kHangul = "\xEA\xB0\x80\xED\x95\x9C";

pdf::Document korean(int supplement) {
    pdf::Document document;
    document.korean_supplement = supplement;
    pdf::Page page;
    page.content = pdf::korean(72, 700, 24, kHangulCids);
    document.pages.push_back(page);
    return document;
}

TEST(DocumentText, IsPdfByItsThreeLetterExtension) {
    for (const char* yes : {"Report.PDF", "a.pdf", "/x/y.Pdf"}) EXPECT_TRUE(is_pdf(yes)) << yes;
    for (const char* no : {"a.pdfx", "pdf", "a.p", "a.df", ".pdf"}) EXPECT_FALSE(is_pdf(no)) << no;
}

TEST(DocumentText, PageBlocksKeepPositionsAndOneBlankLineBetweenParagraphs) {
    EXPECT_EQ(pages_text({"  a\tb  \n\n\n c\r\n"}), "[page 1]\na b\n\nc");
    EXPECT_EQ(pages_text({"one\n", " \n\t\n", "three\r\nfour"}), "[page 1]\none\n\n[page 3]\nthree\nfour");
    EXPECT_EQ(pages_text({"\xC2\xA0x\xE3\x80\x80y\xE2\x80\x83"}), "[page 1]\nx y");  // Unicode spaces
    EXPECT_EQ(pages_text({"", " "}), "");
}

TEST(DocumentText, TextPagesBlankPagesAndTheRefusal) {
    test::ScratchDir dir("document-text");
    const fs::path text = dir.path() / "text.pdf";
    pdf::write(text, text_pages({"Hello there", "", "Third page"}));
    auto pages = read_pdf_pages(text);
    ASSERT_TRUE(pages) << rejection(pages);
    ASSERT_EQ(pages->size(), 3u);
    EXPECT_EQ(pages_text(*pages), "[page 1]\nHello there\n\n[page 3]\nThird page");
    const auto oracle = test::shell_output("pdftotext -f 1 -l 1 " + test::shell_quote(text.string()) + " -");
    ASSERT_TRUE(oracle);
    EXPECT_NE(oracle->find("Hello there"), std::string::npos);

    const fs::path blank = dir.path() / "blank.pdf";
    pdf::write(blank, text_pages({"", ""}));
    auto blank_pages = read_pdf_pages(blank);
    ASSERT_TRUE(blank_pages) << rejection(blank_pages);
    EXPECT_EQ(blank_pages->size(), 2u);
    const auto refused = read_pdf_text(blank);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().as<error_kind::AgentToolRejected>()->reason,
              "no text could be extracted from the PDF; it may use unsupported font mappings or contain scanned "
              "pages; look at it as images instead");
    EXPECT_EQ(read_pdf_text(text).value_or(""), "[page 1]\nHello there\n\n[page 3]\nThird page");
}

TEST(DocumentText, EncryptionSizeAndUnreadableFiles) {
    test::ScratchDir dir("document-text-errors");
    const fs::path plain = dir.path() / "plain.pdf";
    pdf::write(plain, text_pages({"Sealed words"}));
    const fs::path open_lock = dir.path() / "owner-only.pdf";
    const fs::path user_lock = dir.path() / "user-password.pdf";
    ASSERT_TRUE(test::shell_output("qpdf --encrypt '' owner 256 -- " + test::shell_quote(plain.string()) + " " +
                                   test::shell_quote(open_lock.string())));
    ASSERT_TRUE(test::shell_output("qpdf --encrypt secret owner 256 -- " + test::shell_quote(plain.string()) + " " +
                                   test::shell_quote(user_lock.string())));
    // An empty user password opens it; the object road decrypts it first.
    const auto prepared = pdf_text_extract::prepare(bytes_of(open_lock));
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_EQ(std::string(prepared->bytes.begin(), prepared->bytes.end()).find("/Encrypt"), std::string::npos);
    EXPECT_EQ(pages_text(read_pdf_pages(open_lock).value_or(std::vector<std::string>{})), "[page 1]\nSealed words");

    const std::string needs_password = rejection(read_pdf_pages(user_lock));
    EXPECT_TRUE(needs_password.starts_with("the PDF could not be read: ")) << needs_password;
    EXPECT_NE(needs_password.find("password"), std::string::npos) << needs_password;

    const fs::path junk = dir.path() / "junk.pdf";
    std::ofstream(junk) << "%PDF-1.4 nothing else";
    EXPECT_TRUE(rejection(read_pdf_pages(junk)).starts_with("the PDF could not be read")) << rejection(read_pdf_pages(junk));

    const fs::path missing = dir.path() / "missing.pdf";
    EXPECT_EQ(rejection(read_pdf_pages(missing)),
              "cannot read " + missing.string() + ": No such file or directory (os error 2)");
    const fs::path huge = dir.path() / "huge.pdf";
    std::ofstream(huge).close();
    ASSERT_EQ(::truncate(huge.c_str(), static_cast<off_t>(kMaxPdfBytes + 1)), 0);
    EXPECT_EQ(rejection(read_pdf_pages(huge)), "PDF is larger than 64 MiB");
    ASSERT_EQ(::truncate(huge.c_str(), static_cast<off_t>(kMaxPdfBytes)), 0);
    EXPECT_NE(rejection(read_pdf_pages(huge)), "PDF is larger than 64 MiB");  // exactly 64 MiB is read
}

TEST(DocumentText, KoreanFontsOfSupplementTwoAtMostGetTheKorea1Map) {
    const std::string_view cmap = pdf_text_extract::korea1_ucs2_cmap();
    EXPECT_EQ(cmap.size(), 146807u);
    EXPECT_NE(cmap.find("%%Title: (Adobe-Korea1-UCS2 Adobe Korea1 2)"), std::string_view::npos);

    test::ScratchDir dir("document-text-korean");
    for (const int supplement : {0, 2, 3}) {
        SCOPED_TRACE(supplement);
        const fs::path file = dir.path() / ("korea1-" + std::to_string(supplement) + ".pdf");
        pdf::write(file, korean(supplement));
        const auto original = bytes_of(file);
        const auto prepared = pdf_text_extract::prepare(original);
        ASSERT_TRUE(prepared) << prepared.error();
        const std::string written(prepared->bytes.begin(), prepared->bytes.end());
        if (supplement <= 2) {
            EXPECT_EQ(prepared->mapped_fonts, 1u);
            EXPECT_NE(written.find("/ToUnicode"), std::string::npos);
            EXPECT_NE(written.find(std::string(cmap.substr(0, 200))), std::string::npos);
            const auto pages = pdf_text_extract::extract_pages(original);
            ASSERT_TRUE(pages) << pages.error();
            ASSERT_EQ(pages->size(), 1u);
            EXPECT_NE((*pages)[0].find(kHangul), std::string::npos) << (*pages)[0];
            EXPECT_EQ(read_pdf_text(file).value_or(""), std::string("[page 1]\n") + kHangul);
        } else {
            // Left alone: the document's bytes go to the extractor unchanged.
            EXPECT_EQ(prepared->mapped_fonts, 0u);
            EXPECT_EQ(written, std::string(original.begin(), original.end()));
        }
    }
}

TEST(PageSheet, TilesUpToTwelvePagesWithTheirCaption) {
    test::ScratchDir dir("page-sheet");
    struct Case {
        std::size_t pages;
        std::string caption;
        std::uint32_t width, height;
    };
    // One 612 × 792 page: s = 1536 / 792, cells 1186 × 1536.
    // Five: 3 columns, 2 rows, s = min(1504 / 1836, 1520 / 1584) → cells 501 × 648.
    // Twenty: the first 12 in 4 columns and 3 rows, s = min(1488 / 2448, 1504 / 2376) → cells 371 × 481.
    const Case cases[] = {
        {1, "the printed page", 1218, 1568},
        {5, "pages 1-5 side by side, in reading order", 3 * (501 + 16) + 16, 2 * (648 + 16) + 16},
        {20, "pages 1-12 of 20 side by side, in reading order", 4 * (371 + 16) + 16, 3 * (481 + 16) + 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pages);
        pdf::Document document;
        for (std::size_t i = 0; i < c.pages; ++i) {
            pdf::Page page;
            page.content = pdf::filled_rect(0, 0, 612, 792, 0, 0, 0);
            document.pages.push_back(page);
        }
        const fs::path file = dir.path() / ("pages-" + std::to_string(c.pages) + ".pdf");
        pdf::write(file, document);
        const auto sheet = pdf_sheet::page_sheet(file);
        ASSERT_TRUE(sheet) << sheet.error();
        EXPECT_EQ(sheet->second, c.caption);
        const auto read = test::read_png(dir.path(), sheet->first);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->width, c.width);
        EXPECT_EQ(read->height, c.height);
        const std::array<std::uint8_t, 4> grey{200, 200, 200, 255};
        const std::array<std::uint8_t, 4> black{0, 0, 0, 255};
        EXPECT_EQ(read->at(8, 8), grey);  // the margin
        EXPECT_EQ(read->at(40, 40), black);  // inside the first page
        EXPECT_EQ(read->at(read->width - 8, read->height - 8), grey);
    }
    // The single page is drawn 1186 × 1535 at (16, 16); its last row is
    // only partly covered by the page (1534.8 rows), so the one before is
    // checked.
    pdf::Document one;
    pdf::Page page;
    page.content = pdf::filled_rect(0, 0, 612, 792, 0, 0, 0);
    one.pages.push_back(page);
    pdf::write(dir.path() / "one.pdf", one);
    const auto sheet = pdf_sheet::page_sheet(dir.path() / "one.pdf");
    ASSERT_TRUE(sheet);
    const auto read = test::read_png(dir.path(), sheet->first);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->at(16, 16)[0], 0);
    EXPECT_EQ(read->at(16 + 1185, 16 + 1533)[0], 0);
    EXPECT_EQ(read->at(16 + 1185, 16 + 1535)[0], 200);
    EXPECT_EQ(read->at(16 + 1186, 16)[0], 200);

    const fs::path junk = dir.path() / "junk.pdf";
    std::ofstream(junk) << "no";
    EXPECT_EQ(pdf_sheet::page_sheet(junk).error(), "IO error: cannot open " + junk.string() + " as a PDF");
}

}  // namespace
}  // namespace tavik::commands::media::document_text
