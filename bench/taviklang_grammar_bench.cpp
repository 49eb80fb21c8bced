// Running the timeline-language grammar, and the whole parse entry around it
// (comment blanking, dispatch to stand-in builders, comment filing), over
// generated documents of 10,000 and 100,000 clips, against
// nlohmann::json::parse of JSON text of the same size; the 100k/10k ratios
// show whether they stay linear, and the reference's own 100k/10k ratio shows
// how much of the growth a run of that size pays to the caches whatever it
// does. Runs alternate (A B A B), each after free memory is handed back, and
// ratios are taken between medians. The peak memory of each path at both
// sizes is printed after the timings. A document whose blocks fail late (an
// effect block that turns out to be a track) is compared with a plain one of
// the same size.

#include <malloc.h>

#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "interleaved_ratios.hpp"
#include "taviklang_bench_memory.hpp"
#include "taviklang/parser/grammar.hpp"
#include "taviklang/parser/parse.hpp"

namespace {

using taviklang::parser::Rule;
namespace parser = taviklang::parser;
namespace ast = taviklang::ast;

std::string clip_document(int clips) {
    std::string text = "project {\n    width: 1920\n    height: 1080\n}\n\nsequence main {\n    track V1 {\n";
    for (int i = 0; i < clips; ++i) {
        const std::string n = std::to_string(i);
        text += "        clip @media_" + n + " {\n            timeline_in: " + n + "s\n            in: 0s\n" +
                "            out: 00:00:05:00@25\n            name: \"Shot " + n + "\" // take\n" +
                "            opacity {\n                keyframes { [0s] 0 [1s ease-in] 100% }\n            }\n" +
                "            blur { radius: 2.5 }\n        }\n";
    }
    text += "    }\n}\n";
    return text;
}

// The same number of bytes of JSON records.
std::string json_of_size(std::size_t size) {
    std::string text = "[";
    for (int i = 0; text.size() < size; ++i) {
        if (i > 0) text += ",\n";
        text += R"({"asset": "media_)" + std::to_string(i) +
                R"(", "timeline_in": 1.5, "in": 0, "out": 5.0, "name": "Shot", "opacity": [[0, 0], [1, 100]], "blur": {"radius": 2.5}})";
    }
    text += "]";
    return text;
}

// Inside a sequence, "track_matte_key { … }" is first tried as the effect,
// which reads every property and fails at the nested clip; the track rule
// then reads it all again.
std::string late_failing_document(std::size_t size) {
    std::string text = "sequence main {\n";
    for (int i = 0; text.size() < size; ++i) {
        text += "    track_matte_key {\n";
        for (int p = 0; p < 8; ++p) text += "        p" + std::to_string(p) + ": " + std::to_string(i) + "\n";
        text += "        clip @m { in: 0s }\n    }\n";
    }
    text += "}\n";
    return text;
}

std::string plain_document(std::size_t size) {
    std::string text = "sequence main {\n";
    for (int i = 0; text.size() < size; ++i) {
        text += "    track matte_key {\n";
        for (int p = 0; p < 8; ++p) text += "        p" + std::to_string(p) + ": " + std::to_string(i) + "\n";
        text += "        clip @m { in: 0s }\n    }\n";
    }
    text += "}\n";
    return text;
}

void run_file(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        tavik::bench::release_free_memory(state);
        auto tree = taviklang::parser::run_grammar(Rule::file, text);
        if (!tree) state.SkipWithError("document did not parse");
        benchmark::DoNotOptimize(tree);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Builders that only take the block's span: what is measured is the entry
// around them, not the reading of the blocks.
class SpanOnlyBuilders : public parser::BlockBuilders {
public:
    parser::BuildResult<ast::ProjectBlock> parse_project(const parser::ParseNode& n) const override {
        return spanned<ast::ProjectBlock>(n);
    }
    parser::BuildResult<ast::AssetBlock> parse_asset(const parser::ParseNode& n) const override {
        return spanned<ast::AssetBlock>(n);
    }
    parser::BuildResult<ast::PresetBlock> parse_preset(const parser::ParseNode& n) const override {
        return spanned<ast::PresetBlock>(n);
    }
    parser::BuildResult<ast::TrackBlock> parse_track(const parser::ParseNode& n) const override {
        return spanned<ast::TrackBlock>(n);
    }
    parser::BuildResult<ast::CaptionBlock> parse_caption(const parser::ParseNode& n) const override {
        return spanned<ast::CaptionBlock>(n);
    }
    parser::BuildResult<ast::SequenceBlock> parse_sequence(const parser::ParseNode& n) const override {
        return spanned<ast::SequenceBlock>(n);
    }
    parser::BuildResult<ast::MulticamBlock> parse_multicam(const parser::ParseNode& n) const override {
        return spanned<ast::MulticamBlock>(n);
    }

private:
    template <class Block>
    static parser::BuildResult<Block> spanned(const parser::ParseNode& node) {
        Block block;
        block.span = ast::Span{node.start(), node.end()};
        return block;
    }
};

void run_parse(benchmark::State& state, const std::string& text) {
    const SpanOnlyBuilders builders;
    for (auto _ : state) {
        tavik::bench::release_free_memory(state);
        auto file = parser::parse(text, builders);
        if (!file) state.SkipWithError("document did not parse");
        benchmark::DoNotOptimize(file);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

const std::string& doc_10k() {
    static const std::string text = clip_document(10'000);
    return text;
}
const std::string& doc_100k() {
    static const std::string text = clip_document(100'000);
    return text;
}

void grammar_10k(benchmark::State& state) { run_file(state, doc_10k()); }
void grammar_100k(benchmark::State& state) { run_file(state, doc_100k()); }
void parse_10k(benchmark::State& state) { run_parse(state, doc_10k()); }
void parse_100k(benchmark::State& state) { run_parse(state, doc_100k()); }

void json_parse_same_size(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        tavik::bench::release_free_memory(state);
        auto tree = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(tree);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
const std::string& json_10k_text() {
    static const std::string text = json_of_size(doc_10k().size());
    return text;
}
const std::string& json_100k_text() {
    static const std::string text = json_of_size(doc_100k().size());
    return text;
}
void json_10k(benchmark::State& state) { json_parse_same_size(state, json_10k_text()); }
void json_100k(benchmark::State& state) { json_parse_same_size(state, json_100k_text()); }

const std::string& late_failing_8mb() {
    static const std::string text = late_failing_document(8u << 20);
    return text;
}
const std::string& plain_8mb() {
    static const std::string text = plain_document(8u << 20);
    return text;
}

void grammar_late_failing(benchmark::State& state) { run_file(state, late_failing_8mb()); }
void grammar_plain(benchmark::State& state) { run_file(state, plain_8mb()); }
void parse_late_failing(benchmark::State& state) { run_parse(state, late_failing_8mb()); }
void parse_plain(benchmark::State& state) { run_parse(state, plain_8mb()); }

BENCHMARK(grammar_10k)->Unit(benchmark::kMillisecond);
BENCHMARK(json_10k)->Unit(benchmark::kMillisecond);
BENCHMARK(grammar_100k)->Unit(benchmark::kMillisecond);
BENCHMARK(json_100k)->Unit(benchmark::kMillisecond);
BENCHMARK(grammar_late_failing)->Unit(benchmark::kMillisecond);
BENCHMARK(grammar_plain)->Unit(benchmark::kMillisecond);
BENCHMARK(parse_10k)->Unit(benchmark::kMillisecond);
BENCHMARK(parse_100k)->Unit(benchmark::kMillisecond);
BENCHMARK(parse_late_failing)->Unit(benchmark::kMillisecond);
BENCHMARK(parse_plain)->Unit(benchmark::kMillisecond);

// What each timed path must give before its time means anything: the
// grammar one clip block per generated clip, the parse entry the two blocks
// with every clip's comment filed, the reference one record per JSON record.
std::size_t count_rule(const parser::ParseNode& node, Rule rule) {
    std::size_t count = node.rule() == rule ? 1 : 0;
    for (const parser::ParseNode child : node.children()) count += count_rule(child, rule);
    return count;
}

bool grammar_gives(const std::string& text, std::size_t clips) {
    const auto tree = parser::run_grammar(Rule::file, text);
    if (!tree || tree->matched_end() != text.size()) return false;
    std::size_t found = 0;
    for (const parser::ParseNode root : tree->roots()) found += count_rule(root, Rule::clip_block);
    return found == clips;
}

bool parse_gives(const std::string& text, std::size_t clips) {
    const auto file = parser::parse(text, SpanOnlyBuilders());
    if (!file || !file->project || file->sequences.size() != 1) return false;
    std::size_t comments = file->leading_comments.size() + file->trailing_comments.size();
    for (const ast::SequenceBlock& sequence : file->sequences) {
        comments += sequence.leading_comments.size() + sequence.trailing_comments.size();
    }
    return comments == clips;
}

std::size_t json_records(const std::string& text) {
    std::size_t records = 0;
    for (std::size_t at = text.find("\"asset\""); at != std::string::npos; at = text.find("\"asset\"", at + 1)) ++records;
    return records;
}

bool json_gives(const std::string& text) {
    const nlohmann::json tree = nlohmann::json::parse(text);
    return tree.is_array() && tree.size() == json_records(text) && tree.back().contains("blur");
}

void print_peak_memory() {
    using tavik::bench::peak_kib_of;
    using tavik::bench::print_peak_ratio;
    const auto grammar = [](const std::string& text) {
        return peak_kib_of([&] { return parser::run_grammar(Rule::file, text); });
    };
    const auto entry = [](const std::string& text) {
        return peak_kib_of([&] { return parser::parse(text, SpanOnlyBuilders()); });
    };
    const auto json = [](const std::string& text) {
        return peak_kib_of([&] { return nlohmann::json::parse(text); });
    };
    print_peak_ratio("grammar run 100k / 10k clips", grammar(doc_10k()), grammar(doc_100k()));
    print_peak_ratio("parse 100k / 10k clips", entry(doc_10k()), entry(doc_100k()));
    print_peak_ratio("nlohmann::json::parse 100k / 10k clips", json(json_10k_text()), json(json_100k_text()));
}

}  // namespace

int main(int argc, char** argv) {
    // glibc raises its mmap threshold after the first large block is freed,
    // so whichever benchmark runs first pays page faults that later ones
    // below 32 MB no longer do, while the 100k documents always do. Pinning
    // the threshold at its initial value makes every run pay alike and the
    // ratios independent of the order.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    // Every input is made, checked, and each path run once, before anything
    // is timed, so no side times a failure and the first benchmark does not
    // run on a colder process.
    const bool sound = grammar_gives(doc_10k(), 10'000) && grammar_gives(doc_100k(), 100'000) &&
                       parse_gives(doc_10k(), 10'000) && parse_gives(doc_100k(), 100'000) &&
                       json_gives(json_10k_text()) && json_gives(json_100k_text());
    if (!sound) {
        std::fprintf(stderr, "a generated document did not give what it was made of\n");
        return 1;
    }
    for (const std::string* text : {&late_failing_8mb(), &plain_8mb()}) {
        if (!parser::run_grammar(Rule::file, *text) || !parser::parse(*text, SpanOnlyBuilders())) {
            std::fprintf(stderr, "the late-failing or plain document did not parse\n");
            return 1;
        }
    }
    return tavik::bench::run_with_interleaved_ratios(
        argc, argv,
        {{"grammar_10k", "json_10k", "grammar run / nlohmann::json::parse, 10k clips"},
         {"grammar_100k", "json_100k", "grammar run / nlohmann::json::parse, 100k clips"},
         {"grammar_100k", "grammar_10k", "grammar run 100k / 10k clips (linear: 10)", 11.0},
         {"json_100k", "json_10k", "nlohmann::json::parse 100k / 10k clips, the reference (linear: 10)"},
         {"grammar_late_failing", "grammar_plain", "late-failing / plain document of the same size"},
         {"parse_10k", "json_10k", "parse / nlohmann::json::parse, 10k clips"},
         {"parse_100k", "json_100k", "parse / nlohmann::json::parse, 100k clips"},
         {"parse_100k", "parse_10k", "parse 100k / 10k clips (linear: 10)", 11.0},
         {"parse_late_failing", "parse_plain", "parse, late-failing / plain document of the same size"},
         {"parse_10k", "grammar_10k", "parse / grammar run alone, 10k clips"}},
        9, print_peak_memory);
}
