// The provider's response stream reader over a recorded 4 MiB event stream
// fed in 16 KiB chunks, against nlohmann parsing the same events' data one
// by one: the line layer, the checks and the item bookkeeping should cost
// little beside the JSON parsing both sides do.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "interleaved_ratios.hpp"
#include "subscription_runtime/response_stream.hpp"

namespace {

using Json = nlohmann::json;
using tavik::subscription_runtime::ResponseStream;
using tavik::subscription_runtime::TextDelta;

constexpr std::size_t kChunk = 16 * 1024;
constexpr std::size_t kItems = 100;

struct Recording {
    std::string body;
    std::vector<std::string> data;  // each event's data, for the reference
    std::size_t deltas = 0;
};

const Recording& recording() {
    static const Recording r = [] {
        Recording out;
        auto add = [&out](const Json& event) {
            out.data.push_back(event.dump());
            out.body += "data: " + out.data.back() + "\n\n";
        };
        add({{"type", "response.created"}, {"response", {{"id", "resp_bench"}}}});
        const std::string words = "The cut lands on the downbeat, and the next shot opens wide. ";
        std::size_t item = 0;
        while (out.body.size() < 4 * 1024 * 1024) {
            add({{"type", "response.output_text.delta"}, {"item_id", "msg_1"}, {"delta", words}});
            ++out.deltas;
            if (out.deltas % 400 == 0 && item < kItems) {
                add({{"type", "response.output_item.done"},
                     {"output_index", item++},
                     {"item", {{"type", "message"}, {"status", "completed"}, {"text", std::string(2000, 'x')}}}});
            }
        }
        while (item < kItems) {
            add({{"type", "response.output_item.done"},
                 {"output_index", item++},
                 {"item", {{"type", "message"}, {"status", "completed"}}}});
        }
        add({{"type", "response.completed"},
             {"response", {{"id", "resp_bench"}, {"status", "completed"}, {"output", Json::array()}}}});
        return out;
    }();
    return r;
}

void BM_ResponseStream(benchmark::State& state) {
    const Recording& r = recording();
    for (auto _ : state) {
        ResponseStream stream;
        std::size_t deltas = 0;
        bool ok = true;
        for (std::size_t at = 0; at < r.body.size() && ok; at += kChunk) {
            auto events = stream.feed(std::string_view(r.body).substr(at, kChunk));
            ok = events.has_value();
            if (ok) deltas += events->size();
        }
        auto done = std::move(stream).finish();
        if (!ok || !done || done->output.size() != kItems || deltas != r.deltas) {
            state.SkipWithError("the stream was not read whole");
            break;
        }
        benchmark::DoNotOptimize(done);
    }
}
BENCHMARK(BM_ResponseStream)->Unit(benchmark::kMillisecond);

// The reference: every event's data parsed on its own, nothing else.
void BM_ParseEventData(benchmark::State& state) {
    const Recording& r = recording();
    for (auto _ : state) {
        std::size_t deltas = 0;
        std::size_t items = 0;
        for (const std::string& data : r.data) {
            Json document = Json::parse(data, nullptr, false);
            const std::string type = document.value("type", "");
            deltas += type == "response.output_text.delta" ? 1 : 0;
            items += type == "response.output_item.done" ? 1 : 0;
            benchmark::DoNotOptimize(document);
        }
        if (deltas != r.deltas || items != kItems) {
            state.SkipWithError("the reference did not read every event");
            break;
        }
    }
}
BENCHMARK(BM_ParseEventData)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_interleaved_ratios(
        argc, argv, {{"BM_ResponseStream", "BM_ParseEventData", "response stream / parsing the events' data", 1.5}});
}
