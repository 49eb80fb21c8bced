// A chat media upload (multipart, through its watchdog) and a cached result
// download against `curl` doing the same with the same loopback server,
// which streams bodies out of and into nothing. Prints the timings, the
// ratios (ours / curl: 1/0.9 is the most the client may cost; the download
// also against curl followed by a sync of its file, since a cache entry is
// synced before it is published) and the process's peak resident memory
// after each, which must stay flat: neither path holds a body whole.
//
// The body is 256 MiB; TAVIK_BENCH_TRANSFER_MIB sets another size. Files
// live in a scratch folder under $TMPDIR, removed at the end.

#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include "loopback_transfer.hpp"
#include "ratio_report.hpp"

#include "runtime/runtime.hpp"
#include "server/agent_history.hpp"
#include "server/client.hpp"
#include "server/download_cache.hpp"

namespace {

namespace fs = std::filesystem;

std::uint64_t body_bytes() { return tavik_bench::transfer_bytes_or(std::uint64_t{256} << 20); }

fs::path scratch() {
    static const fs::path folder = [] {
        fs::path made = tavik_bench::make_scratch_folder("tavik-chat-media-bench-");
        fs::create_directories(made / "cache");
        // The result cache lives in the user's cache folder: this one.
        ::setenv("XDG_CACHE_HOME", (made / "cache").c_str(), 1);
        return made;
    }();
    return folder;
}

// The file both uploads send, made once.
const fs::path& upload_file() {
    static const fs::path file = [] {
        const fs::path path = scratch() / "upload.mp4";
        tavik_bench::write_letters_file(path, body_bytes());
        return path;
    }();
    return file;
}

class TransferServer : public tavik_bench::BlockServer {
public:
    TransferServer() {
        routes().Post("/v0/agent/history/s/media",
                      [](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
                          reader([](const httplib::MultipartFormData&) { return true; },
                                 [](const char*, std::size_t) { return true; });
                          res.status = 201;
                          res.set_content(R"({"ok":true})", "application/json");
                      });
        routes().Get("/result.mp4", [this](const httplib::Request&, httplib::Response& res) {
            serve_block(res, body_bytes(), "video/mp4");
        });
        start();
    }
};

TransferServer& server() {
    static TransferServer instance;
    return instance;
}

tavik::server::TavikServerClient& client() {
    static tavik::server::TavikServerClient instance = [] {
        auto created = tavik::server::TavikServerClient::create(tavik::server::ServerConfig{server().base(), ""});
        if (!created) std::abort();
        created->set_access_token("bench-token");
        return std::move(*created);
    }();
    return instance;
}

void report_peak(benchmark::State& state) {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body_bytes()));
}

void BM_ChatMediaUpload(benchmark::State& state) {
    const fs::path& file = upload_file();
    for (auto _ : state) {
        auto answer = tavik::runtime::block_on(
            tavik::server::upload_chat_media(client(), {"s", "call", "prompt", file, std::nullopt}));
        if (!answer) {
            state.SkipWithError(answer.error().to_string().c_str());
            break;
        }
    }
    report_peak(state);
}

void BM_CurlUpload(benchmark::State& state) {
    const std::string command = "curl -sS -o /dev/null -F 'file=@" + upload_file().string() +
                                ";type=video/mp4' -F tool_call_id=call -F prompt=prompt '" + server().base() +
                                "/v0/agent/history/s/media'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("curl failed");
            break;
        }
    }
    report_peak(state);
}

void BM_ResultDownload(benchmark::State& state) {
    int round = 0;
    for (auto _ : state) {
        // A new query each round is a new cache entry, so each is fetched.
        const std::string url = server().base() + "/result.mp4?round=" + std::to_string(round++);
        auto path = tavik::runtime::block_on(tavik::server::download_to_temp(client(), url));
        if (!path) {
            state.SkipWithError(path.error().to_string().c_str());
            break;
        }
        fs::remove(*path);
    }
    report_peak(state);
}

void BM_CurlDownload(benchmark::State& state) {
    const fs::path destination = scratch() / "curl.mp4";
    const std::string command = "curl -sS -o '" + destination.string() + "' '" + server().base() + "/result.mp4'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("curl failed");
            break;
        }
        fs::remove(destination);
    }
    report_peak(state);
}

// The same download made as durable as the cache makes its entries: curl,
// then the file synced before it counts as stored.
void BM_CurlDownloadSynced(benchmark::State& state) {
    const fs::path destination = scratch() / "curl.mp4";
    const std::string command = "curl -sS -o '" + destination.string() + "' '" + server().base() +
                                "/result.mp4' && sync '" + destination.string() + "'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("curl or sync failed");
            break;
        }
        fs::remove(destination);
    }
    report_peak(state);
}

BENCHMARK(BM_CurlUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ChatMediaUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CurlDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CurlDownloadSynced)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ResultDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    const int status = tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_ChatMediaUpload", "BM_CurlUpload", "chat media upload / curl -F", 1.0 / 0.9},
         {"BM_ResultDownload", "BM_CurlDownload", "cached result download / curl -o", 1.0 / 0.9},
         {"BM_ResultDownload", "BM_CurlDownloadSynced", "cached result download / curl -o, then sync", 1.0 / 0.9}});
    std::error_code ignored;
    fs::remove_all(scratch(), ignored);
    return status;
}
