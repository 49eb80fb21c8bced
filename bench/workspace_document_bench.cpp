// Reading, validating and hashing an AI studio workspace document (one page
// holding a node graph) against nlohmann's parse and compact dump of the same
// text, at 2,000 and 20,000 nodes. The graph mixes prompts, stickies, media
// inputs and generators with attempts, joined by one edge per node.
//
// The dump of the reference is the same bytes as the canonical hashing text
// here (sorted keys, integers and short fractions only), so each run checks
// that the document validated and that its digest is BLAKE3 of that dump.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "interleaved_ratios.hpp"
#include "persistence/workspace/project_workspaces_document.hpp"
#include "utils/hash.hpp"
#include "utils/json/value.hpp"

namespace {

namespace doc = tavik::commands::project_workspaces_document;
using nlohmann::json;

json graph_node(int i) {
    const std::string id = "node-" + std::to_string(i);
    json node{{"id", id}, {"title", "Node " + std::to_string(i)}, {"x", i * 12}, {"y", (i % 97) * 30.5},
              {"w", 240},  {"h", 160}};
    switch (i % 4) {
        case 0:
            node["kind"] = "text-prompt";
            node["data"] = {{"text", "a long shot of the harbour at dawn, soft light, take " + std::to_string(i)}};
            break;
        case 1:
            node["kind"] = "sticky";
            node["data"] = {{"text", "remember the blue boat"}, {"color", "#ffd54f"}};
            break;
        case 2:
            node["kind"] = "media-source";
            node["data"] = {{"id", "media-" + std::to_string(i)},
                            {"source", {{"mediaItemId", "item-" + std::to_string(i)},
                                        {"fileName", "clip_" + std::to_string(i) + ".mov"},
                                        {"filePath", "/home/editor/footage/clip_" + std::to_string(i) + ".mov"},
                                        {"thumbnailPath", nullptr}}}};
            break;
        default: {
            node["kind"] = "image-generator";
            json outputs = json::array();
            for (int o = 0; o < 2; ++o) {
                outputs.push_back({{"id", id + "-out-" + std::to_string(o)},
                                   {"kind", "image"},
                                   {"taskId", "task-" + std::to_string(i * 2 + o)},
                                   {"url", nullptr},
                                   {"status", "completed"},
                                   {"error", nullptr},
                                   {"createdAt", 1700000000000LL + i}});
            }
            node["data"] = {{"prompt", "the same harbour, painted"},
                            {"referenceIds", {"node-" + std::to_string(i - 1)}},
                            {"results", json::array()},
                            {"attempts", {{{"id", id + "-attempt"},
                                           {"createdAt", 1700000000000LL + i},
                                           {"request", {{"prompt", "the same harbour, painted"}, {"seed", i}}},
                                           {"outputs", std::move(outputs)}}}},
                            {"activeAttemptId", id + "-attempt"},
                            {"activeOutputId", id + "-out-0"}};
        }
    }
    return node;
}

std::string workspace_text(int nodes) {
    json node_list = json::array();
    json edges = json::array();
    for (int i = 0; i < nodes; ++i) {
        node_list.push_back(graph_node(i));
        if (i > 0) {
            edges.push_back({{"id", "edge-" + std::to_string(i)},
                             {"kind", i % 2 == 0 ? "prompt" : "reference"},
                             {"fromNodeId", "node-" + std::to_string(i - 1)},
                             {"fromPortId", "out"},
                             {"toNodeId", "node-" + std::to_string(i)},
                             {"toPortId", "in"}});
        }
    }
    json page{{"pageId", "page-1"},
              {"workspaceId", "bench-workspace"},
              {"title", "Harbour"},
              {"orderKey", "a0"},
              {"graph", {{"nodes", std::move(node_list)}, {"edges", std::move(edges)}}},
              {"view", {{"x", 0}, {"y", 0}, {"zoom", 0.75}}}};
    json document{{"version", 4},
                  {"workspaceId", "bench-workspace"},
                  {"title", "Harbour board"},
                  {"ownerUserId", "user-1"},
                  {"linkedShotIds", json::array()},
                  {"participantUserIds", {"user-1"}},
                  {"scope", {{"kind", "private"}}},
                  {"activePageId", "page-1"},
                  {"pages", {std::move(page)}}};
    return document.dump(2);  // as the page sends it: indented
}

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "workspace document bench: %s\n", why.c_str());
    std::abort();
}

const std::string& text_of(int nodes) {
    static std::map<int, std::string> texts;
    auto [it, added] = texts.try_emplace(nodes);
    if (added) {
        it->second = workspace_text(nodes);
        // The measured path and the reference agree before anything is timed.
        const auto parsed = tavik::json::parse_value(it->second);
        if (!parsed) fail(parsed.error().to_string());
        if (auto ok = doc::validate_local_document_with_kind_policy(*parsed, "bench-workspace", false); !ok) {
            fail(ok.error());
        }
        const std::string reference = json::parse(it->second).dump();
        if (doc::document_hash(*parsed).value_or("") != tavik::utils::blake3_hex(reference)) {
            fail("the digest is not BLAKE3 of the sorted compact text");
        }
    }
    return it->second;
}

void read_validate_hash(benchmark::State& state, int nodes) {
    const std::string& text = text_of(nodes);
    for (auto _ : state) {
        auto parsed = tavik::json::parse_value(text);
        if (!parsed) {
            state.SkipWithError("parse failed");
            break;
        }
        if (!doc::validate_local_document_with_kind_policy(*parsed, "bench-workspace", false)) {
            state.SkipWithError("validation failed");
            break;
        }
        auto hash = doc::document_hash(*parsed);
        if (!hash) {
            state.SkipWithError("hash failed");
            break;
        }
        benchmark::DoNotOptimize(hash);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void nlohmann_parse_dump(benchmark::State& state, int nodes) {
    const std::string& text = text_of(nodes);
    for (auto _ : state) {
        json parsed = json::parse(text);
        std::string dumped = parsed.dump();
        benchmark::DoNotOptimize(dumped);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_workspace_2000(benchmark::State& state) { read_validate_hash(state, 2000); }
void BM_nlohmann_2000(benchmark::State& state) { nlohmann_parse_dump(state, 2000); }
void BM_workspace_20000(benchmark::State& state) { read_validate_hash(state, 20000); }
void BM_nlohmann_20000(benchmark::State& state) { nlohmann_parse_dump(state, 20000); }
BENCHMARK(BM_workspace_2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_nlohmann_2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_workspace_20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_nlohmann_20000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_interleaved_ratios(
        argc, argv,
        {{"BM_workspace_20000", "BM_nlohmann_20000",
          "20,000-node workspace: read + validate + hash / nlohmann parse + dump", 1.5},
         {"BM_workspace_2000", "BM_nlohmann_2000",
          "2,000-node workspace: read + validate + hash / nlohmann parse + dump"}});
}
