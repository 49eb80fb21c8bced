// A fetched page turned into the text web_fetch answers with (the bytes
// made valid UTF-8, the markup dropped with block elements ending lines,
// white space folded, the basic entities decoded) against the gumbo parse
// of the same page alone, on a 5 MiB article page with scripts, styles,
// comments, links, lists and tables; and the whole page result (title,
// bounded text and the page's pictures, which parse the page) against the
// same parse. Prints the timings and the ratios (path / parse); the runs
// alternate and each ratio is of their medians.
//
// Each text must hold the page's first, middle and last words with the
// entities decoded and no script, style or markup left; each page result
// its title, the text's start and the first picture; each parse must give a
// document. A failure stops the benchmark with an error.

#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "interleaved_ratios.hpp"

#include <nlohmann/json.hpp>

#include "agent/tools/web_page.hpp"
#include "utils/gumbo_flat.hpp"
#include "utils/url.hpp"
#include "utils/utf8.hpp"

namespace {

constexpr std::size_t kPageBytes = 5 * 1024 * 1024;

struct Page {
    std::string html;
    std::string middle_word;  // a word of the section in the page's middle
    std::size_t sections = 0;
};

const Page& article_page() {
    static const Page page = [] {
        Page p;
        p.html =
            "<!DOCTYPE html><html lang=en><head><meta charset=utf-8><title>A long article</title>"
            "<style>body{font:16px sans-serif}.nav a{color:#333}</style>"
            "<script>var tracking = {id: 'x', sections: []}; if (1 < 2) { tracking.ready = true; }</script>"
            "</head><body><nav class=nav><a href=/>Home</a> <a href=/about>About</a></nav><main>"
            "<h1>FIRSTWORD of the article</h1>\n";
        while (p.html.size() < kPageBytes) {
            const std::string n = std::to_string(p.sections++);
            p.html += "<section id=s" + n + "><h2>Section " + n +
                      "</h2>\n<!-- a comment the reader never sees -->"
                      "<p class=\"lead\">Paragraph " + n +
                      " opens with <b>bold</b> and <i>italic</i> words, a <a href=\"/page/" + n +
                      "?a=1&amp;b=2\">link to page " + n + "</a>, Fish &amp; chips and &quot;quotes&quot;.</p>\n"
                      "<p>Second paragraph of section " + n +
                      " runs on long enough\n   to wrap across\tseveral lines of the source, the way real prose "
                      "does when a page is written by hand or by a template engine.</p>"
                      "<ul><li>First point " + n + "</li><li>Second point</li></ul>"
                      "<table><tr><td>cell " + n + "</td><td>another cell</td></tr></table>"
                      "<img src=\"/pictures/" + n + ".jpg\" alt=\"picture " + n + "\">"
                      "<script>tracking.sections.push(" + n + ");</script></section>\n";
        }
        p.middle_word = "marker" + std::to_string(p.sections / 2);
        // One word of the middle section, found in the text only if nothing
        // before it was lost.
        const std::string middle_section = "<section id=s" + std::to_string(p.sections / 2) + ">";
        p.html.insert(p.html.find(middle_section) + middle_section.size(), "<p>" + p.middle_word + "</p>");
        p.html += "<footer><p>LASTWORD of the page</p></footer></main></body></html>";
        return p;
    }();
    return page;
}

// The text of the page as the page result holds it, before its length bound.
std::string page_text(std::string_view body) {
    using namespace tavik::commands::agent_tools::web;
    const std::string html = tavik::utils::lossy_utf8(body);
    return decode_basic_entities(normalize_whitespace(html_to_text(html)));
}

bool text_came_out(const std::string& text, const Page& page) {
    return !text.empty() && text.starts_with("Home About FIRSTWORD of the article") && text.find(page.middle_word) != std::string::npos &&
           text.ends_with("LASTWORD of the page") && text.find("Fish & chips and \"quotes\"") != std::string::npos &&
           text.find("tracking") == std::string::npos && text.find("font:16px") == std::string::npos &&
           text.find("a comment") == std::string::npos && text.find('<') == std::string::npos;
}

void BM_PageText(benchmark::State& state) {
    const Page& page = article_page();
    for (auto _ : state) {
        std::string text = page_text(page.html);
        if (!text_came_out(text, page)) {
            state.SkipWithError("the page's text did not come out whole");
            return;
        }
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.html.size()));
}

void BM_PageResult(benchmark::State& state) {
    const Page& page = article_page();
    const auto url = tavik::utils::parse_url("https://articles.example/long");
    for (auto _ : state) {
        const std::string result = tavik::commands::agent_tools::web::page_result(page.html, *url);
        const auto read = nlohmann::json::parse(result, nullptr, false);
        if (!read.is_object() || read.value("title", "") != "A long article" ||
            !read.value("text", "").starts_with("Home About FIRSTWORD of the article") || !read.contains("images") ||
            read["images"].empty() || read["images"][0].dump().find("https://articles.example/pictures/0.jpg") ==
                                           std::string::npos) {
            state.SkipWithError("the page result is not whole");
            return;
        }
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.html.size()));
}

void BM_GumboParse(benchmark::State& state) {
    const Page& page = article_page();
    for (auto _ : state) {
        tavik::utils::gumbo_flat::Parsed parsed(page.html);
        if (parsed.document() == nullptr) {
            state.SkipWithError("parse failed");
            return;
        }
        benchmark::DoNotOptimize(parsed.document());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.html.size()));
}

BENCHMARK(BM_PageText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageResult)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GumboParse)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_interleaved_ratios(
        argc, argv,
        {{"BM_PageText", "BM_GumboParse", "page text / gumbo parse", 1.5},
         {"BM_PageResult", "BM_GumboParse", "whole page result (text, title, pictures) / gumbo parse", 1.5}},
        5);
}
