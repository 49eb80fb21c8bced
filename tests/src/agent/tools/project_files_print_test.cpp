// An HTML file printed to PDF, read back: the text page with its page count
// against pdfinfo, the picture of the pages kept for the model, each half's
// own failure, and the kept preview pictures' registry.

#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "agent/tools/project_files.hpp"
#include "agent/tools/tools_graphics_preview.hpp"
#include "runtime/runtime.hpp"
#include "support/pdf_fixture.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"

namespace tavik::commands::agent_tools::project_files {
namespace {

namespace fs = std::filesystem;
namespace preview = tools_graphics_preview;

class PrintedPdf : public ::testing::Test {
protected:
    fs::path write(const std::string& name, const test::pdf::Document& document) {
        const fs::path file = scratch_.path() / name;
        test::pdf::write(file, document);
        return file;
    }
    test::ScratchDir scratch_{"printed-pdf"};
};

TEST_F(PrintedPdf, TheReadBackHoldsTheFirstPageOfTextAndAPictureOfThePages) {
    // Three pages of 50 lines of 80 letters: about 12,000 characters.
    test::pdf::Document document;
    for (int p = 0; p < 3; ++p) {
        test::pdf::Page page;
        for (int line = 0; line < 50; ++line) {
            page.content += test::pdf::text(20, 760 - line * 14, 7, std::string(79, static_cast<char>('a' + p)) + "z");
        }
        document.pages.push_back(page);
    }
    const fs::path pdf = write("long.pdf", document);
    const nlohmann::json back = printed_contents(pdf);
    ASSERT_TRUE(back.contains("text")) << back.dump();
    const auto info = test::shell_output("pdfinfo " + test::shell_quote(pdf.string()) + " | awk '/^Pages:/ {print $2}'");
    EXPECT_EQ(info.value_or(""), "3\n");
    EXPECT_EQ(back["pages"], 3);
    EXPECT_GT(back["characters"].get<std::uint64_t>(), 12000u);
    EXPECT_EQ(back["offset"], 0);
    EXPECT_EQ(back["next_offset"], 8000);
    EXPECT_EQ(back["text"].get<std::string>().size(), 8000u);
    EXPECT_TRUE(back["text"].get<std::string>().starts_with("[page 1]\n" + std::string(79, 'a') + "z"));
    EXPECT_FALSE(back.contains("sha256"));
    ASSERT_EQ(back["frames"].size(), 1u) << back.dump();
    const auto kept = preview::take_preview_png(back["frames"][0]["local_image_id"].get<std::string>());
    ASSERT_TRUE(kept);
    EXPECT_EQ(std::string(kept->begin(), kept->begin() + 4), "\x89PNG");
    EXPECT_FALSE(back["frames"][0]["label"].get<std::string>().empty());
}

TEST_F(PrintedPdf, EachHalfOfTheReadBackReportsItsOwnFailure) {
    // Shapes only: the picture is made, and the text is empty.
    test::pdf::Document shapes;
    shapes.pages.push_back({.content = test::pdf::filled_rect(50, 50, 300, 300, 0.2, 0.4, 0.8)});
    const nlohmann::json drawn = printed_contents(write("shapes.pdf", shapes));
    EXPECT_EQ(drawn["pages"], 1) << drawn.dump();
    EXPECT_EQ(drawn["frames"].size(), 1u) << drawn.dump();

    // Not a PDF at all: both halves say why.
    std::ofstream(scratch_.path() / "broken.pdf") << "%PDF-1.4 this is not a document";
    const nlohmann::json broken = printed_contents(scratch_.path() / "broken.pdf");
    EXPECT_TRUE(broken.contains("read_back_failed")) << broken.dump();
    EXPECT_TRUE(broken.contains("picture_failed")) << broken.dump();
    EXPECT_FALSE(broken.contains("text"));

    // No pages: neither half has anything to show.
    const nlohmann::json empty = printed_contents(write("empty.pdf", test::pdf::Document{}));
    EXPECT_TRUE(empty.contains("picture_failed")) << empty.dump();
    EXPECT_FALSE(empty.contains("frames"));

    const nlohmann::json missing = printed_contents(scratch_.path() / "none.pdf");
    EXPECT_TRUE(missing.contains("read_back_failed"));
    EXPECT_TRUE(missing.contains("picture_failed"));
}

TEST_F(PrintedPdf, APrintWithoutTheEngineFailsAsThePrinterSays) {
    std::ofstream(scratch_.path() / "page.html") << "<p>hi</p>";
    const auto printed = runtime::block_on(print_pdf(scratch_.path() / "page.html", scratch_.path(),
                                                     scratch_.path() / "page.pdf"));
    ASSERT_FALSE(printed);
    EXPECT_EQ(printed.error(), html_composition_frames::FrameRenderError::not_running());
    EXPECT_FALSE(fs::exists(scratch_.path() / "page.pdf"));
}

}  // namespace
}  // namespace tavik::commands::agent_tools::project_files
