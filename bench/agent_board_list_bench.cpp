// `list_project_board` over a 2,000-card Personal Board against the
// straightforward way on the same server reply: nlohmann's parse and a slice
// of the first page. The tool reads the reply, checks the document, pages
// the passing cards, builds the page's summaries with the vocabulary and
// writes the reply; it may take at most 1.5x the reference.

#include <string>

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "commands/agent_tools/board.hpp"

namespace {

namespace board = tavik::commands::agent_tools::board;
using nlohmann::json;

const std::string& reply_text() {
    static const std::string text = [] {
        json shots = json::array();
        for (int i = 0; i < 2000; ++i) {
            const std::string n = std::to_string(i);
            shots.push_back(json{{"id", "card-" + n},
                                 {"code", "Shot " + n + " \u2013 the approach"},
                                 {"description", std::string(400, 'd') + " \u00e9 " + n},
                                 {"productionStatus", i % 3 == 0 ? "ready" : "in_progress"},
                                 {"status", i % 3 == 0 ? "wtg" : "ip"},
                                 {"priority", "normal"},
                                 {"sequence", nullptr},
                                 {"startDate", nullptr},
                                 {"due", {{"date", "2026-05-01"}, {"milestoneId", nullptr}, {"milestoneName", nullptr}}},
                                 {"reason", nullptr},
                                 {"notes", json::array({{{"id", "n" + n}, {"text", "A note"}}})},
                                 {"createdAt", "2026-01-02T03:04:05.678Z"},
                                 {"updatedAt", "2026-01-02T03:04:05.678Z"},
                                 {"trashedAt", i % 50 == 7 ? json("2026-01-03T00:00:00.000Z") : json(nullptr)}});
        }
        return json{{"project_id", "srv-p1"}, {"revision", 42}, {"document", {{"version", 2}, {"shots", shots}}}}
            .dump();
    }();
    return text;
}

// The ids of the first page the straightforward way: parse, skip trashed
// cards, take 50.
json reference_page() {
    const json reply = json::parse(reply_text());
    json page = json::array();
    for (const auto& card : reply.at("document").at("shots")) {
        if (!card.at("trashedAt").is_null()) continue;
        page.push_back(card);
        if (page.size() == 50) break;
    }
    return page;
}

void BM_ParseAndSlice(benchmark::State& state) {
    for (auto _ : state) {
        json page = reference_page();
        if (page.size() != 50) {
            state.SkipWithError("the reference page is short");
            return;
        }
        benchmark::DoNotOptimize(page);
    }
}

board::Checked<std::string> list_once() {
    auto loaded = board::parse_personal(json::parse(reply_text()));
    if (!loaded) return std::unexpected(loaded.error());
    const board::BoardSnapshot snapshot{std::move(*loaded)};
    auto listed = board::list_result("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa", snapshot, board::ListBoardArgs{});
    if (!listed) return std::unexpected(listed.error());
    return board::serialize(*listed);
}

void BM_ListBoardCards(benchmark::State& state) {
    // Checked once, outside the timing: the tool's page is the reference's.
    auto first = list_once();
    if (!first) {
        state.SkipWithError(first.error().c_str());
        return;
    }
    const json reply = json::parse(*first);
    const json reference = reference_page();
    if (reply.at("cards").size() != reference.size() || reply.at("total") != 1960) {
        state.SkipWithError("the tool's page differs from the reference");
        return;
    }
    for (std::size_t i = 0; i < reference.size(); ++i) {
        if (reply.at("cards").at(i).at("id") != reference.at(i).at("id")) {
            state.SkipWithError("the tool's page holds other cards than the reference");
            return;
        }
    }
    for (auto _ : state) {
        auto text = list_once();
        if (!text) {
            state.SkipWithError(text.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(text->data());
    }
}

BENCHMARK(BM_ParseAndSlice)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListBoardCards)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
