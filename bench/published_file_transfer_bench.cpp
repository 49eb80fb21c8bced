// A published file's content upload (PUT streamed in 1 MiB reads) and its
// download into a new, synced partial file, against `curl -T` and
// `curl -o` + sync on the same loopback server, which streams bodies out of
// and into nothing. Ratios: ours / curl, at most 1/0.9. Peak resident
// memory must stay flat: neither path holds the body.
//
// The body is 1 GiB; TAVIK_BENCH_TRANSFER_MIB sets another size.

#include <fcntl.h>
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
#include "server/client.hpp"
#include "server/project_published_files.hpp"
#include "server/project_published_files_account.hpp"

namespace {

namespace fs = std::filesystem;

std::uint64_t transfer_bytes() { return tavik_bench::transfer_bytes_or(std::uint64_t{1} << 30); }

fs::path transfer_scratch() {
    static const fs::path folder = tavik_bench::make_scratch_folder("tavik-published-transfer-bench-");
    return folder;
}

const fs::path& source_file() {
    static const fs::path file = [] {
        const fs::path path = transfer_scratch() / "source.mov";
        tavik_bench::write_letters_file(path, transfer_bytes());
        // Written back before any timing starts: otherwise the first
        // benchmark (ours) shares the disk with a gigabyte of writeback.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0) std::abort();
        ::close(fd);
        return path;
    }();
    return file;
}

class PublishedTransferServer : public tavik_bench::BlockServer {
public:
    PublishedTransferServer() {
        routes().Put("/v0/collab/projects/p/published-files/f/content",
                     [](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
                         reader([](const char*, std::size_t) { return true; });
                         res.set_content(R"({"status":"verified"})", "application/json");
                     });
        routes().Get("/published-content/f", [this](const httplib::Request&, httplib::Response& res) {
            serve_block(res, transfer_bytes(), "application/octet-stream");
        });
        start();
    }
};

PublishedTransferServer& transfer_server() {
    static PublishedTransferServer instance;
    return instance;
}

tavik::server::TavikServerClient& transfer_client() {
    static tavik::server::TavikServerClient instance = [] {
        auto created = tavik::server::TavikServerClient::create(tavik::server::ServerConfig{transfer_server().base(), ""});
        if (!created) std::abort();
        return std::move(*created);
    }();
    return instance;
}

void report_transfer(benchmark::State& state) {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * transfer_bytes()));
}

void BM_PublishedContentUpload(benchmark::State& state) {
    const fs::path& file = source_file();
    const tavik::server::AccountBearer account{"u", "bench-token", transfer_server().base(), 0};
    for (auto _ : state) {
        auto answer = tavik::runtime::block_on(tavik::server::published_files::upload_published_file_content(
            transfer_client(), account, "p", "f", file, "video/quicktime", transfer_bytes()));
        if (!answer || answer->find("verified") == std::string::npos) {
            state.SkipWithError(answer ? "unexpected answer" : answer.error().to_string().c_str());
            break;
        }
    }
    report_transfer(state);
}

void BM_CurlUploadT(benchmark::State& state) {
    const std::string command = "curl -sS -o /dev/null -H 'Content-Type: video/quicktime' -T '" +
                                source_file().string() + "' '" + transfer_server().base() +
                                "/v0/collab/projects/p/published-files/f/content'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("curl failed");
            break;
        }
    }
    report_transfer(state);
}

void BM_PublishedContentDownload(benchmark::State& state) {
    const fs::path part = transfer_scratch() / "download.part";
    for (auto _ : state) {
        auto fetched = tavik::runtime::block_on(tavik::server::published_files::download_published_file_to_part(
            transfer_client(), transfer_server().base() + "/published-content/f", part, transfer_bytes()));
        if (!fetched || fs::file_size(part) != transfer_bytes()) {
            state.SkipWithError(fetched ? "short file" : fetched.error().to_string().c_str());
            break;
        }
        fs::remove(part);
    }
    report_transfer(state);
}

void BM_CurlDownloadOSynced(benchmark::State& state) {
    const fs::path destination = transfer_scratch() / "curl.part";
    const std::string command = "curl -sS -o '" + destination.string() + "' '" + transfer_server().base() +
                                "/published-content/f' && sync '" + destination.string() + "'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("curl or sync failed");
            break;
        }
        fs::remove(destination);
    }
    report_transfer(state);
}

BENCHMARK(BM_PublishedContentUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CurlUploadT)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_PublishedContentDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CurlDownloadOSynced)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    int status = tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_PublishedContentUpload", "BM_CurlUploadT", "content upload / curl -T (1 GiB)", 1.0 / 0.9},
         {"BM_PublishedContentDownload", "BM_CurlDownloadOSynced", "download to part / curl -o + sync (1 GiB)",
          1.0 / 0.9}});
    std::error_code ignored;
    fs::remove_all(transfer_scratch(), ignored);
    return status;
}
