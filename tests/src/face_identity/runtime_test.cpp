// The face worker seen from the application: the runtime's states, the
// answer line, the command line, preparation and scoring against a test uv
// whose stand-in scripts take the worker's place, and the time limits that
// end a worker with its whole group.

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "face_identity/runtime.hpp"
#include "media_embeddings/bootstrap.hpp"
#include "runtime/runtime.hpp"
#include "support/build_paths.hpp"
#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"
#include "utils/hash.hpp"

namespace tavik::face_identity::runtime {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

class FaceRuntime : public ::testing::Test {
protected:
    void SetUp() override { limits() = Limits{}; }
    void TearDown() override { limits() = Limits{}; }

    const fs::path& folder() const { return scratch_.path(); }
    fs::path uv() const { return media_embeddings::bootstrap::executable(folder()); }
    void install_uv() {
        fs::create_directories(uv().parent_path());
        fs::copy_file(fs::path(test::build_paths::test_data_dir).parent_path() / "support" / "media_workers" / "fake_uv",
                      uv(), fs::copy_options::overwrite_existing);
        fs::permissions(uv(), fs::perms::owner_all);
    }
    // A stand-in in the worker's place: prints `out` (a preparation run the
    // text of stand_in_prepare, when there is one), exits with `status`.
    void stand_in(const std::string& out, int status = 0, const std::string& before = "") {
        install_uv();
        const fs::path script = folder() / "stand_in.py";
        test::write_text(folder() / "stand_in_out", out);
        test::write_text(script, "import os, sys\nhere = os.path.dirname(os.path.abspath(__file__))\n"
                                 "open(os.path.join(here, 'stand_in_in'), 'w').write(sys.stdin.read())\n" +
                                     before +
                                     "answer = 'stand_in_prepare' if '--prepare' in sys.argv and os.path.exists(\n"
                                     "    os.path.join(here, 'stand_in_prepare')) else 'stand_in_out'\n"
                                     "sys.stdout.write(open(os.path.join(here, answer)).read())\n"
                                     "sys.exit(" + std::to_string(status) + ")\n");
        test::write_text(uv().parent_path() / "override", script.string() + "\n");
    }
    void lay_down_weights() {
        fs::create_directories(folder() / "weights");
        for (auto [name, bytes] : {std::pair{"yunet.onnx", kDetectorBytes}, std::pair{"glintr100.onnx", kRecognizerBytes}}) {
            { std::ofstream(folder() / "weights" / name); }
            fs::resize_file(folder() / "weights" / name, bytes);
        }
    }
    void write_receipt(json receipt) { test::write_text(folder() / "ready.json", receipt.dump()); }
    json good_receipt() const { return {{"ready", true}, {"scripts_sha256", script_digest()}, {"weights", nullptr}}; }

    Expected<Scores> score_now() {
        return tavik::runtime::block_on(score(folder(), {"/refs/a.png"}, {"/take/0.png", "/take/1.png"}, folder() / "crops"));
    }

    test::ScratchDir scratch_{"face-runtime"};
};

TEST_F(FaceRuntime, StatesFollowTheUvTheWeightsAndTheReceipt) {
    EXPECT_FALSE(usable(folder()));
    install_uv();
    EXPECT_FALSE(usable(folder()));
    lay_down_weights();
    EXPECT_TRUE(usable(folder())) << "weights of the right sizes";
    EXPECT_FALSE(ready(folder()));
    write_receipt(good_receipt());
    EXPECT_TRUE(ready(folder()));
    json as_string = good_receipt();
    as_string["ready"] = "true";
    write_receipt(as_string);
    EXPECT_FALSE(ready(folder()));
    json stale = good_receipt();
    stale["scripts_sha256"] = std::string(64, '0');
    write_receipt(stale);
    EXPECT_FALSE(ready(folder()));
    fs::resize_file(folder() / "weights" / "yunet.onnx", kDetectorBytes - 1);
    EXPECT_FALSE(weights_present(folder()));
    EXPECT_FALSE(usable(folder()));
    EXPECT_EQ(script_digest(), utils::sha256_hex(std::string(worker_script()) + std::string(worker_lock())));
}

TEST_F(FaceRuntime, OnlyTheLastNonBlankLineIsTheAnswer) {
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<json> value;  // none: an error
        FaceIdentityError::Kind kind = FaceIdentityError::Kind::Worker;
    };
    const Case cases[] = {
        {"warnings first", "warning: slow\n{\"a\":1}\n", json{{"a", 1}}},
        {"trailing blanks and CRLF", "{\"a\":2}\r\n  \n\t\n", json{{"a", 2}}},
        {"no final line feed", "noise\n{\"a\":3}", json{{"a", 3}}},
        {"invalid UTF-8 earlier", "\xff\xfe\n[1]\n", json::array({1})},
        {"nothing", "", std::nullopt, FaceIdentityError::Kind::Worker},
        {"blank only", " \n\r\n", std::nullopt, FaceIdentityError::Kind::Worker},
        {"answer then noise", "{\"a\":1}\nnot json\n", std::nullopt, FaceIdentityError::Kind::Json},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = last_json_line(c.bytes);
        if (c.value) {
            ASSERT_TRUE(got);
            EXPECT_EQ(*got, *c.value);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().kind(), c.kind);
        }
    }
    EXPECT_EQ(last_json_line("").error().display(), "Face check: The face check answered nothing");
}

TEST_F(FaceRuntime, TheCommandWritesTheScriptsAndNamesTheFolder) {
    test::write_text(folder() / "worker.log", "old run");
    auto command = worker("/opt/uv", folder(), true, false);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->program, "/opt/uv");
    EXPECT_EQ(command->arguments,
              (std::vector<std::string>{"--no-config", "run", "--managed-python", "--python", "3.12", "--locked",
                                        "--no-project", "--offline", "--script", (folder() / "worker_face.py").string(),
                                        "--cache", (folder() / "weights").string()}));
    EXPECT_EQ(command->working_directory, folder());
    EXPECT_EQ(test::read_text(folder() / "worker_face.py"), worker_script());
    EXPECT_EQ(test::read_text(folder() / "worker_face.py.lock"), worker_lock());
    EXPECT_EQ(test::read_text(folder() / "worker.log"), "");
    auto preparing = worker("/opt/uv", folder(), false, true);
    ASSERT_TRUE(preparing);
    EXPECT_EQ(preparing->arguments.back(), "--prepare");
    EXPECT_EQ(std::count(preparing->arguments.begin(), preparing->arguments.end(), "--offline"), 0);
}

TEST_F(FaceRuntime, APreparationWritesTheReceiptOnlyForACleanReadyAnswer) {
    const json weights = {{"yunet.onnx", "8f"}, {"glintr100.onnx", "a7"}};
    stand_in("fetching\n" + json{{"ready", true}, {"weights", weights}}.dump() + "\n");
    auto prepared = tavik::runtime::block_on(prepare(folder()));
    ASSERT_TRUE(prepared) << prepared.error().display();
    EXPECT_EQ(test::read_text(folder() / "ready.json"),
              json({{"ready", true}, {"scripts_sha256", script_digest()}, {"weights", weights}}).dump());
    EXPECT_TRUE(ready(folder()));

    const std::string log = (folder() / "worker.log").string();
    struct Case {
        const char* name;
        std::string out;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {"answer, then failed", json{{"ready", true}}.dump() + "\n", 1,
         "Face check setup: Preparing the face check failed; log: " + log},
        {"not ready", json{{"ready", "true"}}.dump() + "\n", 0,
         "Face check setup: Preparing the face check failed; log: " + log},
        {"nothing", "", 0, "Face check: The face check answered nothing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stand_in(c.out, c.status);
        auto failed = tavik::runtime::block_on(prepare(folder()));
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().display(), c.message);
        EXPECT_TRUE(ready(folder())) << "a failed preparation keeps the earlier receipt";
    }
}

TEST_F(FaceRuntime, ScoringNeedsAPreparedRuntimeAndReadsTheScores) {
    auto unprepared = score_now();
    ASSERT_FALSE(unprepared);
    EXPECT_EQ(unprepared.error().display(), "Face check: prepare it first");

    // Weights but a stale receipt: prepared again, then scored.
    lay_down_weights();
    const json answer = {{"reference_faces", 1},
                         {"references", {{{"source", 0}, {"crop", "/crops/reference-0.png"}}}},
                         {"frames", {json::array({{{"similarity", 0.61}, {"reference", 0}, {"height", 120}, {"yaw", -0.05},
                                                   {"crop", nullptr}}}),
                                     json::array()}}};
    test::write_text(folder() / "stand_in_prepare", json{{"ready", true}}.dump() + "\n");
    stand_in(answer.dump() + "\n");
    auto scored = score_now();
    ASSERT_TRUE(scored) << scored.error().display();
    EXPECT_TRUE(ready(folder()));
    EXPECT_EQ(scored->reference_faces, 1u);
    ASSERT_EQ(scored->references.size(), 1u);
    EXPECT_EQ(scored->references[0].crop, "/crops/reference-0.png");
    ASSERT_EQ(scored->frames.size(), 2u);
    ASSERT_EQ(scored->frames[0].size(), 1u);
    EXPECT_FLOAT_EQ(*scored->frames[0][0].similarity, 0.61f);
    EXPECT_EQ(scored->frames[0][0].height, 120u);
    EXPECT_TRUE(scored->frames[1].empty());
    EXPECT_EQ(json::parse(test::read_text(folder() / "stand_in_in")),
              (json{{"frames", {"/take/0.png", "/take/1.png"}}, {"references", {"/refs/a.png"}}}));

    struct Case {
        const char* name;
        std::string out;
        int status;
        std::optional<std::string> message;  // none: a JSON error
    };
    const std::string log = (folder() / "worker.log").string();
    const Case cases[] = {
        {"references missing", json{{"reference_faces", 0}, {"frames", json::array()}}.dump() + "\n", 0, ""},
        {"no frames", json{{"reference_faces", 0}}.dump() + "\n", 0, std::nullopt},
        {"no count", json{{"frames", json::array()}}.dump() + "\n", 0, std::nullopt},
        {"array form", "[0, [], [[]]]\n", 0, ""},
        {"answer, then failed", answer.dump() + "\n", 1, "Face check: The face check failed; log: " + log},
        {"nothing", "", 0, "Face check: The face check answered nothing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stand_in(c.out, c.status);
        auto got = score_now();
        if (c.message && c.message->empty()) {
            EXPECT_TRUE(got) << got.error().display();
        } else if (c.message) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().display(), *c.message);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().kind(), FaceIdentityError::Kind::Json) << got.error().display();
        }
    }
}

TEST_F(FaceRuntime, AWorkerPastItsLimitIsEndedWithItsGroup) {
    lay_down_weights();
    write_receipt(good_receipt());
    stand_in("", 0,
             "import subprocess, time\n"
             "child = subprocess.Popen(['/bin/sleep', '600'])\n"
             "open(os.path.join(here, 'child'), 'w').write(str(child.pid))\n"
             "time.sleep(600)\n");
    limits().score = std::chrono::milliseconds(1500);
    auto timed_out = score_now();
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().display(), "Face check: The face check timed out");
    ASSERT_TRUE(fs::exists(folder() / "child"));
    const pid_t child = std::stoi(test::read_text(folder() / "child"));
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = ::kill(child, 0) != 0;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << "the worker's child outlived the limit";
}

}  // namespace
}  // namespace tavik::face_identity::runtime
