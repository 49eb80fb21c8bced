// `search_footage` over 10,000 media items against a plain lower-case
// substring scan of the same texts (each item's name, clip name,
// description and tags, and its transcript): the tool's ranking, paging
// and row building must stay within 2x of the bare scan. Both must find the
// same number of matching items.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/footage_search.hpp"
#include "interleaved_ratios.hpp"
#include "types/project.hpp"
#include "utils/text.hpp"
#include "utils/uuid.hpp"

namespace {

namespace footage = tavik::commands::agent_tools::footage_search;

constexpr int kItems = 10000;

const std::vector<std::string> kWords = {"harbour", "sunset", "interview", "crowd", "market", "drone",
                                         "street",  "night",  "kitchen",   "rain",  "forest", "office"};

tavik::types::ProjectState bench_project() {
    tavik::types::ProjectState project;
    project.media_items.reserve(kItems);
    for (int i = 0; i < kItems; ++i) {
        tavik::types::MediaItem item;
        item.id = tavik::utils::Uuid::v4();
        const std::string& a = kWords[static_cast<std::size_t>(i) % kWords.size()];
        const std::string& b = kWords[static_cast<std::size_t>(i * 7 + 3) % kWords.size()];
        item.file_name = "A" + std::to_string(i) + "_" + a + ".mov";
        item.file_path = "/bench/footage/" + item.file_name;
        item.clip_name = "Shot " + std::to_string(i);
        item.description = "Wide view of the " + a + " with a " + b + " in the background, handheld, natural light";
        item.tags = {a, b, "day" + std::to_string(i % 5)};
        item.transcript = "So we came down to the " + b + " early and waited for the light to change over the " + a +
                          " while everybody set up.";
        item.media_info.duration = 10.0 + i % 30;
        project.media_items.push_back(std::move(item));
    }
    return project;
}

const tavik::types::ProjectState& project() {
    static const tavik::types::ProjectState built = bench_project();
    return built;
}

const footage::SearchFootageArgs& args() {
    static const footage::SearchFootageArgs made = [] {
        footage::SearchFootageArgs a;
        a.query = "Harbour at sunset";
        a.limit = 30;
        return a;
    }();
    return made;
}

// The bare scan: every item's two texts lowered and searched for each token.
std::size_t scan_matches(const tavik::types::ProjectState& p, const std::vector<std::string>& tokens) {
    std::size_t matched = 0;
    for (const auto& item : p.media_items) {
        const std::string visual = tavik::utils::ascii_lower(item.file_name + " " + item.clip_name.value_or("") + " " +
                                                             item.description.value_or("") + " " +
                                                             tavik::utils::join(item.tags, " "));
        const std::string transcript = tavik::utils::ascii_lower(item.transcript.value_or(""));
        bool any = false;
        for (const std::string& token : tokens) {
            any = visual.find(token) != std::string::npos || transcript.find(token) != std::string::npos || any;
        }
        matched += any ? 1 : 0;
    }
    return matched;
}

std::size_t searched_total() {
    auto answer = footage::search_in(project(), args());
    if (!answer) return 0;
    return nlohmann::json::parse(*answer)["total_matches"].get<std::size_t>();
}

void search_footage(benchmark::State& state) {
    const std::size_t expected = scan_matches(project(), footage::query_tokens(*args().query));
    if (expected == 0 || searched_total() != expected) {
        state.SkipWithError("search_footage and the bare scan disagree on the matches");
        return;
    }
    for (auto _ : state) {
        auto answer = footage::search_in(project(), args());
        if (!answer) {
            state.SkipWithError(answer.error().to_string().c_str());
            return;
        }
        benchmark::DoNotOptimize(answer->data());
    }
}

void lower_case_scan(benchmark::State& state) {
    const std::vector<std::string> tokens = footage::query_tokens(*args().query);
    for (auto _ : state) {
        const std::size_t matched = scan_matches(project(), tokens);
        if (matched == 0) {
            state.SkipWithError("the scan found nothing");
            return;
        }
        benchmark::DoNotOptimize(matched);
    }
}

}  // namespace

BENCHMARK(search_footage)->Unit(benchmark::kMillisecond);
BENCHMARK(lower_case_scan)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return tavik::bench::run_with_interleaved_ratios(
        argc, argv, {{"search_footage", "lower_case_scan", "search_footage / lower-case substring scan", 2.0}});
}
