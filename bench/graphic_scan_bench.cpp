// The graphic markup scanner over a 4 MiB graphic against libgumbo parsing
// the same text into a tree, and the application of 50 patch operations to a
// 1 MiB graphic against 50 plain scans of it (each operation scans afresh,
// so the scans are its floor).

#include <gumbo.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "graphics/graphic_document_patch.hpp"
#include "graphics/graphic_document_tags.hpp"
#include "ratio_report.hpp"

namespace {

// Elements with addresses, beats, variables, inline styles, comments, a
// script and a style sheet, repeated to the size asked for.
std::string graphic(std::size_t bytes) {
    std::string out =
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>Bench</title>"
        "<style>:root { --brand: #ff3366; /* Brand */ --ink: rgb(10 10 10); } .x > p { color: var(--ink); }</style>"
        "<script>const a = 1 < 2 ? '<div>' : '';</script></head><body>"
        "<div data-composition-id=\"c\" data-width=\"1920\" data-height=\"1080\" data-duration=\"10\" data-fps=\"30\">";
    const std::string tail = "</div></body></html>";
    for (int i = 0; out.size() + tail.size() < bytes; ++i) {
        const std::string n = std::to_string(i);
        out += "<!-- block " + n + " -->\n<section class='x' data-el=\"tavik-el-" + n + "\" data-start=\"" +
               std::to_string(i % 10) + "\" data-duration=1 style=\"opacity: 0.5; transform: translateX(" + n +
               "px)\">\n  <h2 id=\"h" + n + "\" data-label=\"Heading &amp; " + n + "\">Title " + n +
               "</h2>\n  <p>Body <b>bold</b> &nbsp; text</p><img src=media/" + n +
               ".png alt=\"\"/>\n  <span data-var=\"v" + n + "\" data-var-type=number data-source=\"user: " + n +
               "\">" + n + "</span>\n</section>\n";
    }
    return out + tail;
}

const std::string& four_mib() {
    static const std::string text = graphic(4u << 20);
    return text;
}

const std::string& one_mib() {
    static const std::string text = graphic(1u << 20);
    return text;
}

void BM_StartTags(benchmark::State& state) {
    const std::string& text = four_mib();
    for (auto _ : state) {
        auto tags = tavik::graphic_document::tags::start_tags(text);
        benchmark::DoNotOptimize(tags.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * four_mib().size()));
}

void BM_GumboParse(benchmark::State& state) {
    const std::string& text = four_mib();
    for (auto _ : state) {
        GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, text.data(), text.size());
        benchmark::DoNotOptimize(output->root);
        gumbo_destroy_output(&kGumboDefaultOptions, output);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * four_mib().size()));
}

std::vector<tavik::graphic_document::GraphicPatchOp> fifty_ops() {
    std::string json = "[";
    for (int i = 0; i < 50; ++i) {
        const std::string n = std::to_string(i * 37);
        if (i > 0) json += ",";
        switch (i % 4) {
            case 0: json += R"({"op":"set_text","element":"h)" + n + R"(","value":"New title )" + n + "\"}"; break;
            case 1: json += R"({"op":"set_style","element":"h)" + n + R"(","property":"color","value":"#123456"})"; break;
            case 2: json += R"({"op":"set_variable","name":"v)" + n + R"(","value":")" + n + R"(","source":"user: )" + n + "\"}"; break;
            default: json += R"({"op":"set_variable","name":"brand","value":"#00ff00"})"; break;
        }
    }
    json += "]";
    auto ops = tavik::graphic_document::read_ops(json);
    return ops ? std::move(*ops) : std::vector<tavik::graphic_document::GraphicPatchOp>{};
}

void BM_Apply50(benchmark::State& state) {
    const std::string& text = one_mib();
    const auto ops = fifty_ops();
    if (ops.size() != 50) {
        state.SkipWithError("the operations did not read");
        return;
    }
    for (auto _ : state) {
        auto out = tavik::graphic_document::apply(text, ops);
        if (!out) {
            state.SkipWithError(out.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(out->data());
    }
}

void BM_Scan50(benchmark::State& state) {
    const std::string& text = one_mib();
    for (auto _ : state) {
        for (int i = 0; i < 50; ++i) {
            auto tags = tavik::graphic_document::tags::start_tags(text);
            benchmark::DoNotOptimize(tags.data());
        }
    }
}

BENCHMARK(BM_StartTags)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GumboParse)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Apply50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Scan50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_StartTags", "BM_GumboParse", "start_tags / libgumbo parse (4 MiB graphic, same text)"},
         {"BM_Apply50", "BM_Scan50", "apply of 50 operations / 50 plain scans (1 MiB graphic)"}});
}
