// The shipped embedding worker itself, on Debian's Python with numpy,
// Pillow and the test stand-ins of its model libraries: its protocol, its
// checks and its reading of frames and samples run for real.

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "media_embeddings/bootstrap.hpp"
#include "media_embeddings/index.hpp"
#include "media_embeddings/runtime.hpp"
#include "media_embeddings/shipped.hpp"
#include "support/build_paths.hpp"
#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"

namespace tavik::media_embeddings {
namespace {

namespace fs = std::filesystem;
namespace rt = media_embeddings::runtime;
using worker_process::Command;
using worker_process::LineReader;
using worker_process::WorkerProcess;

fs::path media_workers() { return fs::path(test::build_paths::test_data_dir).parent_path() / "support" / "media_workers"; }

float dot(const std::vector<float>& a, const std::vector<float>& b) {
    float s = 0;
    for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
    return s;
}

// The runtime folder as the application writes it, with the model cache a
// preparation run left behind (the stand-in model "downloads" nothing else).
class ShippedWorker : public ::testing::Test {
protected:
    void SetUp() override {
        const std::pair<const char*, std::string_view> files[] = {
            {"worker.py", shipped::worker_script()},
            {"worker.py.lock", shipped::worker_lock()},
            {"worker_speech.py", shipped::worker_speech_script()},
            {"worker_speech_manifest.json", shipped::worker_speech_manifest()},
            {"worker_speech_licenses.txt", shipped::worker_speech_licenses()},
        };
        for (const auto& [name, text] : files) test::write_text(root() / name, text);
        fs::create_directories(root() / "weights" / "models--google--embeddinggemma-2" / "snapshots" /
                               std::string(rt::REVISION));
        const auto made = test::shell_output(
            "cd " + test::shell_quote(root().string()) +
            " && /usr/bin/python3 -c \"from PIL import Image; import numpy as np\n"
            "Image.new('RGB',(64,48),(220,20,20)).save('red.png')\n"
            "Image.new('RGB',(64,48),(20,20,220)).save('blue.png')\n"
            "np.full(480000,0.1,dtype='<f4').tofile('full.f32')\n"
            "np.full(480001,0.1,dtype='<f4').tofile('over.f32')\n"
            "np.array([0.1,float('nan')],dtype='<f4').tofile('nan.f32')\" && echo ok");
        ASSERT_TRUE(made && made->find("ok") != std::string::npos);
    }

    fs::path root() const { return scratch_.path() / "runtime"; }

    // Starts worker.py directly and answers its ready line.
    nlohmann::json start(std::vector<std::string> arguments) {
        Command command;
        command.program = "/usr/bin/python3";
        command.arguments = {(root() / "worker.py").string(), "--cache", (root() / "weights").string()};
        command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
        command.environment = {{"PYTHONPATH", (media_workers() / "model_standins").string()}};
        command.working_directory = root();
        command.stderr_file = root() / "worker.log";
        auto spawned = WorkerProcess::spawn(command);
        EXPECT_TRUE(spawned);
        process_.emplace(std::move(*spawned));
        input_ = process_->take_stdin();
        output_ = LineReader(process_->take_stdout());
        return next();
    }
    nlohmann::json next() {
        auto line = output_.read_line(rt::kReplyLimit, std::chrono::steady_clock::now() + std::chrono::seconds(60));
        if (!line) return nlohmann::json("no reply; log: " + test::read_text(root() / "worker.log"));
        return nlohmann::json::parse(*line);
    }
    nlohmann::json ask(const nlohmann::json& request) {
        EXPECT_TRUE(worker_process::write_all(input_.get(), request.dump() + "\n"));
        return next();
    }
    std::string path(const char* name) const { return (root() / name).string(); }

    test::ScratchDir scratch_{"shipped-worker"};
    std::optional<WorkerProcess> process_;
    worker_process::Fd input_;
    LineReader output_;
};

TEST_F(ShippedWorker, MediaProfileAnswersAndRefusesRequests) {
    const auto ready = start({});
    ASSERT_TRUE(ready.is_object()) << ready;
    EXPECT_EQ(ready["revision"], rt::REVISION);
    EXPECT_EQ(ready["profile"], "media");
    EXPECT_EQ(ready["media_towers_loaded"], true);
    EXPECT_EQ(ready["speech"]["ready"], false);
    EXPECT_EQ(ready["speech"]["contract"], "1:whisper-tiny-169d4a43:silero-1e261b03:vad0.5:250ms:128tokens:language-text");

    const std::vector<std::string> two = {path("red.png"), path("blue.png")};
    struct Case {
        const char* what;
        nlohmann::json request;
        const char* error;  // nullptr: a valid vector
    };
    const Case cases[] = {
        {"window", {{"frames", two}, {"start", 30}, {"duration", 30}, {"frame_times", {31, 45}}, {"pcm", path("full.f32")}}, nullptr},
        {"image", {{"frames", {path("red.png")}}, {"image", true}}, nullptr},
        {"sound only, 480000 samples", {{"pcm", path("full.f32")}, {"speech", false}}, nullptr},
        {"480001 samples", {{"pcm", path("over.f32")}}, "Expected at most thirty seconds of 16kHz mono PCM"},
        {"a NaN sample", {{"pcm", path("nan.f32")}}, "Expected at most thirty seconds of 16kHz mono PCM"},
        {"nine frames", {{"frames", std::vector<std::string>(9, path("red.png"))}, {"image", true}}, "Expected 1..8 MLT frames"},
        {"times not increasing", {{"frames", two}, {"start", 0}, {"duration", 30}, {"frame_times", {5, 5}}}, "Invalid MLT source timestamps"},
        {"duration 30.5", {{"frames", two}, {"start", 0}, {"duration", 30.5}, {"frame_times", {1, 2}}}, "Invalid MLT source timestamps"},
        {"time past the window", {{"frames", two}, {"start", 0}, {"duration", 10}, {"frame_times", {1, 10}}}, "Invalid MLT source timestamps"},
        {"nothing to embed", {{"image", true}}, "Unknown embedding request"},
        {"speech before preparation", {{"pcm", path("full.f32")}, {"speech", true}}, "Prepare local speech search with Analyze media first"},
        {"speech on a query", {{"query", "x"}, {"speech", true}}, "Speech analysis requires an MLT source window"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto reply = ask(c.request);
        if (c.error != nullptr) {
            EXPECT_EQ(reply, (nlohmann::json{{"error", c.error}}));
            continue;
        }
        ASSERT_TRUE(reply.contains("vector")) << reply;
        EXPECT_TRUE(index::valid_vector(reply["vector"].get<std::vector<float>>()));
        EXPECT_EQ(reply["speech_model_loaded"], false);
        EXPECT_FALSE(reply.contains("speech"));
    }
    // Texts that share their words embed close together; others do not.
    const auto a = ask({{"query", "a red car on a bridge"}})["vector"].get<std::vector<float>>();
    const auto b = ask({{"query", "red car bridge"}})["vector"].get<std::vector<float>>();
    const auto c = ask({{"query", "violin lesson indoors"}})["vector"].get<std::vector<float>>();
    EXPECT_GT(dot(a, b), dot(a, c) + 0.2f);
    // The end of its input ends the worker, with status 0.
    input_.reset();
    ASSERT_TRUE(process_->release(std::chrono::seconds(30)));
    ASSERT_TRUE(process_->status());
    EXPECT_EQ(*process_->status(), 0);
}

TEST_F(ShippedWorker, QueryProfileTakesOnlyQueries) {
    const auto ready = start({"--profile", "query"});
    EXPECT_EQ(ready["profile"], "query");
    EXPECT_EQ(ready["media_towers_loaded"], false);
    EXPECT_EQ(ready["speech"]["loaded"], false);
    EXPECT_EQ(ask({{"query", "x"}, {"speech", false}}),
              (nlohmann::json{{"error", "A query worker cannot decode media or load speech"}}));
    EXPECT_TRUE(ask({{"query", "x"}}).contains("vector"));
}

TEST_F(ShippedWorker, PreparationNeedsTheMediaProfileAndOfflineStartsNeedTheCache) {
    const auto usage = start({"--prepare", "--profile", "query"});
    EXPECT_TRUE(usage.is_string());
    EXPECT_NE(test::read_text(root() / "worker.log").find("Explicit preparation requires the full media profile"),
              std::string::npos);
    fs::remove_all(root() / "weights");
    const auto offline = start({});
    EXPECT_TRUE(offline.is_string());  // no ready line: the model is not cached
    ASSERT_TRUE(process_->release(std::chrono::seconds(30)));
    EXPECT_NE(process_->status().value_or(0), 0);
}

// The application's own start of the shipped worker, through the test uv.
TEST_F(ShippedWorker, RuntimeStartsItAndEmbedsThroughIt) {
    fs::create_directories(root() / "uv-0.12.23");
    fs::copy_file(media_workers() / "fake_uv", bootstrap::executable(root()));
    fs::permissions(bootstrap::executable(root()), fs::perms::owner_all);
    test::write_text(root() / "uv-0.12.23" / "pythonpath", (media_workers() / "model_standins").string());
    // The receipt a preparation left: the runtime then starts offline.
    test::write_text(root() / "ready.json", nlohmann::json{{"ready", true}, {"revision", rt::REVISION},
                                                           {"worker_lock", rt::worker_lock_digest()}, {"profile", "media"}}
                                                .dump());
    ASSERT_TRUE(rt::ready(root()));
    auto query = tavik::runtime::block_on(rt::embed_window(root(), {{"query", "red car"}}));
    ASSERT_TRUE(query) << query.error().display() << test::read_text(root() / "worker.log");
    auto window = tavik::runtime::block_on(rt::embed_window(
        root(), {{"frames", {path("red.png")}}, {"image", true}, {"pcm", path("full.f32")}}));
    ASSERT_TRUE(window) << window.error().display();
    EXPECT_FALSE(window->speech);
    EXPECT_TRUE(rt::resident(true));
    auto& worker = rt::WORKER();
    auto guard = tavik::runtime::block_on(worker.lock.lock(true));
    EXPECT_TRUE(rt::retire(worker.slot));
}

TEST(MediaEmbeddingsShippedScripts, CompileOnDebiansPython) {
    test::ScratchDir scratch("shipped-compile");
    const std::pair<const char*, std::string_view> scripts[] = {
        {"worker.py", shipped::worker_script()},
        {"worker_speech.py", shipped::worker_speech_script()},
    };
    for (const auto& [name, text] : scripts) {
        test::write_text(scratch.path() / name, text);
        const auto out = test::shell_output("/usr/bin/python3 -m py_compile " +
                                            test::shell_quote((scratch.path() / name).string()) + " 2>&1 && echo compiled");
        ASSERT_TRUE(out);
        EXPECT_EQ(*out, "compiled\n") << name;
    }
    EXPECT_FALSE(nlohmann::json::parse(shipped::worker_speech_manifest()).is_discarded());
}

}  // namespace
}  // namespace tavik::media_embeddings
