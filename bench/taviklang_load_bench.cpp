// Loading a document split over 256 files (a root, a media index, 253
// sequence files and one look every sequence file includes, read once)
// against two references in the same run: reading and parsing the same 256
// files one by one without following includes, and parsing the merged
// document as one text. The first ratio is the cost of following the
// includes; the second that of splitting at all. Runs alternate (A B A B)
// and ratios are taken between medians.

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "interleaved_ratios.hpp"
#include "taviklang/loader/loader.hpp"
#include "taviklang/parser/parse.hpp"
#include "taviklang/printer/printer.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kSequences = 253;
constexpr int kClipsPerTrack = 20;

std::string sequence_text(int index) {
    std::string text = "include \"../shared/look.tavik\"\n\nsequence \"Scene " + std::to_string(index) + "\" {\n";
    text += "    width: 1920\n    height: 1080\n    fps: 25\n";
    for (const char* track : {"V1", "A1"}) {
        text += "    track " + std::string(track) + " {\n";
        for (int clip = 0; clip < kClipsPerTrack; ++clip) {
            text += "        clip @media_" + std::to_string((index * kClipsPerTrack + clip) % 500) + " {\n";
            text += "            timeline_in: " + std::to_string(clip * 5) + "s\n";
            text += "            in: 0s\n            out: 125f@25\n";
            text += "            color {\n                brightness: 0.1\n                contrast: 1.05\n            }\n";
            text += "            blur {\n                radius: 2\n            }\n";
            text += "            transition {\n                type: dissolve\n                duration: 0.5s\n            }\n";
            text += "        }\n";
        }
        text += "    }\n";
    }
    return text + "}\n";
}

// The split document, written once into a private folder.
class SplitDocument {
public:
    SplitDocument() {
        std::string pattern = (fs::temp_directory_path() / "tavik-load-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        folder_ = pattern;
        std::string root = "include \"media/index.tavik\"\n";
        for (int i = 0; i < kSequences; ++i) root += "include \"sequences/seq-" + std::to_string(i) + ".tavik\"\n";
        root += "\nproject {\n    width: 1920\n    height: 1080\n    fps: 25\n}\n";
        write("project.tavik", root);
        std::string index;
        for (int i = 0; i < 500; ++i) {
            index += "asset media_" + std::to_string(i) + " {\n    type: video\n    file: \"media/clip_" +
                     std::to_string(i) + ".mov\"\n    duration: 30s\n}\n\n";
        }
        write("media/index.tavik", index);
        write("shared/look.tavik", "preset look {\n    blend: screen\n    opacity {\n        value: 0.9\n    }\n}\n");
        for (int i = 0; i < kSequences; ++i) write("sequences/seq-" + std::to_string(i) + ".tavik", sequence_text(i));
    }
    ~SplitDocument() { fs::remove_all(folder_); }
    SplitDocument(const SplitDocument&) = delete;
    SplitDocument& operator=(const SplitDocument&) = delete;

    fs::path root() const { return folder_ / "project.tavik"; }
    const std::vector<fs::path>& files() const { return files_; }

private:
    void write(const std::string& relative, const std::string& text) {
        const fs::path path = folder_ / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        files_.push_back(path);
    }

    fs::path folder_;
    std::vector<fs::path> files_;
};

const SplitDocument& document() {
    static const SplitDocument d;
    return d;
}

const std::string& merged_text() {
    static const std::string text = [] {
        auto file = taviklang::loader::load_file(document().root(), {});
        if (!file) std::abort();
        return taviklang::printer::print(*file);
    }();
    return text;
}

void load_split(benchmark::State& state) {
    for (auto _ : state) {
        auto file = taviklang::loader::load_file(document().root(), {});
        if (!file) state.SkipWithError("the split document did not load");
        benchmark::DoNotOptimize(file);
    }
}

void read_and_parse_each(benchmark::State& state) {
    for (auto _ : state) {
        for (const fs::path& path : document().files()) {
            std::ifstream in(path, std::ios::binary);
            const std::string text(std::istreambuf_iterator<char>(in), {});
            auto file = taviklang::parser::parse(text);
            if (!file) state.SkipWithError("a file did not parse");
            benchmark::DoNotOptimize(file);
        }
    }
}

void parse_merged(benchmark::State& state) {
    for (auto _ : state) {
        auto file = taviklang::parser::parse(merged_text());
        if (!file) state.SkipWithError("the merged document did not parse");
        benchmark::DoNotOptimize(file);
    }
}

BENCHMARK(load_split)->Unit(benchmark::kMillisecond);
BENCHMARK(read_and_parse_each)->Unit(benchmark::kMillisecond);
BENCHMARK(parse_merged)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The split load and the merged text must give the same blocks, and
    // every file must parse on its own, before any of them is timed.
    auto loaded = taviklang::loader::load_file(document().root(), {});
    auto merged = taviklang::parser::parse(merged_text());
    const bool same_blocks = loaded && merged && loaded->sequences.size() == kSequences &&
                             loaded->assets.size() == 500 && merged->sequences.size() == loaded->sequences.size() &&
                             merged->assets.size() == loaded->assets.size() &&
                             merged->presets.size() == loaded->presets.size();
    bool each_parses = true;
    for (const fs::path& path : document().files()) {
        std::ifstream in(path, std::ios::binary);
        each_parses = each_parses && taviklang::parser::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    }
    if (!same_blocks || !each_parses) {
        std::fprintf(stderr, "the split document, its files or its merged text did not read as made\n");
        return 1;
    }
    return tavik::bench::run_with_interleaved_ratios(
        argc, argv,
        {{"load_split", "read_and_parse_each", "load 256 files / read and parse each file alone"},
         {"load_split", "parse_merged", "load 256 files / parse the merged document as one text"}});
}
