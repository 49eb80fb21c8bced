// The hosted chat stream's read loop (`forward_sse`: UTF-8 decoding with the
// carried tail, event cutting, payload extraction, the completion judge and
// the tool-call byte test) over a 64 MiB event stream in 16 KiB chunks,
// emitting to a null sink, against a plain memchr splitter of the same
// bytes. Both count the events they found and the bytes of their payloads,
// which must match. The peak of
// live heap bytes during the run is reported for 8 MiB and 64 MiB streams:
// it must not grow with the stream.

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <benchmark/benchmark.h>

#include "runtime/runtime.hpp"
#include "server/agent_chat_stream.hpp"

namespace {

std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};

}  // namespace

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    const long long now = g_live.fetch_add(static_cast<long long>(malloc_usable_size(p))) +
                          static_cast<long long>(malloc_usable_size(p));
    long long peak = g_peak.load(std::memory_order_relaxed);
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
    return p;
}
void operator delete(void* p) noexcept {
    if (p == nullptr) return;
    g_live.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using tavik::server::agent::BodyFrame;
using tavik::server::agent::ChunkSource;

constexpr std::size_t kChunk = 16 * 1024;

// One block of events, repeated to make the stream; its event count is
// known, so the stream's is too.
struct Pattern {
    std::string block;
    std::size_t events = 0;
};

const Pattern& pattern() {
    static const Pattern made = [] {
        Pattern p;
        for (int i = 0; i < 64; ++i) {
            std::string text(40 + (i * 37) % 120, 'a' + i % 26);
            if (i % 9 == 0) text += " \xED\x95\x9C\xEA\xB8\x80 \xF0\x9F\x8E\xAC";  // multi-byte characters
            p.block += "data: {\"type\":\"text_delta\",\"text\":\"" + text + "\"}\n\n";
            ++p.events;
        }
        return p;
    }();
    return made;
}

// The stream as chunks cut from the repeated block (made on the fly, so
// the stream is never held whole).
class RepeatedStream {
public:
    explicit RepeatedStream(std::size_t total) : total_(total), doubled_(pattern().block + pattern().block) {}
    // False at the end.
    bool next(std::string& chunk) {
        if (sent_ >= total_) return false;
        const std::size_t size = std::min(kChunk, total_ - sent_);
        chunk.clear();
        const std::size_t block = pattern().block.size();
        while (chunk.size() < size) {
            const std::size_t at = (sent_ + chunk.size()) % block;
            const std::size_t take = std::min(size - chunk.size(), block - at);
            chunk.append(doubled_, at, take);
        }
        sent_ += size;
        return true;
    }

private:
    std::size_t total_;
    std::size_t sent_ = 0;
    std::string doubled_;
};

// Whole blocks only, so that the stream ends on an event boundary.
std::size_t stream_size(std::size_t approx) {
    const std::size_t block = pattern().block.size();
    return (approx / block) * block;
}
std::size_t stream_events(std::size_t size) { return size / pattern().block.size() * pattern().events; }

class MemorySource : public ChunkSource {
public:
    explicit MemorySource(std::size_t total) : stream_(total) {}
    tavik::runtime::Task<BodyFrame> next(std::chrono::milliseconds) override {
        BodyFrame frame;
        if (stream_.next(frame.bytes)) {
            frame.kind = BodyFrame::Kind::data;
        } else {
            frame.kind = BodyFrame::Kind::end;
        }
        co_return frame;
    }

private:
    RepeatedStream stream_;
};

// What a run found: its events and the bytes of their payloads.
struct Found {
    std::size_t events = 0;
    std::size_t payload_bytes = 0;
    bool operator==(const Found&) const = default;
};

Found run_forward_sse(std::size_t size) {
    Found found;
    tavik::server::agent::StreamHooks hooks;
    hooks.chunk = [&found](std::string_view payload) {
        benchmark::DoNotOptimize(payload.data());
        ++found.events;
        found.payload_bytes += payload.size();
    };
    hooks.done = [](bool, std::optional<std::string>) {};
    MemorySource source(size);
    auto result = tavik::runtime::block_on(tavik::server::agent::forward_sse(nullptr, source, std::move(hooks)));
    // The stream has no done event: the verdict is the "ended early" error.
    benchmark::DoNotOptimize(result);
    return found;
}

// Each event is one "data: " line and its empty line: the payload is what
// lies between.
constexpr std::size_t kEventFraming = 6 + 2;

Found run_memchr_split(std::size_t size) {
    RepeatedStream stream(size);
    std::string chunk;
    Found found;
    bool last_was_lf = false;
    std::size_t offset = 0;       // of the chunk in the stream
    std::size_t event_start = 0;  // in the stream
    const auto ended_at = [&](std::size_t end) {  // one past the event's second LF
        ++found.events;
        found.payload_bytes += end - event_start - kEventFraming;
        event_start = end;
    };
    while (stream.next(chunk)) {
        const char* const begin = chunk.data();
        const char* p = begin;
        const char* end = p + chunk.size();
        if (last_was_lf && p < end && *p == '\n') {
            ended_at(offset + 1);
            ++p;
        }
        last_was_lf = false;
        while (p < end) {
            const char* lf = static_cast<const char*>(std::memchr(p, '\n', end - p));
            if (lf == nullptr) break;
            if (lf + 1 == end) {
                last_was_lf = true;
                break;
            }
            if (lf[1] == '\n') {
                p = lf + 2;
                ended_at(offset + static_cast<std::size_t>(p - begin));
            } else {
                p = lf + 1;
            }
        }
        offset += chunk.size();
    }
    return found;
}

// What the stream holds by construction.
Found expected_found(std::size_t size) {
    Found found;
    found.events = stream_events(size);
    found.payload_bytes = size / pattern().block.size() * (pattern().block.size() - pattern().events * kEventFraming);
    return found;
}

void BM_forward_sse(benchmark::State& state) {
    const std::size_t size = stream_size(static_cast<std::size_t>(state.range(0)) << 20);
    const Found expected = expected_found(size);
    if (run_memchr_split(size) != expected) {
        state.SkipWithError("the memchr splitter miscounted");
        return;
    }
    long long peak_growth = 0;
    for (auto _ : state) {
        const long long before = g_live.load();
        g_peak.store(before);
        const Found found = run_forward_sse(size);
        peak_growth = std::max(peak_growth, g_peak.load() - before);
        if (found != expected) {
            state.SkipWithError("forward_sse and the memchr splitter found different events");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.counters["peak_heap_kib"] = static_cast<double>(peak_growth) / 1024.0;
}

void BM_memchr_split(benchmark::State& state) {
    const std::size_t size = stream_size(static_cast<std::size_t>(state.range(0)) << 20);
    const Found expected = expected_found(size);
    for (auto _ : state) {
        if (run_memchr_split(size) != expected) {
            state.SkipWithError("the memchr splitter miscounted");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

BENCHMARK(BM_memchr_split)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();
// The loop runs on the run time's threads: wall time is what counts.
BENCHMARK(BM_forward_sse)->Arg(64)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
