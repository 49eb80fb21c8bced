// The reranker worker seen from the application: the certificate store,
// the readiness receipt, the answer envelope's limits and faults, stopping a
// run, and the shipped worker scripts run for real under Debian's Python
// with a stand-in engine (llama-cpp-python and the GGUF model cannot be had
// here) over pinned-size model files.

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "media_embeddings/refinement_assets.hpp"
#include "media_embeddings/refinement_contract.hpp"
#include "media_embeddings/refinement_process.hpp"
#include "runtime/runtime.hpp"
#include "support/build_paths.hpp"
#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::media_embeddings::refinement_process {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path standins() {
    return fs::path(test::build_paths::test_data_dir).parent_path() / "support" / "media_workers" /
           "reranker_standins";
}

json identity(std::string_view size) { return json::array({"64769", "1234", size, "17", "18", "18"}); }

json certificate(json model_identity = identity(refinement_assets::MODEL_BYTES),
                 json template_identity = identity(refinement_assets::TEMPLATE_BYTES)) {
    return json{{std::string(refinement_assets::MODEL),
                 {{"sha256", refinement_assets::MODEL_SHA256}, {"identity", std::move(model_identity)}}},
                {std::string(refinement_assets::TEMPLATE),
                 {{"sha256", refinement_assets::TEMPLATE_SHA256}, {"identity", std::move(template_identity)}}}};
}

json prepared_receipt() {
    return json{{"ready", true},
                {"contract", "learned-asr-pair-v1"},
                {"engine", "0.3.36"},
                {"model_sha256", refinement_assets::MODEL_SHA256},
                {"native_close_completed", true}};
}

refinement_contract::Request request() {
    refinement_contract::Request r;
    r.query = "red dog";
    r.scope = {std::nullopt, "2026-12-31T10:00:00.500+00:00"};
    auto candidate = [](std::uint64_t slot, std::string text) {
        return refinement_contract::Candidate{slot, "6f1c9a52-0d3b-4c8e-9a41-2b7d5e8f0c13", "ab12cd", 1, 0, 30,
                                              std::move(text)};
    };
    r.candidates = {candidate(0, "a cat sleeps"), candidate(1, "the red dog runs"), candidate(2, "a dog")};
    return r;
}

class RefinementProcessTest : public ::testing::Test {
protected:
    void SetUp() override { refinement_assets::forget(); }
    void TearDown() override { refinement_assets::forget(); }

    const fs::path& root() const { return scratch_.path(); }
    fs::path dir() const { return folder(root()); }

    // The engine interpreter: Debian's Python over the engine stand-ins, or,
    // when `override` lies beside it, that script in the worker's place.
    void install_interpreter() {
        const fs::path interpreter = python(root());
        fs::create_directories(interpreter.parent_path());
        test::write_text(interpreter, "#!/bin/sh\nhere=$(dirname \"$0\")\n"
                                      "if [ -f \"$here/override\" ]; then exec /usr/bin/python3 -B \"$here/override\" \"$@\"; fi\n"
                                      "PYTHONPATH='" + standins().string() + "' exec /usr/bin/python3 -B \"$@\"\n");
        fs::permissions(interpreter, fs::perms::owner_all);
    }
    // The worker's place taken by a script that answers `answer` (written
    // as given) and exits with `status`; it notes its arguments and
    // environment in seen.json.
    void stand_in(const std::string& answer, int status = 0, const std::string& before = "") {
        install_interpreter();
        test::write_text(python(root()).parent_path() / "answer", answer);
        test::write_text(python(root()).parent_path() / "override",
                         "import json, os, sys\n"
                         "here = os.path.dirname(os.path.abspath(__file__))\n"
                         "json.dump({'argv': sys.argv[1:], 'env': dict(os.environ), 'stdin': sys.stdin.read()},\n"
                         "          open(os.path.join(here, 'seen.json'), 'w'))\n" +
                             before +
                             "sys.stdout.write(open(os.path.join(here, 'answer')).read())\n"
                             "sys.stdout.flush()\n"
                             "sys.exit(" +
                             std::to_string(status) + ")\n");
    }
    json seen() const { return json::parse(test::read_text(python(root()).parent_path() / "seen.json")); }

    // The model files as a preparation leaves them: a model of the pinned
    // size (zeros, sparse) and the stand-in template of the pinned size.
    void lay_down_weights() {
        fs::create_directories(dir() / "weights");
        {
            std::ofstream model(dir() / "weights" / refinement_assets::MODEL, std::ios::binary);
        }
        fs::resize_file(dir() / "weights" / refinement_assets::MODEL, std::stoull(std::string(refinement_assets::MODEL_BYTES)));
        fs::copy_file(standins() / "chat_template.jinja", dir() / "weights" / refinement_assets::TEMPLATE);
    }

    Expected<json> launch_now(std::optional<refinement_contract::Request> r) {
        return tavik::runtime::block_on(launch(root(), std::move(r)));
    }

    test::ScratchDir scratch_{"refinement-process"};
};

TEST_F(RefinementProcessTest, CertificatesAreHeldOnlyWhenWellFormedAndForTheirFolder) {
    struct Case {
        const char* name;
        json value;
        bool held;
    };
    json third_key = certificate();
    third_key["extra"] = json::object();
    json extra_proof_key = certificate();
    extra_proof_key[std::string(refinement_assets::MODEL)]["size"] = 1;
    json wrong_digest = certificate();
    wrong_digest[std::string(refinement_assets::TEMPLATE)]["sha256"] = std::string(refinement_assets::MODEL_SHA256);
    const Case cases[] = {
        {"both identities", certificate(), true},
        {"both identities null", certificate(nullptr, nullptr), true},
        {"identity of 5", certificate(json::array({"1", "2", "1107410784", "4", "5"})), false},
        {"negative", certificate(json::array({"-1", "2", "1107410784", "4", "5", "6"})), false},
        {"41 digits", certificate(json::array({std::string(41, '1'), "2", "1107410784", "4", "5", "6"})), false},
        {"40 digits", certificate(json::array({std::string(40, '1'), "2", "1107410784", "4", "5", "6"})), true},
        {"empty digit string", certificate(json::array({"", "2", "1107410784", "4", "5", "6"})), false},
        {"number not string", certificate(json::array({1, "2", "1107410784", "4", "5", "6"})), false},
        {"other size", certificate(identity("1107410785")), false},
        {"template size on model", certificate(identity(refinement_assets::TEMPLATE_BYTES)), false},
        {"third key", third_key, false},
        {"extra proof key", extra_proof_key, false},
        {"wrong digest", wrong_digest, false},
        {"array", json::array(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(refinement_assets::remember("/elsewhere", certificate()));
        EXPECT_EQ(refinement_assets::remember(root(), c.value), c.held);
        // A refused certificate leaves nothing held, not the earlier one.
        EXPECT_EQ(refinement_assets::cached(root()).has_value(), c.held);
        EXPECT_FALSE(refinement_assets::cached("/elsewhere"));
        if (c.held) { EXPECT_EQ(*refinement_assets::cached(root()), c.value.dump()); }
    }
    ASSERT_TRUE(refinement_assets::remember(root(), certificate()));
    EXPECT_TRUE(refinement_assets::cached(root() / "." / ""));
    refinement_assets::forget();
    EXPECT_FALSE(refinement_assets::cached(root()));
}

TEST_F(RefinementProcessTest, ReadyOnlyForAReceiptOfTheseScriptsAndPins) {
    auto receipt = [] {
        json r = prepared_receipt();
        r["build_profile"] = "cpu-metal-cache-default-v1";
        r["scripts_sha256"] = script_digest();
        return r;
    };
    struct Case {
        const char* name;
        std::function<void(json&)> change;
        bool ready;
    };
    const Case cases[] = {
        {"as prepared", [](json&) {}, true},
        {"extra key kept", [](json& r) { r["extra"] = 1; }, true},
        {"digest upper case",
         [](json& r) {
             std::string d = r["scripts_sha256"];
             for (auto& c : d) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             r["scripts_sha256"] = d;
         },
         false},
        {"older scripts", [](json& r) { r["scripts_sha256"] = std::string(64, 'a'); }, false},
        {"no build profile", [](json& r) { r.erase("build_profile"); }, false},
        {"other profile", [](json& r) { r["build_profile"] = "cpu-default"; }, false},
        {"ready as string", [](json& r) { r["ready"] = "true"; }, false},
        {"other engine", [](json& r) { r["engine"] = "0.3.35"; }, false},
        {"other model", [](json& r) { r["model_sha256"] = std::string(64, '0'); }, false},
        {"close not completed", [](json& r) { r["native_close_completed"] = false; }, false},
        {"other contract", [](json& r) { r["contract"] = "learned-asr-pair-v2"; }, false},
    };
    install_interpreter();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json r = receipt();
        c.change(r);
        test::write_text(dir() / "ready.json", r.dump());
        EXPECT_EQ(ready(root()), c.ready);
    }
    test::write_text(dir() / "ready.json", "{\"ready\":");
    EXPECT_FALSE(ready(root()));
    test::write_text(dir() / "ready.json", receipt().dump());
    fs::remove(python(root()));
    EXPECT_FALSE(ready(root())) << "a receipt without its interpreter";
    EXPECT_EQ(script_digest().size(), 64u);
}

TEST_F(RefinementProcessTest, TheAnswerEnvelopeIsBoundedAndChecked) {
    // An envelope of exactly `bytes` bytes with its line feed.
    auto envelope = [](std::size_t bytes, json cert = certificate()) {
        json e{{"result", {{"pad", ""}}}, {"verified_assets", std::move(cert)}};
        const std::size_t bare = e.dump().size() + 1;
        e["result"]["pad"] = std::string(bytes - bare, 'x');
        return e.dump() + "\n";
    };
    struct Case {
        const char* name;
        std::string answer;
        int status;
        std::optional<std::string> error;  // none: accepted
        bool held_after;
    };
    json third = json::parse(envelope(1000));
    third["other"] = 1;
    const Case cases[] = {
        {"16384 bytes", envelope(16384), 0, std::nullopt, true},
        {"unterminated last line", envelope(1000).substr(0, envelope(1000).size() - 1), 0, std::nullopt, true},
        {"16385 bytes", envelope(16385), 0, "Refinement stopped or exceeded response limit", true},
        {"nothing", "", 0, "Refinement stopped or exceeded response limit", true},
        {"nothing, failed", "", 1, "Refinement stopped or exceeded response limit", true},
        {"answer, then failed", envelope(1000), 1, "Native refinement failed", true},
        {"third key", third.dump() + "\n", 0, "Invalid owned asset certificate envelope", false},
        {"identity of 5", envelope(1000, certificate(json::array({"1", "2", "1107410784", "4", "5"}))), 0,
         "Invalid owned asset certificate envelope", false},
        {"bare result", prepared_receipt().dump() + "\n", 0, "Invalid owned asset certificate envelope", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const json earlier = certificate(nullptr, nullptr);
        ASSERT_TRUE(refinement_assets::remember(root(), earlier));
        stand_in(c.answer, c.status);
        auto answered = launch_now(std::nullopt);
        if (c.error) {
            ASSERT_FALSE(answered);
            EXPECT_TRUE(answered.error().is_invalid(*c.error)) << answered.error().debug();
        } else {
            ASSERT_TRUE(answered) << answered.error().debug();
            EXPECT_EQ((*answered)["pad"].get<std::string>().front(), 'x');
        }
        auto held = refinement_assets::cached(root());
        ASSERT_EQ(held.has_value(), c.held_after);
        // Only an accepted envelope replaces the certificate.
        if (held) { EXPECT_EQ(*held, (c.error ? earlier : certificate()).dump()); }
    }
    stand_in("{\"result\":");
    auto broken = launch_now(std::nullopt);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind(), EmbeddingError::Kind::Json);
}

TEST_F(RefinementProcessTest, ARunGetsItsScriptsArgumentsEnvironmentAndOneRequestLine) {
    ::setenv("PYTHONHOME", "/nonexistent-python-home", 1);
    stand_in(json{{"result", prepared_receipt()}, {"verified_assets", certificate()}}.dump() + "\n");
    auto prepared = launch_now(std::nullopt);
    ::unsetenv("PYTHONHOME");
    ASSERT_TRUE(prepared) << prepared.error().debug();
    json first = seen();
    const std::string script = (dir() / "worker_refinement.py").string();
    EXPECT_EQ(first["argv"], json::array({script, "--asset-cache", "--cache", (dir() / "weights").string(), "--prepare"}));
    EXPECT_EQ(first["stdin"], "");
    EXPECT_FALSE(first["env"].contains("PYTHONHOME"));
    EXPECT_FALSE(first["env"].contains("PYTHONPATH"));
    EXPECT_EQ(first["env"]["PYTHONUTF8"], "1");
    EXPECT_EQ(first["env"]["PYTHONNOUSERSITE"], "1");
    EXPECT_EQ(first["env"]["OMP_NUM_THREADS"], "2");
    EXPECT_EQ(first["env"]["OPENBLAS_NUM_THREADS"], "2");
    EXPECT_EQ(test::read_text(script), worker_script());
    EXPECT_EQ(test::read_text(dir() / "worker_refinement_contract.py"), refinement_contract::worker_script());
    EXPECT_EQ(test::read_text(dir() / "worker_refinement_assets.py"), assets_script());

    // A scoring run hands back the certificate the last run proved.
    auto scored = launch_now(request());
    ASSERT_TRUE(scored);
    json second = seen();
    EXPECT_EQ(second["argv"], json::array({script, "--asset-cache", "--cache", (dir() / "weights").string(),
                                           "--verified-assets", certificate().dump()}));
    EXPECT_EQ(second["stdin"], *request().encoded() + "\n");

    // A request that cannot be encoded reaches the worker as nothing.
    auto broken = request();
    broken.query = "  ";
    auto refused = launch_now(broken);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is_invalid(refinement_contract::kInvalidRequest)) << refused.error().debug();
}

TEST_F(RefinementProcessTest, APreparationWritesItsReceiptOnlyWhenItClaimsThePins) {
    json extra = prepared_receipt();
    extra["warm_seconds"] = 2;
    stand_in(json{{"result", extra}, {"verified_assets", certificate()}}.dump() + "\n");
    auto prepared = tavik::runtime::block_on(prepare(root()));
    ASSERT_TRUE(prepared) << prepared.error().debug();
    json receipt = json::parse(test::read_text(dir() / "ready.json"));
    EXPECT_EQ(receipt["warm_seconds"], 2);
    EXPECT_EQ(receipt["build_profile"], "cpu-metal-cache-default-v1");
    EXPECT_EQ(receipt["scripts_sha256"], script_digest());
    EXPECT_TRUE(ready(root()));

    fs::remove(dir() / "ready.json");
    json other = prepared_receipt();
    other["engine"] = "0.3.35";
    stand_in(json{{"result", other}, {"verified_assets", certificate()}}.dump() + "\n");
    auto refused = tavik::runtime::block_on(prepare(root()));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is_invalid("Unexpected native refinement preparation receipt"));
    EXPECT_FALSE(fs::exists(dir() / "ready.json"));
}

TEST_F(RefinementProcessTest, AStopKillsTheWorkersGroupAndARunNotYetStartedNeverSpawns) {
    // The stand-in leaves a child of its own behind in its group, then hangs.
    stand_in("", 0,
             "import subprocess, time\n"
             "child = subprocess.Popen(['/bin/sleep', '600'])\n"
             "open(os.path.join(here, 'child'), 'w').write(str(child.pid))\n"
             "time.sleep(600)\n");
    auto stop = std::make_shared<refinement_stop::Stop>();
    const fs::path child_file = python(root()).parent_path() / "child";
    std::thread stopper([&] {
        while (!fs::exists(child_file) || test::read_text(child_file).empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        stop->stop();
    });
    auto stopped = tavik::runtime::block_on(launch(root(), std::nullopt, stop));
    stopper.join();
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(stopped.error().is_invalid("Refinement stopped or exceeded response limit"));
    const pid_t child = std::stoi(test::read_text(child_file));
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = ::kill(child, 0) != 0;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << "the worker's own child outlived the stop";

    fs::remove(python(root()).parent_path() / "seen.json");
    auto again = tavik::runtime::block_on(launch(root(), std::nullopt, stop));
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().is_invalid("Refinement stopped or exceeded response limit"));
    EXPECT_FALSE(fs::exists(python(root()).parent_path() / "seen.json"));
}

// The shipped scripts end to end: preparation, then scoring with and
// without the certificate, over the real asset checks.
TEST_F(RefinementProcessTest, TheShippedWorkerPreparesAndScoresOverPinnedSizeFiles) {
    install_interpreter();
    lay_down_weights();
    auto prepared = tavik::runtime::block_on(prepare(root()));
    ASSERT_TRUE(prepared) << prepared.error().debug() << "\n" << test::read_text(dir() / "worker.log");
    EXPECT_TRUE(ready(root()));
    auto held = refinement_assets::cached(root());
    ASSERT_TRUE(held);
    EXPECT_TRUE(json::parse(*held)[std::string(refinement_assets::MODEL)]["identity"].is_array());

    auto scored = launch_now(request());
    ASSERT_TRUE(scored) << scored.error().debug() << "\n" << test::read_text(dir() / "worker.log");
    auto receipt = refinement_contract::Receipt::from_value(*scored);
    ASSERT_TRUE(receipt) << receipt.error().debug();
    EXPECT_TRUE(receipt->validate(request()));
    ASSERT_EQ(receipt->scores.size(), 3u);
    EXPECT_GT(receipt->scores[1].score, receipt->scores[0].score) << "the candidate sharing the query's words";
    const std::string log = test::read_text(dir() / "worker.log");
    EXPECT_NE(log.find("Refinement asset verification: {\"cache_hits\":2,\"hashed_bytes\":0}"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("red dog"), std::string::npos) << "request text in the log";

    // A touched file is hashed again; its content is unchanged, so the run
    // succeeds and the new certificate carries the new identity.
    const fs::path model = dir() / "weights" / refinement_assets::MODEL;
    fs::last_write_time(model, fs::last_write_time(model) + std::chrono::seconds(5));
    auto rehashed = launch_now(request());
    ASSERT_TRUE(rehashed) << rehashed.error().debug();
    EXPECT_NE(*refinement_assets::cached(root()), *held);
    EXPECT_NE(test::read_text(dir() / "worker.log").find("\"cache_hits\":1,\"hashed_bytes\":1107410784"),
              std::string::npos);

    // Without a certificate nothing may be fetched in a scoring run.
    refinement_assets::forget();
    fs::remove(model);
    auto offline = launch_now(request());
    ASSERT_FALSE(offline);
    EXPECT_TRUE(offline.error().is_invalid("Refinement stopped or exceeded response limit"));
    EXPECT_NE(test::read_text(dir() / "worker.log").find("Refinement failed: ValueError"), std::string::npos);
    EXPECT_FALSE(refinement_assets::cached(root()));
}

// A link in the model's place is refused even when it points at the
// right content.
TEST_F(RefinementProcessTest, TheShippedWorkerRefusesALinkInPlaceOfAPinnedFile) {
    install_interpreter();
    lay_down_weights();
    const fs::path model = dir() / "weights" / refinement_assets::MODEL;
    fs::rename(model, root() / "real.gguf");
    fs::create_symlink(root() / "real.gguf", model);
    auto prepared = tavik::runtime::block_on(prepare(root()));
    ASSERT_FALSE(prepared);
    EXPECT_TRUE(prepared.error().is_invalid("Refinement stopped or exceeded response limit"));
    EXPECT_FALSE(fs::exists(dir() / "ready.json"));
}

}  // namespace
}  // namespace tavik::media_embeddings::refinement_process
