// The PDF page commands through the dispatcher, against poppler's own tools:
// sizes against `pdfinfo -box`, pictures against `pdftoppm -scale-to-x`,
// rows against `pdftotext -bbox-layout`.

#include "commands/media/pdf_pages.hpp"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ipc/dispatch.hpp"
#include "src/commands/png_readback.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "support/pdf_fixture.hpp"
#include "utils/png_decode.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"

namespace tavik::commands::media::pdf_pages {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
namespace pdf = test::pdf;

class PdfPages : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(register_commands(dispatcher_)); }

    ipc::Answer call(std::string command, json args) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(std::move(command), std::move(args), "main", &app_, recorder)));
        return recorder.wait();
    }
    json ok(std::string command, json args) {
        const std::string shown = ipc::testing::show(call(std::move(command), std::move(args)));
        EXPECT_TRUE(shown.starts_with("json:")) << shown;
        return shown.starts_with("json:") ? json::parse(shown.substr(5)) : json();
    }
    std::vector<std::uint8_t> png(const fs::path& file, std::uint64_t page, std::uint32_t width) {
        const ipc::Answer answer = call("render_pdf_page", {{"path", file.string()}, {"page", page}, {"width", width}});
        const auto* bytes = std::get_if<ipc::AnswerBytes>(&answer);
        EXPECT_NE(bytes, nullptr) << ipc::testing::show(answer);
        return bytes ? bytes->bytes : std::vector<std::uint8_t>{};
    }
    std::optional<test::ReadPng> picture(const fs::path& file, std::uint64_t page, std::uint32_t width) {
        return test::read_png(dir_.path(), png(file, page, width));
    }
    fs::path write(const std::string& name, const pdf::Document& document) {
        const fs::path file = dir_.path() / name;
        pdf::write(file, document);
        return file;
    }

    test::ScratchDir dir_{"pdf-pages"};
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
};

// A page with colour and words, so that pictures and rows have something
// to compare.
pdf::Page letter_page() {
    pdf::Page page;
    page.content = pdf::filled_rect(50, 600, 200, 120, 0.8, 0.1, 0.1) + pdf::filled_rect(300, 100, 250, 60, 0.1, 0.3, 0.9) +
                   pdf::text(72, 700, 24, "Quarterly report") + pdf::text(72, 660, 12, "Second line of text") +
                   pdf::text(350, 661, 12, "beside") + pdf::text(72, 400, 10, "Lower paragraph words");
    return page;
}

TEST_F(PdfPages, SizesAreTheCropBoxesThatPdfinfoReports) {
    pdf::Document document;
    document.pages.push_back(letter_page());
    pdf::Page wide;
    wide.width = 842;
    wide.height = 595;
    wide.crop = std::array<double, 4>{20, 30, 820.5, 580};
    document.pages.push_back(wide);
    pdf::Page flat;  // a crop box of height 0 counts as 1
    flat.width = 300;
    flat.height = 200;
    flat.crop = std::array<double, 4>{0, 50, 300, 50};
    document.pages.push_back(flat);
    const fs::path file = write("sizes.pdf", document);

    const auto info = test::shell_output("pdfinfo -box -f 1 -l 3 " + test::shell_quote(file.string()));
    ASSERT_TRUE(info);
    std::vector<std::array<double, 2>> expected;
    const std::regex crop_line(R"(Page\s+\d+\s+CropBox:\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+))");
    for (std::sregex_iterator it(info->begin(), info->end(), crop_line), end; it != end; ++it) {
        const double w = std::stod((*it)[3]) - std::stod((*it)[1]);
        const double h = std::stod((*it)[4]) - std::stod((*it)[2]);
        expected.push_back({std::max(w, 1.0), std::max(h, 1.0)});
    }
    ASSERT_EQ(expected.size(), 3u) << *info;
    const json sizes = ok("pdf_page_sizes", {{"path", file.string()}});
    ASSERT_EQ(sizes.size(), 3u) << sizes;
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(sizes[i][0].get<double>(), expected[i][0], 0.01) << i;
        EXPECT_NEAR(sizes[i][1].get<double>(), expected[i][1], 0.01) << i;
    }
    EXPECT_EQ(sizes[2], json::array({300.0, 1.0}));

    // The flat page still draws at least one pixel high.
    const auto thin = picture(file, 2, 300);
    ASSERT_TRUE(thin);
    EXPECT_EQ(thin->width, 300u);
    EXPECT_EQ(thin->height, 1u);
}

TEST_F(PdfPages, PicturesMatchPdftoppmAtTheSameWidth) {
    pdf::Document document;
    document.pages.push_back(letter_page());
    const fs::path file = write("letter.pdf", document);
    for (const std::uint32_t width : {1224u, 153u}) {  // whole heights: no rounding between the two
        SCOPED_TRACE(width);
        const auto ours = picture(file, 0, width);
        ASSERT_TRUE(ours);
        const fs::path stem = dir_.path() / ("ppm-" + std::to_string(width));
        ASSERT_TRUE(test::shell_output("pdftoppm -png -cropbox -singlefile -scale-to-x " + std::to_string(width) +
                                       " -scale-to-y -1 " + test::shell_quote(file.string()) + " " +
                                       test::shell_quote(stem.string())));
        std::ifstream in(stem.string() + ".png", std::ios::binary);
        const std::vector<std::uint8_t> reference_bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto reference = test::read_png(dir_.path(), reference_bytes);
        ASSERT_TRUE(reference);
        ASSERT_EQ(ours->width, reference->width);
        ASSERT_EQ(ours->height, reference->height);
        double difference = 0;
        for (std::uint32_t y = 0; y < ours->height; ++y) {
            for (std::uint32_t x = 0; x < ours->width; ++x) {
                const auto a = ours->at(x, y);
                const auto b = reference->at(x, y);
                for (int c = 0; c < 3; ++c) difference += std::abs(int(a[c]) - int(b[c]));
                EXPECT_EQ(a[3], 255) << "transparent at " << x << "," << y;
                if (a[3] != 255) return;
            }
        }
        EXPECT_LT(difference / (double(ours->width) * ours->height * 3), 1.0);
    }
    // 612 × 792 at 1224 wide: twice the point size, white where nothing is drawn.
    const auto drawn = picture(file, 0, 1224);
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->height, 1584u);
    EXPECT_EQ(drawn->at(1200, 10), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
    EXPECT_EQ(drawn->at(200, 300)[0], 204);  // inside the red rectangle
}

TEST_F(PdfPages, WidthsAreClampedAndTheHeightIsBoundedToo) {
    pdf::Document document;
    pdf::Page landscape;
    landscape.width = 792;
    landscape.height = 612;
    document.pages.push_back(landscape);
    pdf::Page tower;  // 100 × 10000 points: 8192 wide would be 819,200 pixels high
    tower.width = 100;
    tower.height = 10000;
    document.pages.push_back(tower);
    const fs::path file = write("clamp.pdf", document);
    struct Case {
        std::uint64_t page;
        std::uint32_t width;
        std::uint32_t want_width, want_height;
    };
    const Case cases[] = {
        {0, 0, 16, 12},
        {0, 16, 16, 12},
        {0, 100000, 8192, 6330},
        {1, 100000, 82, 8192},
        {1, 50, 50, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.page) + " at " + std::to_string(c.width));
        const auto size = utils::decode_png_size(png(file, c.page, c.width));
        ASSERT_TRUE(size) << size.error();
        EXPECT_EQ(size->width, c.want_width);
        EXPECT_EQ(size->height, c.want_height);
    }
}

TEST_F(PdfPages, MissingPagesAndDocumentsThatAreNoPdf) {
    pdf::Document document;
    document.pages = {letter_page(), letter_page()};
    const fs::path file = write("two.pdf", document);
    const fs::path junk = dir_.path() / "junk.pdf";
    std::ofstream(junk) << "not a pdf";
    const std::string missing = (dir_.path() / "missing.pdf").string();
    auto io = [](const std::string& text) { return R"(error:{"code":"Io","details":)" + json(text).dump() + "}"; };
    const std::string no_page = io(file.string() + " has no page 3");
    struct Case {
        std::string command;
        json args;
        std::string answer;
    };
    const Case cases[] = {
        {"render_pdf_page", {{"path", file.string()}, {"page", 2}, {"width", 100}}, no_page},
        {"pdf_page_text", {{"path", file.string()}, {"page", 2}}, no_page},
        {"pdf_page_sizes", {{"path", junk.string()}}, io("cannot open " + junk.string() + " as a PDF")},
        {"pdf_page_text", {{"path", missing}, {"page", 0}}, io("cannot open " + missing + " as a PDF")},
        {"render_pdf_page", {{"path", missing}, {"page", 0}, {"width", 100}}, io("cannot open " + missing + " as a PDF")},
        {"render_pdf_page", {{"path", file.string()}, {"page", -1}, {"width", 100}}, ""},
    };
    for (const Case& c : cases) {
        const std::string got = ipc::testing::show(call(c.command, c.args));
        if (c.answer.empty()) {
            EXPECT_TRUE(got.starts_with(R"(error:"invalid args `page`)")) << got;
        } else {
            EXPECT_EQ(got, c.answer) << c.command << " " << c.args;
        }
    }
}

// pdftotext's word boxes, grouped by the same rule, are the oracle's rows.
std::vector<TextLine> pdftotext_words(const fs::path& file, int page) {
    const auto xhtml = test::shell_output("pdftotext -bbox-layout -f " + std::to_string(page) + " -l " +
                                          std::to_string(page) + " " + test::shell_quote(file.string()) + " -");
    std::vector<TextLine> words;
    if (!xhtml) return words;
    const std::regex word(
        R"re(<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">([^<]*)</word>)re");
    for (std::sregex_iterator it(xhtml->begin(), xhtml->end(), word), end; it != end; ++it) {
        const double x1 = std::stod((*it)[1]), y1 = std::stod((*it)[2]);
        const double x2 = std::stod((*it)[3]), y2 = std::stod((*it)[4]);
        words.push_back({(*it)[5], {x1, y1, x2 - x1, y2 - y1}});
    }
    return words;
}

TEST_F(PdfPages, RowsAreTheWordsPdftotextSeesInReadingOrder) {
    pdf::Document document;
    document.pages.push_back(letter_page());
    pdf::Page blank;
    blank.content = pdf::text(72, 500, 12, "   ");
    document.pages.push_back(blank);
    const fs::path file = write("rows.pdf", document);

    const Rows expected = reading_order(pdftotext_words(file, 1));
    ASSERT_FALSE(expected.empty());
    const json rows = ok("pdf_page_text", {{"path", file.string()}, {"page", 0}});
    ASSERT_EQ(rows.size(), expected.size()) << rows;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        ASSERT_EQ(rows[r].size(), expected[r].size()) << rows[r];
        for (std::size_t i = 0; i < rows[r].size(); ++i) {
            EXPECT_EQ(rows[r][i][0], expected[r][i].text);
            for (int k = 0; k < 4; ++k) EXPECT_NEAR(rows[r][i][1][k].get<double>(), expected[r][i].box[k], 0.01);
        }
    }
    // The title, the line with its neighbour to the right, then the paragraph.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].back()[0], "beside");
    EXPECT_EQ(ok("pdf_page_text", {{"path", file.string()}, {"page", 1}}), json::array());
}

TEST(ReadingOrder, RowsFollowTheFirstLineOfEachRow) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::string name;
        std::vector<TextLine> lines;
        std::vector<std::vector<std::string>> rows;
    };
    const std::vector<Case> cases = {
        {"close centres share a row, left to right",
         {{"right", {300, 100, 50, 10}}, {"left", {10, 103, 50, 10}}, {"below", {10, 130, 50, 10}}},
         {{"left", "right"}, {"below"}}},
        // b's centre lies 4.9 below a's (half a's height is 5), c's 9.8: c starts a row
        // even though it is close to b.
        {"the first line is the row's reference",
         {{"a", {0, 100, 10, 10}}, {"b", {20, 104.9, 10, 10}}, {"c", {40, 109.8, 10, 10}}},
         {{"a", "b"}, {"c"}}},
        {"equal centres keep their order", {{"x", {5, 0, 1, 10}}, {"y", {5, 0, 1, 10}}}, {{"x", "y"}}},
        {"NaN starts a row of its own", {{"n", {0, nan, 1, 10}}, {"m", {0, 0, 1, 10}}}, {{"m"}, {"n"}}},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<std::string>> got;
        for (const auto& row : reading_order(c.lines)) {
            auto& texts = got.emplace_back();
            for (const auto& line : row) texts.push_back(line.text);
        }
        EXPECT_EQ(got, c.rows) << c.name;
    }
}

}  // namespace
}  // namespace tavik::commands::media::pdf_pages
