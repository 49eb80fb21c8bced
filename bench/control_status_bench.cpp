// A "status" request answered by the command-line control server (the
// peer's owner, admission and the JSON-RPC frame included) against a bare
// cpp-httplib server on 127.0.0.1 that sends the same bytes. One libcurl
// handle drives both, keeping its connection as a client's run would for
// several calls. Target: at most 1.5 times the bare server's time.

#include <curl/curl.h>
#include <httplib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "control/control_server.hpp"
#include "ratio_report.hpp"
#include "tavik-control/endpoint_file.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* kStatusBody = R"({"id":1,"jsonrpc":"2.0","method":"status"})";

fs::path bench_scratch() {
    static const fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "tavik-control-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        return fs::path(pattern);
    }();
    return dir;
}

struct ControlSide {
    tavik::control::ControlServer server;
    tavik::control::Endpoint endpoint;
    ControlSide() {
        tavik::control::ControlMethods methods;
        methods.sessions = [] { return std::vector<tavik::control::SessionInfo>{}; };
        methods.answered = [] {};
        if (!server.start(methods, bench_scratch(), "0.80.0")) std::abort();
        auto read = tavik::control::Endpoint::read(bench_scratch());
        if (!read || !read->has_value()) std::abort();
        endpoint = **read;
    }
};

ControlSide& control_side() {
    static ControlSide side;
    return side;
}

// The bytes the control server answers, so that both sides send the same.
std::string expected_answer() {
    return std::string(R"({"id":1,"jsonrpc":"2.0","result":{"pid":)") + std::to_string(::getpid()) +
           R"(,"sessions":[],"version":"0.80.0"}})";
}

struct BareSide {
    httplib::Server server;
    int port = 0;
    std::thread thread;
    BareSide() {
        const std::string answer = expected_answer();
        server.Post("/control", [answer](const httplib::Request&, httplib::Response& response) {
            response.set_content(answer, "application/json");
        });
        // As the control server does: the reference must not wait on
        // delayed acknowledgements either.
        server.set_tcp_nodelay(true);
        port = server.bind_to_any_port("127.0.0.1");
        if (port <= 0) std::abort();
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::yield();
    }
    ~BareSide() {
        server.stop();
        if (thread.joinable()) thread.join();
    }
};

BareSide& bare_side() {
    static BareSide side;
    return side;
}

std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

void drive(benchmark::State& state, int port, const std::string& token) {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        state.SkipWithError("no curl handle");
        return;
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/control";
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: application/json");
    const std::string authorization = "Authorization: Bearer " + token;
    headers = curl_slist_append(headers, authorization.c_str());
    headers = curl_slist_append(headers, "Expect:");
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, kStatusBody);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    const std::string expected = expected_answer();
    for (auto _ : state) {
        body.clear();
        const CURLcode code = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (code != CURLE_OK || status != 200 || body != expected) {
            state.SkipWithError(("unexpected answer: " + body).c_str());
            break;
        }
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
}

void BM_BareHttplibStatus(benchmark::State& state) { drive(state, bare_side().port, control_side().endpoint.token); }

void BM_ControlServerStatus(benchmark::State& state) {
    drive(state, control_side().endpoint.port, control_side().endpoint.token);
}

BENCHMARK(BM_BareHttplibStatus)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_ControlServerStatus)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const int status = tavik::bench::run_with_ratios(
        argc, argv, {{"BM_ControlServerStatus", "BM_BareHttplibStatus", "control server status / bare httplib", 1.5}});
    control_side().server.stop();
    std::error_code ignored;
    fs::remove_all(bench_scratch(), ignored);
    curl_global_cleanup();
    return status;
}
