// DuckDuckGo's results page read into hits (the flat-allocator parse, the
// iterative class walk, each hit's text and address check) against the
// gumbo parse of the same page alone, on a 5 MiB page. Prints both timings
// and the ratio (extraction / parse); the runs alternate and the ratio is
// of their medians.
//
// Each extraction must give every result of the page, in order; each parse
// must give a document. A failure stops the benchmark with an error.

#include <cstdint>
#include <limits>
#include <string>

#include <benchmark/benchmark.h>

#include "interleaved_ratios.hpp"

#include "agent/tools/web_search.hpp"
#include "utils/gumbo_flat.hpp"

namespace {

constexpr std::size_t kPageBytes = 5 * 1024 * 1024;

struct Page {
    std::string html;
    std::size_t results = 0;
};

const Page& results_page() {
    static const Page page = [] {
        Page p;
        p.html = "<!DOCTYPE html><html><head><title>q at DuckDuckGo</title></head><body><div id=links>";
        while (p.html.size() < kPageBytes) {
            const std::string n = std::to_string(p.results++);
            p.html += "<div class=\"result results_links web-result\"><h2 class=\"result__title\"><a class=\"result__a\" "
                      "href=\"//duckduckgo.com/l/?uddg=https%3A%2F%2Fexample.com%2Fpage%2F" +
                      n + "&amp;rut=abc\">Result <b>" + n +
                      "</b> title</a></h2><a class=\"result__snippet\">A snippet of result " + n +
                      " with <b>bold</b> words &amp; an entity, long enough to look like a real one.</a>"
                      "<div class=\"result__extras\"><span class=\"result__url\">example.com/page/" +
                      n + "</span></div></div>\n";
        }
        p.html += "</div></body></html>";
        return p;
    }();
    return page;
}

void BM_ExtractResults(benchmark::State& state) {
    const Page& page = results_page();
    for (auto _ : state) {
        auto hits = tavik::commands::agent_tools::web::extract_duckduckgo_results(
            page.html, std::numeric_limits<std::size_t>::max());
        if (hits.size() != page.results || hits.back().url != "https://example.com/page/" + std::to_string(page.results - 1)) {
            state.SkipWithError("extraction lost results");
            return;
        }
        benchmark::DoNotOptimize(hits);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.html.size()));
}

void BM_GumboParse(benchmark::State& state) {
    const Page& page = results_page();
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

BENCHMARK(BM_ExtractResults)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GumboParse)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_interleaved_ratios(
        argc, argv, {{"BM_ExtractResults", "BM_GumboParse", "DuckDuckGo extraction / gumbo parse", 1.5}}, 5);
}
