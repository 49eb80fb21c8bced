// A pinned model file's download (HTTPS with the peer verified, partial
// file, size and SHA-256 checked, published by a link) against `curl -o`
// of the same URL followed by `sha256sum` of what it wrote, both from a
// loopback TLS server in the program that makes the body on the fly. Both
// reach the trusted host name through a connect-to route and trust the
// same CA made for the run. Prints both timings and the ratio (pinned /
// curl + sha256sum); the runs alternate and the ratio is of their medians.
//
// The expected SHA-256 is computed here from the body's pattern, so it
// depends on neither side: the pinned download refuses anything else, and
// each curl run's sha256sum is compared with it. A failed or refused
// download stops the benchmark with an error instead of being timed.
//
// The body is 1 GiB; TAVIK_BENCH_DOWNLOAD_MIB sets another size. The files
// land in a scratch folder under $TMPDIR and are removed after each run.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include "interleaved_ratios.hpp"

#include "local_models/artifact_download.hpp"
#include "runtime/runtime.hpp"
#include "utils/hash.hpp"

namespace {

namespace fs = std::filesystem;
namespace dl = tavik::local_models::download;

constexpr std::string_view kPinnedHost = "huggingface.co";
constexpr std::string_view kPinnedPath = "/m/weights.bin";
constexpr std::string_view kPinnedName = "weights.bin";

std::uint64_t pinned_body_bytes() {
    if (const char* mib = std::getenv("TAVIK_BENCH_DOWNLOAD_MIB"); mib != nullptr && *mib != '\0') {
        return std::strtoull(mib, nullptr, 10) << 20;
    }
    return std::uint64_t{1} << 30;
}

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

fs::path pinned_scratch() {
    static const fs::path folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        fs::path base = tmp != nullptr && *tmp != '\0' ? fs::path(tmp) : fs::temp_directory_path();
        fs::path made = base / ("tavik-pinned-download-bench-" + std::to_string(::getpid()));
        fs::create_directories(made);
        return made;
    }();
    return folder;
}

// A CA and a certificate for the pinned host signed by it, made with
// openssl in the scratch folder; false when openssl failed.
bool make_pinned_certificates(const fs::path& folder) {
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::string host(kPinnedHost);
    const std::string script =
        "set -e; cd " + quoted(folder.string()) + ";" +
        " openssl req -x509" + ec + " -keyout ca.key -out ca.pem -days 2 -subj '/CN=tavik bench CA'" +
        " -addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=critical,keyCertSign,cRLSign';" +
        " openssl req" + ec + " -keyout server.key -out server.csr -subj '/CN=" + host + "';" +
        " printf '%s\\n' 'subjectAltName=DNS:" + host + "' 'basicConstraints=CA:FALSE'" +
        " 'keyUsage=digitalSignature' 'extendedKeyUsage=serverAuth' > server.ext;" +
        " openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2" +
        " -extfile server.ext -out server.pem";
    const std::string command = "sh -c " + quoted(script) + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Serves GET /m/weights.bin over TLS: `pinned_body_bytes()` of a repeating
// pattern, with a length.
class PinnedBodyServer {
public:
    PinnedBodyServer() {
        for (std::size_t i = 0; i < block_.size(); ++i) block_[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
        certificates_ready_ = make_pinned_certificates(pinned_scratch());
        if (!certificates_ready_) return;
        server_ = std::make_unique<httplib::SSLServer>((pinned_scratch() / "server.pem").c_str(),
                                                       (pinned_scratch() / "server.key").c_str());
        if (!server_->is_valid()) return;
        server_->Get(std::string(kPinnedPath), [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(pinned_body_bytes(), "application/octet-stream",
                                     [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                         const std::size_t at = offset % block_.size();
                                         const std::size_t n = std::min(length, block_.size() - at);
                                         return sink.write(block_.data() + at, n);
                                     });
        });
        port_ = server_->bind_to_any_port("127.0.0.1");
        if (port_ <= 0) return;
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~PinnedBodyServer() {
        if (thread_.joinable()) {
            server_->stop();
            thread_.join();
        }
    }
    bool running() const { return thread_.joinable(); }
    std::string url() const { return "https://" + std::string(kPinnedHost) + std::string(kPinnedPath); }
    std::string connect_to() const { return std::string(kPinnedHost) + ":443:127.0.0.1:" + std::to_string(port_); }
    fs::path ca_file() const { return pinned_scratch() / "ca.pem"; }

    // The SHA-256 of the body as the server makes it, hashed from the
    // pattern itself.
    std::string expected_sha256() const {
        tavik::utils::Sha256 hasher;
        const std::uint64_t total = pinned_body_bytes();
        for (std::uint64_t done = 0; done < total;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block_.size(), total - done));
            hasher.update(std::string_view(block_.data(), n));
            done += n;
        }
        return tavik::utils::hex(hasher.finish());
    }

private:
    std::array<char, 1 << 20> block_{};
    bool certificates_ready_ = false;
    std::unique_ptr<httplib::SSLServer> server_;
    int port_ = 0;
    std::thread thread_;
};

PinnedBodyServer& pinned_server() {
    static PinnedBodyServer instance;
    return instance;
}

const std::string& pinned_expected_sha256() {
    static const std::string digest = pinned_server().running() ? pinned_server().expected_sha256() : std::string();
    return digest;
}

// curl with the same CA and route as the pinned download, then sha256sum of
// its file; the digest printed is read back into `digest`.
std::string curl_and_sha256sum_command(const fs::path& destination, const fs::path& digest) {
    const PinnedBodyServer& s = pinned_server();
    return "curl -sS --fail --proto =https --cacert " + quoted(s.ca_file().string()) + " --connect-to " +
           quoted(s.connect_to()) + " -o " + quoted(destination.string()) + " " + quoted(s.url()) +
           " && sha256sum " + quoted(destination.string()) + " > " + quoted(digest.string());
}

std::string first_word_of(const fs::path& file) {
    std::string word;
    if (FILE* in = std::fopen(file.c_str(), "r")) {
        std::array<char, 128> buffer{};
        if (std::fscanf(in, "%127s", buffer.data()) == 1) word = buffer.data();
        std::fclose(in);
    }
    return word;
}

void BM_PinnedDownload(benchmark::State& state) {
    const std::string& expected = pinned_expected_sha256();
    if (expected.empty()) {
        state.SkipWithError("the loopback TLS server did not start");
        return;
    }
    tavik::local_models::ArtifactDownloadSpec spec{pinned_server().url(), std::string(kPinnedName), expected,
                                                   pinned_body_bytes()};
    dl::DownloadRoute route{pinned_server().ca_file().string(), {pinned_server().connect_to()}};
    const fs::path folder = pinned_scratch() / "models";
    for (auto _ : state) {
        auto published = tavik::runtime::block_on(dl::download_artifact_with_progress(folder, spec, nullptr, nullptr, route));
        std::error_code ec;
        if (!published || fs::file_size(*published, ec) != pinned_body_bytes()) {
            state.SkipWithError(published ? "the published file has the wrong size" : published.error().c_str());
            break;
        }
        fs::remove_all(folder, ec);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pinned_body_bytes()));
}

void BM_CurlThenSha256sum(benchmark::State& state) {
    const std::string& expected = pinned_expected_sha256();
    if (expected.empty()) {
        state.SkipWithError("the loopback TLS server did not start");
        return;
    }
    const fs::path destination = pinned_scratch() / "curl.bin";
    const fs::path digest = pinned_scratch() / "curl.sha256";
    const std::string command = curl_and_sha256sum_command(destination, digest);
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0 || first_word_of(digest) != expected) {
            state.SkipWithError("curl or sha256sum failed, or the digest differs");
            break;
        }
        std::error_code ec;
        fs::remove(destination, ec);
        fs::remove(digest, ec);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pinned_body_bytes()));
}

BENCHMARK(BM_PinnedDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CurlThenSha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    const int status = tavik::bench::run_with_interleaved_ratios(
        argc, argv, {{"BM_PinnedDownload", "BM_CurlThenSha256sum", "pinned download / curl -o + sha256sum", 1.1}}, 7);
    std::error_code ignored;
    fs::remove_all(pinned_scratch(), ignored);
    return status;
}
