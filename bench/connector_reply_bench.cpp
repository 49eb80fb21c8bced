// Finding the reply in an MCP event-stream body of 8 MiB (1,000 events:
// progress notifications, the reply last) against nlohmann parsing the
// same 1,000 event texts one by one: splitting the stream into events and
// parsing them should cost at most half again the parsing alone.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "interleaved_ratios.hpp"
#include "mcp_connector/client_reply.hpp"

namespace {

constexpr std::size_t kEvents = 1000;
constexpr std::uint64_t kRequestId = 7;

// Each event's JSON text, about 8 KiB each.
const std::vector<std::string>& event_texts() {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> out;
        const std::string filler(8 * 1024 - 120, 'p');
        for (std::size_t i = 0; i + 1 < kEvents; ++i) {
            out.push_back(R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progress":)" +
                          std::to_string(i) + R"(,"message":")" + filler + R"("}})");
        }
        out.push_back(R"({"id":7,"jsonrpc":"2.0","result":{"content":[{"type":"text","text":")" + filler +
                      R"("}],"isError":false}})");
        return out;
    }();
    return texts;
}

const std::string& stream() {
    static const std::string body = [] {
        std::string out;
        for (const auto& text : event_texts()) out += "event: message\ndata: " + text + "\n\n";
        return out;
    }();
    return body;
}

void BM_ParseReply(benchmark::State& state) {
    for (auto _ : state) {
        auto reply = tavik::mcp_connector::parse_reply("text/event-stream", stream(), kRequestId);
        if (!reply) {
            state.SkipWithError(reply.error().message.c_str());
            return;
        }
        benchmark::DoNotOptimize(reply->size());
    }
}
BENCHMARK(BM_ParseReply);

void BM_ParseEventTextsAlone(benchmark::State& state) {
    for (auto _ : state) {
        nlohmann::json last;
        for (const auto& text : event_texts()) last = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(last.size());
    }
}
BENCHMARK(BM_ParseEventTextsAlone);

}  // namespace

int main(int argc, char** argv) {
    // Both sides must find the same reply before any time is compared.
    const auto reply = tavik::mcp_connector::parse_reply("text/event-stream", stream(), kRequestId);
    if (!reply || *reply != nlohmann::json::parse(event_texts().back())) {
        std::fprintf(stderr, "parse_reply did not find the reply the parser reads\n");
        return 1;
    }
    return tavik::bench::run_with_interleaved_ratios(
        argc, argv,
        {{"BM_ParseReply", "BM_ParseEventTextsAlone", "event-stream reply / parsing its event texts", 1.5}});
}
