// A verified download (BLAKE3 while writing, partial file, sync, rename)
// against `curl -o` of the same URL, both from a loopback server that
// makes the body on the fly. Prints both timings and the ratio (verified /
// curl); hashing while writing must stay cheap. The verified download is
// given the BLAKE3 of curl's own copy of the body, so every timed download
// is checked to be byte for byte what curl received; the runs alternate and
// the ratio is of their medians.
//
// The body is 1 GiB; TAVIK_BENCH_DOWNLOAD_MIB sets another size. Both
// files land in a scratch folder under $TMPDIR and are removed after each
// iteration.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include "interleaved_ratios.hpp"

#include "server/http_client.hpp"
#include "server/transfer.hpp"
#include "utils/hash.hpp"

namespace {

namespace fs = std::filesystem;

std::uint64_t body_bytes() {
    if (const char* mib = std::getenv("TAVIK_BENCH_DOWNLOAD_MIB"); mib != nullptr && *mib != '\0') {
        return std::strtoull(mib, nullptr, 10) << 20;
    }
    return std::uint64_t{1} << 30;
}

// Serves GET /body: `body_bytes()` of a repeating pattern, with a length.
class BodyServer {
public:
    BodyServer() {
        for (std::size_t i = 0; i < block_.size(); ++i) block_[i] = static_cast<char>('a' + i % 26);
        server_.Get("/body", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(body_bytes(), "application/octet-stream",
                                     [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                         const std::size_t at = offset % block_.size();
                                         const std::size_t n = std::min(length, block_.size() - at);
                                         return sink.write(block_.data() + at, n);
                                     });
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~BodyServer() {
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/body"; }

private:
    std::array<char, 1 << 20> block_{};
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

BodyServer& server() {
    static BodyServer instance;
    return instance;
}

fs::path scratch() {
    static const fs::path folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        fs::path base = tmp != nullptr && *tmp != '\0' ? fs::path(tmp) : fs::temp_directory_path();
        fs::path made = base / ("tavik-download-bench-" + std::to_string(::getpid()));
        fs::create_directories(made);
        return made;
    }();
    return folder;
}

std::string curl_command(const fs::path& destination) {
    return "curl -sS -o '" + destination.string() + "' '" + server().url() + "'";
}

// The BLAKE3 of the body as curl received it; empty when curl failed or
// the body came short.
const std::string& curl_digest() {
    static const std::string digest = [] {
        const fs::path copy = scratch() / "reference.bin";
        if (std::system(curl_command(copy).c_str()) != 0) return std::string();
        std::ifstream in(copy, std::ios::binary);
        std::vector<char> buffer(1 << 20);
        tavik::utils::Blake3 hasher;
        std::uint64_t total = 0;
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
            hasher.update(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
            total += static_cast<std::uint64_t>(in.gcount());
        }
        std::error_code ignored;
        fs::remove(copy, ignored);
        return total == body_bytes() ? tavik::utils::hex(hasher.finish()) : std::string();
    }();
    return digest;
}

void BM_VerifiedDownload(benchmark::State& state) {
    const std::string& expected = curl_digest();
    if (expected.empty()) {
        state.SkipWithError("curl did not receive the whole body");
        return;
    }
    tavik::server::HttpSettings settings = tavik::server::base_builder();
    settings.total_timeout = std::chrono::milliseconds(0);
    auto http = tavik::server::HttpClient::create(settings);
    if (!http) {
        state.SkipWithError(http.error().c_str());
        return;
    }
    const fs::path destination = scratch() / "verified.bin";
    for (auto _ : state) {
        auto written =
            tavik::server::download_media_to_verified_on(*http, server().url(), destination, expected, body_bytes());
        if (!written || *written != body_bytes()) {
            state.SkipWithError(written ? "short body" : written.error().to_string().c_str());
            break;
        }
        fs::remove(destination);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body_bytes()));
}

void BM_CurlToFile(benchmark::State& state) {
    if (curl_digest().empty()) {
        state.SkipWithError("curl did not receive the whole body");
        return;
    }
    const fs::path destination = scratch() / "curl.bin";
    const std::string command = curl_command(destination);
    for (auto _ : state) {
        std::error_code ec;
        if (std::system(command.c_str()) != 0 || fs::file_size(destination, ec) != body_bytes()) {
            state.SkipWithError("curl failed");
            break;
        }
        fs::remove(destination);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body_bytes()));
}

BENCHMARK(BM_VerifiedDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CurlToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    // Throughput at least 0.9 of curl's: at most 1/0.9 of its time.
    const int status = tavik::bench::run_with_interleaved_ratios(
        argc, argv, {{"BM_VerifiedDownload", "BM_CurlToFile", "verified download / curl -o", 1.11}}, 7);
    std::error_code ignored;
    fs::remove_all(scratch(), ignored);
    return status;
}
