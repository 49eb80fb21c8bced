// The agent web tools' guarded GET (name resolved through the resolver
// parameter, every address checked, the transfer pinned to them, the body
// bounded in the write callback) of a 10 MiB loopback body against
// `curl -o /dev/null` of the same URL, both from a cpp-httplib server in
// the program. Prints both timings and the ratio (request_public / curl);
// the runs alternate and the ratio is of their medians.
//
// Each guarded fetch must return exactly the served bytes; each curl run
// must report HTTP 200 and the full size, and once, before the timings, a
// curl copy written to a file is compared byte for byte with the body. A
// failure stops the benchmark with an error instead of being timed.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include "interleaved_ratios.hpp"

#include "agent/tools/web_request.hpp"
#include "runtime/runtime.hpp"

namespace {

namespace web = tavik::commands::agent_tools::web;

constexpr const char* kBenchHost = "bench.test";

class BodyServer {
public:
    BodyServer() : body_(web::kMaxWebBody, '\0') {
        for (std::size_t i = 0; i < body_.size(); ++i) body_[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
        server_.Get("/body", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(body_, "application/octet-stream");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) return;
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~BodyServer() {
        if (thread_.joinable()) {
            server_.stop();
            thread_.join();
        }
    }
    bool running() const { return thread_.joinable(); }
    std::string url() const { return "http://" + std::string(kBenchHost) + ":" + std::to_string(port_) + "/body"; }
    std::string resolve() const { return std::string(kBenchHost) + ":" + std::to_string(port_) + ":127.0.0.1"; }
    const std::string& body() const { return body_; }

private:
    std::string body_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

BodyServer& body_server() {
    static BodyServer instance;
    return instance;
}

web::RequestOptions loopback_options() {
    web::RequestOptions options;
    options.resolve = [](const std::string& host) -> std::expected<std::vector<std::string>, std::string> {
        if (host == kBenchHost) return std::vector<std::string>{"127.0.0.1"};
        return std::unexpected("unknown host " + host);
    };
    options.allowed = [](const std::string& address) { return address == "127.0.0.1"; };
    return options;
}

std::string curl_command(const std::string& output) {
    return "curl -sS --fail --resolve '" + body_server().resolve() + "' -o " + output +
           " -w '%{http_code} %{size_download}' '" + body_server().url() + "'";
}

// Runs curl and answers what it printed ("200 10485760"), or empty.
std::string run_curl(const std::string& output) {
    std::string printed;
    if (FILE* pipe = ::popen(curl_command(output).c_str(), "r")) {
        char buffer[128];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) printed += buffer;
        if (::pclose(pipe) != 0) printed.clear();
    }
    return printed;
}

bool curl_copy_matches() {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("tavik-web-request-bench-" + std::to_string(::getpid()));
    const bool ran = run_curl("'" + file.string() + "'") == "200 " + std::to_string(body_server().body().size());
    std::ifstream in(file, std::ios::binary);
    const std::string copy((std::istreambuf_iterator<char>(in)), {});
    std::error_code ec;
    std::filesystem::remove(file, ec);
    return ran && copy == body_server().body();
}

void BM_RequestPublic(benchmark::State& state) {
    if (!body_server().running()) {
        state.SkipWithError("the loopback server did not start");
        return;
    }
    const auto url = *tavik::utils::parse_url(body_server().url());
    for (auto _ : state) {
        auto got = tavik::runtime::block_on(web::request_public(url, loopback_options()));
        if (!got || got->body != body_server().body()) {
            state.SkipWithError(got ? "request_public returned other bytes" : got.error().c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body_server().body().size()));
}

void BM_CurlToDevNull(benchmark::State& state) {
    static const bool copy_ok = body_server().running() && curl_copy_matches();
    if (!copy_ok) {
        state.SkipWithError("curl did not receive the served bytes");
        return;
    }
    const std::string expected = "200 " + std::to_string(body_server().body().size());
    for (auto _ : state) {
        if (run_curl("/dev/null") != expected) {
            state.SkipWithError("curl failed or received another size");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body_server().body().size()));
}

BENCHMARK(BM_RequestPublic)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_CurlToDevNull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_interleaved_ratios(
        argc, argv, {{"BM_RequestPublic", "BM_CurlToDevNull", "request_public / curl -o /dev/null", 1.3}}, 7);
}
