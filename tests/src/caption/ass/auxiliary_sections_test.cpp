#include "caption/ass/auxiliary_sections.hpp"

#include <gtest/gtest.h>

namespace tavik::caption::ass {
namespace {

using types::caption::AssAuxSections;
using types::caption::EmbeddedAssBlob;

TEST(AuxCollector, BlobsStartAtTheirExactKeyAndCollectDataLines) {
    AuxCollector c;
    for (const char* line : {"stray data", "fontname: A.ttf ", "AAAA", "BBBB", "fontname:B.ttf", "CCCC",
                             "Fontname: C.ttf", "fontname", "filename: D.png", "fontname:"}) {
        c.consume_line(AuxSection::Fonts, line);
    }
    c.flush_blob();
    c.consume_line(AuxSection::Graphics, "filename: g.png");
    c.flush_blob();  // a header ends the pending blob, even without data
    c.consume_line(AuxSection::Graphics, "after the header");
    c.consume_line(AuxSection::AegisubGarbage, "Video File: a:b.mkv");
    c.consume_line(AuxSection::AegisubGarbage, "Video File: later");
    c.consume_line(AuxSection::AegisubGarbage, ":empty key");
    c.consume_line(AuxSection::AegisubGarbage, "no colon");
    c.consume_line(AuxSection::AegisubExtradata, "Data: 1,abc");
    const AssAuxSections aux = std::move(c).into_sections();
    EXPECT_EQ(aux.fonts, (std::vector<EmbeddedAssBlob>{
                             {"A.ttf", "AAAA\nBBBB"},
                             {"B.ttf", "CCCC\nFontname: C.ttf\nfontname\nfilename: D.png"},
                             {"", ""}}));
    EXPECT_EQ(aux.graphics, (std::vector<EmbeddedAssBlob>{{"g.png", ""}}));
    EXPECT_EQ(aux.aegisub_garbage,
              (std::map<std::string, std::string>{{"", "empty key"}, {"Video File", "later"}}));
    EXPECT_EQ(aux.aegisub_extradata, std::vector<std::string>{"Data: 1,abc"});
}

TEST(AuxCollector, HeadersSelectOnlyTheFourSections) {
    EXPECT_EQ(aux_section_of_header("[Fonts]"), AuxSection::Fonts);
    EXPECT_EQ(aux_section_of_header("[Aegisub Project Garbage]"), AuxSection::AegisubGarbage);
    // Letter case aside, as libass reads headers.
    EXPECT_EQ(aux_section_of_header("[fonts]"), AuxSection::Fonts);
    EXPECT_EQ(aux_section_of_header("[Events]"), std::nullopt);
}

TEST(WriteBlobSection, OneLineFeedAfterTheData) {
    EXPECT_EQ(write_blob_section("fontname", {{"a.ttf", "AA\nBB"}, {"b.ttf", ""}, {"c.ttf", "CC\n"}}),
              "fontname: a.ttf\nAA\nBB\nfontname: b.ttf\n\nfontname: c.ttf\nCC\n");
}

}  // namespace
}  // namespace tavik::caption::ass
