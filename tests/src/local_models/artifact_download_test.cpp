#include "local_models/artifact_download.hpp"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "local_models/download_preparation.hpp"
#include "runtime/runtime.hpp"
#include "src/local_models/store_fixture.hpp"
#include "support/loopback_http_server.hpp"
#include "support/scratch_dir.hpp"
#include "support/template_cdn.hpp"

namespace tavik::local_models::download {
namespace {

namespace fs = std::filesystem;
using tavik::test::HttpReply;
using tavik::test::HttpRequest;

// The loopback server itself answers a Range request on a body of known
// length; a chunked body is sent as given, which is what these cases need.
HttpReply unranged(int status, std::string body) {
    HttpReply reply{status, std::move(body)};
    reply.declare_length = false;
    return reply;
}

std::string pattern(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return out;
}

ArtifactDownloadSpec spec_for(const std::string& body, const std::string& name = "w.bin",
                              const std::string& host = "huggingface.co") {
    return {"https://" + host + "/m/" + name, name, test::digest_of(body), body.size()};
}

TEST(ArtifactSpec, NamesSourcesAndPins) {
    const std::string sha(64, 'a');
    struct Case {
        std::string name, url, sha;
        std::uint64_t size;
        std::string error;  // empty: accepted
    };
    const std::string hub = "https://huggingface.co/f";
    const Case cases[] = {
        {"con.bin", hub, sha, 1, "reserved artifact filename"},
        {"LPT1.gguf", hub, sha, 1, "reserved artifact filename"},
        {"aux", hub, sha, 1, "reserved artifact filename"},
        {"nul.tar.gz", hub, sha, 1, "reserved artifact filename"},
        {"COM", hub, sha, 1, ""},
        {"COMA.bin", hub, sha, 1, ""},
        {"console.bin", hub, sha, 1, ""},
        {"LPT10.bin", hub, sha, 1, ""},
        {"", hub, sha, 1, "invalid artifact filename"},
        {".hidden", hub, sha, 1, "invalid artifact filename"},
        {"trailing.", hub, sha, 1, "invalid artifact filename"},
        {"a b.bin", hub, sha, 1, "invalid artifact filename"},
        {"../up.bin", hub, sha, 1, "invalid artifact filename"},
        {"w.bin", "not a url", sha, 1, "invalid artifact source"},
        {"w.bin", "http://huggingface.co/f", sha, 1, "untrusted artifact source"},
        {"w.bin", "https://user@huggingface.co/f", sha, 1, "untrusted artifact source"},
        {"w.bin", "https://a:b@github.com/f", sha, 1, "untrusted artifact source"},
        {"w.bin", "https://huggingface.co.evil.example/f", sha, 1, "untrusted artifact source"},
        {"w.bin", "https://github.com/f", sha, 1, ""},
        {"w.bin", hub, sha, 0, "artifact requires an exact size and SHA-256 checksum"},
        {"w.bin", hub, sha.substr(1), 1, "artifact requires an exact size and SHA-256 checksum"},
        {"w.bin", hub, sha.substr(1) + "g", 1, "artifact requires an exact size and SHA-256 checksum"},
        {"w.bin", hub, std::string(64, 'F'), 1, ""},
    };
    for (const Case& c : cases) {
        const auto checked = validate_spec({c.url, c.name, c.sha, c.size});
        EXPECT_EQ(checked ? std::string() : checked.error(), c.error) << c.name << " " << c.url;
    }
}

class ArtifactDownload : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        certificates_dir_ = new tavik::test::ScratchDir("artifact-certs");
        certificates_ = new tavik::test::TestCertificates(
            tavik::test::make_test_certificates(certificates_dir_->path(), {"huggingface.co", "github.com"}));
    }
    static void TearDownTestSuite() {
        delete certificates_;
        delete certificates_dir_;
    }

    void SetUp() override {
        server_ = std::make_unique<tavik::test::LoopbackHttpServer>(certificates_->server);
        const std::string port = std::to_string(server_->port());
        route_.ca_file = certificates_->ca_file.string();
        route_.connect_to = {"huggingface.co:443:127.0.0.1:" + port, "github.com:443:127.0.0.1:" + port};
    }

    DownloadResult<fs::path> download(const ArtifactDownloadSpec& spec, CancelFlag cancel = nullptr,
                                      ProgressSink progress = nullptr) {
        return runtime::block_on(download_artifact_with_progress(folder(), spec, std::move(cancel),
                                                                 std::move(progress), route_));
    }
    fs::path folder() const { return scratch_.path() / "models"; }
    fs::path partial() const { return folder() / "w.bin.part"; }
    void write_partial(const std::string& bytes) const {
        fs::create_directories(folder());
        test::write_file(partial(), bytes);
    }

    static inline tavik::test::ScratchDir* certificates_dir_ = nullptr;
    static inline tavik::test::TestCertificates* certificates_ = nullptr;
    tavik::test::ScratchDir scratch_{"artifact-download"};
    std::unique_ptr<tavik::test::LoopbackHttpServer> server_;
    DownloadRoute route_;
};

TEST_F(ArtifactDownload, ResumesTheTailWithARangeAndPublishesTheVerifiedFile) {
    const std::string body = pattern(3000);
    write_partial(body.substr(0, 1000));
    std::string range;
    server_->route("GET", "/m/w.bin", [&](const HttpRequest& request) {
        range = request.header("Range");
        EXPECT_EQ(request.header("Accept-Encoding"), "identity");
        HttpReply reply = unranged(206, body.substr(1000));
        reply.headers = {{"Content-Range", "bytes 1000-2999/3000"}};
        return reply;
    });
    std::vector<std::uint64_t> received;
    auto path = download(spec_for(body), nullptr, [&](std::string_view phase, std::uint64_t got, std::uint64_t total) {
        if (phase == "downloading") {
            received.push_back(got);
            EXPECT_EQ(total, 3000U);
        }
    });
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, fs::canonical(folder()) / "w.bin");
    EXPECT_EQ(range, "bytes=1000-");
    EXPECT_EQ(test::file_text(*path), body);
    EXPECT_FALSE(fs::exists(partial()));
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.front(), 1000U) << "progress starts at the resumed offset";
    EXPECT_EQ(received.back(), 3000U);

    // Published and valid: never fetched again.
    ASSERT_TRUE(download(spec_for(body)));
    EXPECT_EQ(server_->hits("/m/w.bin"), 1U);
}

TEST_F(ArtifactDownload, AWholeAnswerToARangeRestartsThePartial) {
    const std::string body = pattern(3000);
    write_partial(std::string(1000, 'x'));
    server_->get("/m/w.bin", unranged(200, body));
    auto path = download(spec_for(body));
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(test::file_text(*path), body);
}

TEST_F(ArtifactDownload, RefusedAnswersKeepThePartial) {
    const std::string body = pattern(3000);
    struct Case {
        const char* what;
        HttpReply reply;
        std::string error;
        bool resumed = true;  // a 1000-byte partial is there first
    };
    HttpReply wrong_range = unranged(206, body.substr(1000));
    wrong_range.headers = {{"Content-Range", "bytes 1000-2999/3001"}};
    HttpReply gzip = unranged(200, body);
    gzip.headers = {{"Content-Encoding", "gzip"}};
    const Case cases[] = {
        {"another range", wrong_range, "artifact response range mismatch"},
        {"gzip", gzip, "encoded artifact response"},
        {"longer body", unranged(200, body + "0123456789"), "artifact response exceeds expected size"},
        {"longer declared length", HttpReply{200, body + "0123456789"}, "artifact response length mismatch", false},
        {"not found", unranged(404, "no"), "artifact download HTTP 404 Not Found"},
        {"short body", unranged(200, body.substr(0, 2500)), "incomplete artifact download; retry to resume"},
    };
    for (const Case& c : cases) {
        fs::remove(partial());
        if (c.resumed) write_partial(body.substr(0, 1000));
        server_->get("/m/w.bin", c.reply);
        auto path = download(spec_for(body));
        ASSERT_FALSE(path) << c.what;
        EXPECT_EQ(path.error(), c.error) << c.what;
        if (c.resumed) { EXPECT_TRUE(fs::exists(partial())) << c.what; }
        EXPECT_FALSE(fs::exists(folder() / "w.bin")) << c.what;
    }
    // What the short body left is resumed.
    server_->route("GET", "/m/w.bin", [&](const HttpRequest& request) {
        EXPECT_EQ(request.header("Range"), "bytes=2500-");
        HttpReply reply = unranged(206, body.substr(2500));
        reply.headers = {{"Content-Range", "bytes 2500-2999/3000"}};
        return reply;
    });
    auto path = download(spec_for(body));
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(test::file_text(*path), body);
}

TEST_F(ArtifactDownload, RedirectsOnlyOverHttpsAndAtMostNine) {
    const std::string body = pattern(100);
    server_->get("/m/target", HttpReply{200, body});
    for (int i = 1; i <= 10; ++i) {
        const std::string next = i == 1 ? "https://github.com/m/target" : "https://github.com/m/r" + std::to_string(i - 1);
        server_->get("/m/r" + std::to_string(i), HttpReply::redirect(next));
    }
    server_->get("/m/plain", HttpReply::redirect("http://github.com/m/target"));

    auto nine = spec_for(body, "nine.bin");
    nine.url = "https://huggingface.co/m/r9";
    auto followed = download(nine);
    ASSERT_TRUE(followed) << followed.error();
    EXPECT_EQ(test::file_text(*followed), body);

    auto ten = spec_for(body, "ten.bin");
    ten.url = "https://huggingface.co/m/r10";
    EXPECT_EQ(download(ten).error(), "unsafe artifact redirect");
    auto plain = spec_for(body, "plain.bin");
    plain.url = "https://huggingface.co/m/plain";
    EXPECT_EQ(download(plain).error(), "unsafe artifact redirect");
}

TEST_F(ArtifactDownload, ACancelMidBodyKeepsWhatArrived) {
    const std::string body = pattern(2 * 1024 * 1024);
    HttpReply slow{200, body};
    slow.piece_size = 64 * 1024;
    slow.piece_delay = std::chrono::milliseconds(20);
    server_->get("/m/w.bin", slow);
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto path = download(spec_for(body), cancel, [&](std::string_view, std::uint64_t got, std::uint64_t) {
        if (got >= 128 * 1024) cancel->store(true);
    });
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error(), "download cancelled");
    ASSERT_TRUE(fs::exists(partial()));
    EXPECT_GE(fs::file_size(partial()), 128U * 1024);
    EXPECT_LT(fs::file_size(partial()), body.size());
}

TEST_F(ArtifactDownload, AtMostThreeTransfersRunAtOnce) {
    std::mutex mutex;
    int running = 0;
    int most = 0;
    std::vector<std::string> bodies;
    for (int i = 0; i < 4; ++i) bodies.push_back(pattern(1000 + static_cast<std::size_t>(i)));
    for (int i = 0; i < 4; ++i) {
        server_->route("GET", "/m/f" + std::to_string(i) + ".bin", [&, i](const HttpRequest&) {
            {
                std::lock_guard held(mutex);
                most = std::max(most, ++running);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            {
                std::lock_guard held(mutex);
                --running;
            }
            return HttpReply{200, bodies[static_cast<std::size_t>(i)]};
        });
    }
    std::vector<std::thread> threads;
    std::atomic<int> published = 0;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            if (download(spec_for(bodies[static_cast<std::size_t>(i)], "f" + std::to_string(i) + ".bin"))) ++published;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(published, 4);
    EXPECT_LE(most, 3);
}

TEST_F(ArtifactDownload, ACorruptPublishedFileIsMovedAsideAndFetchedAgain) {
    const std::string body = pattern(3000);
    fs::create_directories(folder());
    test::write_file(folder() / "w.bin", std::string(3000, 'z'));
    EXPECT_EQ(download(spec_for(body)).error(), "artifact checksum mismatch") << "never overwritten";

    ASSERT_TRUE(runtime::block_on(quarantine_invalid_managed_artifact(folder(), spec_for(body), nullptr)));
    EXPECT_FALSE(fs::exists(folder() / "w.bin"));
    std::vector<std::string> aside;
    for (const auto& entry : fs::directory_iterator(folder())) aside.push_back(entry.path().filename().string());
    ASSERT_EQ(aside.size(), 1U);
    EXPECT_TRUE(aside[0].starts_with("w.bin.invalid-")) << aside[0];
    EXPECT_EQ(aside[0].size(), std::string("w.bin.invalid-").size() + 36);
    EXPECT_EQ(test::file_text(folder() / aside[0]), std::string(3000, 'z'));

    server_->get("/m/w.bin", HttpReply{200, body});
    ASSERT_TRUE(download(spec_for(body)));
    // A valid file stays where it is.
    ASSERT_TRUE(runtime::block_on(quarantine_invalid_managed_artifact(folder(), spec_for(body), nullptr)));
    EXPECT_EQ(test::file_text(folder() / "w.bin"), body);
}

TEST_F(ArtifactDownload, ACompletePartialIsPublishedWithoutARequest) {
    const std::string body = pattern(3000);
    write_partial(body);
    auto upper = spec_for(body);
    for (char& c : upper.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_TRUE(download(upper));
    EXPECT_EQ(server_->hits("/m/w.bin"), 0U);

    // One that does not verify is dropped and fetched from the start.
    fs::remove(folder() / "w.bin");
    write_partial(std::string(3000, 'q'));
    server_->get("/m/w.bin", unranged(200, body));
    ASSERT_TRUE(download(spec_for(body)));
    EXPECT_EQ(test::file_text(folder() / "w.bin"), body);
}

TEST_F(ArtifactDownload, RemainingBytesCountThePartials) {
    write_partial(std::string(1000, 'x'));
    const std::vector<ArtifactDownloadSpec> specs = {spec_for(pattern(3000)), spec_for(pattern(500), "other.bin")};
    EXPECT_EQ(remaining_download_bytes(folder(), specs, nullptr).value(), 2500U);
    write_partial(std::string(4000, 'x'));
    EXPECT_EQ(remaining_download_bytes(folder(), specs, nullptr).value(), 500U);
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    EXPECT_EQ(remaining_download_bytes(folder(), specs, cancel).error(), "download cancelled");
    fs::create_symlink(folder() / "other.bin.part.target", folder() / "other.bin.part");
    EXPECT_EQ(remaining_download_bytes(folder(), specs, nullptr).error(), "artifact path is not a regular file");
}

TEST(DownloadAfterPreflight, ChecksComeBeforeAnyTransfer) {
    using preparation::ModelPreparationSnapshot;
    auto state = preparation::ModelPreparationState::create();
    auto operation = state->begin(ModelPreparationSnapshot{}).value();
    tavik::test::ScratchDir scratch("download-preflight");
    const std::vector<download_preparation::Artifact> artifacts = {
        {"weights", spec_for(pattern(10))},
    };
    auto run = [&](ModelPreparationSnapshot& snapshot) {
        std::vector<VerifiedModelAsset> verified;
        auto outcome = runtime::block_on(
            download_preparation::download_after_preflight(artifacts, verified, snapshot, scratch.path(), operation));
        EXPECT_TRUE(verified.empty());
        return outcome ? std::string() : outcome.error();
    };

    ModelPreparationSnapshot missing_root;
    missing_root.unavailable_roots = {"/media/gone"};
    missing_root.missing_bytes = 10;
    EXPECT_EQ(run(missing_root), "Reconnect or remove unavailable model folders before downloading missing files");

    ModelPreparationSnapshot unmeasured;
    unmeasured.required_download_bytes = 10;
    EXPECT_EQ(run(unmeasured), "Cannot check free space in the download folder");

    ModelPreparationSnapshot tight;
    tight.required_download_bytes = 10;
    tight.available_bytes = 9;
    EXPECT_EQ(run(tight), "insufficient download space: 10 bytes needed, 9 bytes available");

    ModelPreparationSnapshot device;
    device.required_download_bytes = 10;
    device.available_bytes = 10;
    device.missing_bytes = 10;
    device.received_bytes = 5;
    device.transfer_bytes = 10;
    EXPECT_EQ(run(device), "Local model execution is not supported on this platform");
    EXPECT_EQ(device.device_check, preparation::DeviceCheck::Unsupported);
    EXPECT_EQ(device.received_bytes, 0U);
    EXPECT_EQ(device.transfer_bytes, 0U);
    EXPECT_TRUE(fs::is_empty(scratch.path()));

    // Nothing missing: nothing fetched, nothing left to download.
    ModelPreparationSnapshot ready;
    ready.required_download_bytes = 10;
    ready.available_bytes = 10;
    std::vector<VerifiedModelAsset> verified;
    ASSERT_TRUE(runtime::block_on(
        download_preparation::download_after_preflight({}, verified, ready, scratch.path(), operation)));
    EXPECT_EQ(ready.required_download_bytes, 0U);
}

}  // namespace
}  // namespace tavik::local_models::download
