// The scanner against parse5 (with source locations) on generated graphics
// and on HTML files of the repository: tag names, byte offsets and raw
// attribute values agree wherever the documents stay inside what both read
// alike (no duplicate attributes, no foreign content, no tags parse5 would
// treat as raw text beyond the scanner's four).

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "graphics/graphic_document_tags.hpp"

namespace tavik::graphic_document::tags {
namespace {

namespace fs = std::filesystem;

const fs::path kWebUi = TAVIK_WEB_UI_DIR;
const fs::path kData = TAVIK_TEST_DATA_DIR;

bool parse5_available() {
    return fs::exists(kWebUi / "node_modules/parse5/package.json") && std::system("node --version >/dev/null 2>&1") == 0;
}

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    ::pclose(pipe);
    return out;
}

nlohmann::json ours(std::string_view text) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& tag : start_tags(text)) {
        nlohmann::json attrs = nlohmann::json::array();
        for (const auto& a : tag.attrs) {
            attrs.push_back({a.name, a.value_range ? nlohmann::json(std::string(a.value_range->of(text))) : nlohmann::json()});
        }
        out.push_back({{"name", tag.name}, {"start", tag.start}, {"end", tag.end}, {"attrs", attrs}});
    }
    return out;
}

void expect_same_tags(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    const std::string output = run("node '" + (kData / "graphic_document/parse5_start_tags.mjs").string() + "' '" +
                                   kWebUi.string() + "' '" + file.string() + "'");
    const auto theirs = nlohmann::json::parse(output, nullptr, false);
    ASSERT_FALSE(theirs.is_discarded()) << file << ": " << output;
    const auto mine = ours(text);
    ASSERT_EQ(mine.size(), theirs.size()) << file;
    for (std::size_t i = 0; i < mine.size(); ++i) {
        ASSERT_EQ(mine[i], theirs[i]) << file << " tag " << i;
    }
}

// A graphic of `blocks` random blocks: nested inline and block elements,
// attributes quoted three ways and bare, character references, comments,
// scripts and styles holding markup-like text, and non-ASCII text.
std::string generated_graphic(unsigned seed, int blocks) {
    std::mt19937 rng(seed);
    auto pick = [&](std::initializer_list<const char*> options) {
        return *(options.begin() + std::uniform_int_distribution<std::size_t>(0, options.size() - 1)(rng));
    };
    auto attr = [&](const std::string& name) -> std::string {
        switch (rng() % 5) {
            case 0: return " " + name + "=\"v &amp; " + std::to_string(rng() % 100) + " > w\"";
            case 1: return " " + name + "='q \"x\" " + std::to_string(rng() % 100) + "'";
            case 2: return " " + name + "=a/b-" + std::to_string(rng() % 100);
            case 3: return " " + name;
            default: return "\n\t" + name + " = \"spaced\"";
        }
    };
    std::string out = "<!DOCTYPE html>\n<html lang=en><head><meta charset=\"utf-8\"><title>T <b> &amp;</title>"
                      "<style>:root { --brand: #ff3366; } p > b { content: \"<i>\"; }</style></head>\n<body>"
                      "<div data-composition-id=\"c\" data-width=\"1920\" data-height=\"1080\" data-duration=\"5\">\n";
    for (int b = 0; b < blocks; ++b) {
        const std::string tag = pick({"section", "div", "header", "article"});
        out += "<" + tag + attr("data-el") + attr("class") + ">";
        for (int k = 0; k < 4; ++k) {
            const std::string inner = pick({"p", "h2", "span", "em", "label", "button"});
            out += "<" + inner + attr("id") + attr("data-var") + ">caf\xC3\xA9 &nbsp;&#x1F600; a < b";
            if (rng() % 2) out += "<b" + attr("title") + ">bold</b>";
            if (rng() % 3 == 0) out += "<br/><img" + attr("src") + " />";
            out += "</" + inner + ">";
            if (rng() % 4 == 0) out += "<!-- <p>hidden</p> -->";
            if (rng() % 6 == 0) out += "<script>if (a<b) { s = '<div>'; }</script>";
            if (rng() % 9 == 0) out += "<textarea rows=2><p>raw</p></textarea>";
        }
        out += "</" + tag + ">\n";
    }
    return out + "</div></body></html>\n";
}

TEST(GraphicTagsOracle, GeneratedGraphicsAgreeWithParse5) {
    if (!parse5_available()) GTEST_SKIP() << "node or parse5 (web-ui devDependency) missing";
    const fs::path dir = fs::temp_directory_path() / ("tavik-parse5-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (unsigned seed = 1; seed <= 6; ++seed) {
        const fs::path file = dir / ("g" + std::to_string(seed) + ".html");
        std::ofstream(file, std::ios::binary) << generated_graphic(seed, 40);
        expect_same_tags(file);
    }
    fs::remove_all(dir);
}

TEST(GraphicTagsOracle, RepositoryPagesAgreeWithParse5) {
    if (!parse5_available()) GTEST_SKIP() << "node or parse5 (web-ui devDependency) missing";
    for (const char* page : {"app_handlers/web/index.html", "app_handlers/web/about.html",
                             "app_handlers/web/docs/index.html", "effects/cubic_bezier_page.html"}) {
        expect_same_tags(kData / page);
    }
    expect_same_tags(kWebUi / "index.html");
}

}  // namespace
}  // namespace tavik::graphic_document::tags
