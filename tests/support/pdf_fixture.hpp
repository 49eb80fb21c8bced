#pragma once
// Small PDF documents written by hand, byte for byte, for the PDF tests and
// benchmarks: pages of given boxes with Helvetica text and drawn shapes, and
// optionally a Korean CID font (Type0, Identity-H, Adobe-Korea1 of a given
// Supplement, no ToUnicode and no embedded font program).

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tavik::test::pdf {

struct Page {
    double width = 612;
    double height = 792;
    std::optional<std::array<double, 4>> crop;  // x1 y1 x2 y2
    std::string content;                        // the content stream
};

struct Document {
    std::vector<Page> pages;
    std::optional<int> korean_supplement;  // adds the font /K1
};

inline std::string number(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.4f", value);
    std::string text = buffer;
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text;
}

// Helvetica text (font /F1) with its baseline starting at (x, y).
inline std::string text(double x, double y, double size, const std::string& words) {
    return "BT /F1 " + number(size) + " Tf " + number(x) + " " + number(y) + " Td (" + words + ") Tj ET\n";
}

// Korean text in the CID font /K1: `cids` as hexadecimal, four digits each.
inline std::string korean(double x, double y, double size, const std::string& cids) {
    return "BT /K1 " + number(size) + " Tf " + number(x) + " " + number(y) + " Td <" + cids + "> Tj ET\n";
}

inline std::string filled_rect(double x, double y, double w, double h, double r, double g, double b) {
    return number(r) + " " + number(g) + " " + number(b) + " rg " + number(x) + " " + number(y) + " " + number(w) +
           " " + number(h) + " re f\n";
}

inline std::string build(const Document& document) {
    std::vector<std::string> objects;  // objects[i] is object i + 1
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back("");  // the page tree, filled below
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    std::string fonts = "/F1 3 0 R";
    if (document.korean_supplement) {
        objects.push_back("<< /Type /Font /Subtype /Type0 /BaseFont /HYGoThic-Medium /Encoding /Identity-H "
                          "/DescendantFonts [5 0 R] >>");
        objects.push_back("<< /Type /Font /Subtype /CIDFontType0 /BaseFont /HYGoThic-Medium /CIDSystemInfo "
                          "<< /Registry (Adobe) /Ordering (Korea1) /Supplement " +
                          std::to_string(*document.korean_supplement) + " >> /FontDescriptor 6 0 R /DW 1000 >>");
        objects.push_back("<< /Type /FontDescriptor /FontName /HYGoThic-Medium /Flags 4 /FontBBox [0 -200 1000 900] "
                          "/ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 700 /StemV 80 >>");
        fonts += " /K1 4 0 R";
    }
    std::string kids;
    for (const Page& page : document.pages) {
        const std::size_t page_number = objects.size() + 1;
        const std::size_t content_number = page_number + 1;
        std::string dict = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + number(page.width) + " " +
                           number(page.height) + "]";
        if (page.crop) {
            dict += " /CropBox [" + number((*page.crop)[0]) + " " + number((*page.crop)[1]) + " " +
                    number((*page.crop)[2]) + " " + number((*page.crop)[3]) + "]";
        }
        dict += " /Resources << /Font << " + fonts + " >> >> /Contents " + std::to_string(content_number) + " 0 R >>";
        objects.push_back(dict);
        objects.push_back("<< /Length " + std::to_string(page.content.size()) + " >>\nstream\n" + page.content +
                          "\nendstream");
        kids += std::to_string(page_number) + " 0 R ";
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(document.pages.size()) + " >>";

    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

inline void write(const std::filesystem::path& path, const Document& document) {
    std::ofstream(path, std::ios::binary) << build(document);
}

}  // namespace tavik::test::pdf
