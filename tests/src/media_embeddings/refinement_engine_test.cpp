// The reranking engine's offline installation: the manifest's rules over a
// wheelhouse of stand-in wheels the test makes (names, sizes and SHA-256
// from sha256sum), and the uv command lines run against a test uv. Any
// refused wheelhouse must leave uv unstarted.

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "media_embeddings/bootstrap.hpp"
#include "media_embeddings/refinement_engine.hpp"
#include "media_embeddings/refinement_process.hpp"
#include "runtime/runtime.hpp"
#include "support/build_paths.hpp"
#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"

namespace tavik::media_embeddings::refinement_engine {
namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

const char* const kWheels[] = {
    "llama_cpp_python-0.3.36-cp312-cp312-linux_x86_64.whl",
    "numpy-2.5.3-cp312-cp312-manylinux_2_28_x86_64.whl",
    "diskcache-5.6.3-py3-none-any.whl",
    "typing_extensions-4.15.0-py3-none-any.whl",
    "jinja2-3.1.6-py3-none-any.whl",
    "markupsafe-3.0.4-cp312-cp312-manylinux_2_17_x86_64.whl",
};

class RefinementEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(engine());
        for (const char* name : kWheels) {
            test::write_text(engine() / name, std::string("stand-in wheel ") + name + "\n");
            files_.push_back(ojson{{"filename", name},
                                   {"bytes", fs::file_size(engine() / name)},
                                   {"sha256", sha256sum(engine() / name)}});
        }
        const fs::path uv = bootstrap::executable(root());
        fs::create_directories(uv.parent_path());
        fs::copy_file(fs::path(test::build_paths::test_data_dir).parent_path() / "support" / "media_workers" /
                          "fake_uv_engine",
                      uv);
        fs::permissions(uv, fs::perms::owner_all);
    }

    static std::string sha256sum(const fs::path& file) {
        auto out = test::shell_output("sha256sum " + test::shell_quote(file.string()));
        return out ? out->substr(0, 64) : std::string();
    }

    ojson manifest() const {
        return ojson{{"engine", "0.3.36"},
                     {"source_sha256", "832db0699007f1be95a7e41ef12e88926b02ba836461e36a36372db2760c1a2e"},
                     {"build_profile", "cpu-metal-cache-default-v1"},
                     {"platform", "linux-x86_64"},
                     {"cpu_only", true},
                     {"video_decoder", false},
                     {"subprocess", false},
                     {"files", files_}};
    }
    void write_manifest(const ojson& m) const { test::write_text(engine() / "manifest.json", m.dump()); }

    const fs::path& root() const { return scratch_.path(); }
    fs::path engine() const { return root() / "resources" / "media-refinement-engine"; }
    fs::path uv_dir() const { return bootstrap::executable(root()).parent_path(); }
    std::vector<nlohmann::json> starts() const {
        std::vector<nlohmann::json> out;
        std::ifstream log(uv_dir() / "starts.log");
        for (std::string line; std::getline(log, line);) out.push_back(nlohmann::json::parse(line));
        return out;
    }

    test::ScratchDir scratch_{"refinement-engine"};
    ojson files_ = ojson::array();
};

TEST_F(RefinementEngineTest, TheManifestRulesRefuseAWheelhouseBeforeUvRuns) {
    struct Case {
        const char* name;
        std::function<void(ojson&, const fs::path&)> change;
        std::optional<std::string> message;  // none: a JSON error
    };
    auto wheel = [](ojson& m, int i) -> ojson& { return m["files"][i]; };
    const Case cases[] = {
        {"extra key", [](ojson& m, const fs::path&) { m["signed"] = true; }, std::nullopt},
        {"extra wheel key", [&](ojson& m, const fs::path&) { wheel(m, 1)["url"] = "x"; }, std::nullopt},
        {"missing key", [](ojson& m, const fs::path&) { m.erase("subprocess"); }, std::nullopt},
        {"video decoder", [](ojson& m, const fs::path&) { m["video_decoder"] = true; },
         "Unsupported bundled refinement engine"},
        {"macOS build", [](ojson& m, const fs::path&) { m["platform"] = "macos-aarch64"; },
         "Unsupported bundled refinement engine"},
        {"other source", [](ojson& m, const fs::path&) { m["source_sha256"] = std::string(64, '0'); },
         "Unsupported bundled refinement engine"},
        {"17 files",
         [&](ojson& m, const fs::path&) {
             while (m["files"].size() < 17) m["files"].push_back(m["files"][1]);
         },
         "Unsupported bundled refinement engine"},
        {"no files", [](ojson& m, const fs::path&) { m["files"] = ojson::array(); },
         "Unsupported bundled refinement engine"},
        {"size one more", [&](ojson& m, const fs::path&) { wheel(m, 2)["bytes"] = wheel(m, 2)["bytes"].get<int>() + 1; },
         "Bundled wheel size mismatch"},
        {"size one less", [&](ojson& m, const fs::path&) { wheel(m, 2)["bytes"] = wheel(m, 2)["bytes"].get<int>() - 1; },
         "Bundled wheel size mismatch"},
        {"digest off by one",
         [&](ojson& m, const fs::path&) {
             std::string d = wheel(m, 3)["sha256"];
             d.back() = d.back() == '0' ? '1' : '0';
             wheel(m, 3)["sha256"] = d;
         },
         "Bundled engine checksum mismatch"},
        {"digest upper case",
         [&](ojson& m, const fs::path&) {
             std::string d = wheel(m, 3)["sha256"];
             for (auto& c : d) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             wheel(m, 3)["sha256"] = d;
         },
         "Bundled engine checksum mismatch"},
        {"digest of 63", [&](ojson& m, const fs::path&) { wheel(m, 3)["sha256"] = std::string(63, 'a'); },
         "Invalid bundled refinement wheel"},
        {"bytes 0", [&](ojson& m, const fs::path&) { wheel(m, 3)["bytes"] = 0; }, "Invalid bundled refinement wheel"},
        {"same name twice", [&](ojson& m, const fs::path&) { m["files"].push_back(wheel(m, 4)); },
         "Invalid bundled refinement wheel"},
        {"space in name", [&](ojson& m, const fs::path&) { wheel(m, 4)["filename"] = "jinja2-3.1.6-py3 none.whl"; },
         "Invalid bundled refinement wheel"},
        {"slash in name", [&](ojson& m, const fs::path&) { wheel(m, 4)["filename"] = "../jinja2-3.1.6-py3.whl"; },
         "Invalid bundled refinement wheel"},
        {"not a wheel", [&](ojson& m, const fs::path&) { wheel(m, 4)["filename"] = "jinja2-3.1.6.tar.gz"; },
         "Invalid bundled refinement wheel"},
        {"unknown package",
         [&](ojson& m, const fs::path& dir) {
             fs::rename(dir / kWheels[4], dir / "requests-2.32.0-py3-none-any.whl");
             wheel(m, 4)["filename"] = "requests-2.32.0-py3-none-any.whl";
         },
         "Unexpected bundled engine dependency"},
        {"other jinja2", [&](ojson& m, const fs::path&) { wheel(m, 4)["filename"] = "jinja2-3.1.5-py3-none-any.whl"; },
         "Unexpected bundled engine dependency"},
        {"engine wheel in upper case",
         [&](ojson& m, const fs::path& dir) {
             fs::rename(dir / kWheels[0], dir / "LLAMA_CPP_PYTHON-0.3.36-cp312-cp312-linux_x86_64.whl");
             wheel(m, 0)["filename"] = "LLAMA_CPP_PYTHON-0.3.36-cp312-cp312-linux_x86_64.whl";
         },
         "Pinned engine wheel missing"},
        {"no engine wheel", [](ojson& m, const fs::path&) { m["files"].erase(0); }, "Pinned engine wheel missing"},
        {"over budget", [&](ojson& m, const fs::path&) { wheel(m, 5)["bytes"] = 268435456; },
         "Bundled wheelhouse exceeds budget"},
        {"overflow", [&](ojson& m, const fs::path&) { wheel(m, 1)["bytes"] = UINT64_MAX; }, "Wheelhouse size overflow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path copy = root() / ("case-" + std::to_string(&c - cases));
        fs::copy(engine(), copy, fs::copy_options::recursive);
        ojson m = manifest();
        c.change(m, copy);
        test::write_text(copy / "manifest.json", m.dump());
        auto installed = tavik::runtime::block_on(install(root(), copy));
        ASSERT_FALSE(installed);
        if (c.message) {
            EXPECT_TRUE(installed.error().is_invalid(*c.message)) << installed.error().debug();
        } else {
            EXPECT_EQ(installed.error().kind(), EmbeddingError::Kind::Json) << installed.error().debug();
        }
        EXPECT_TRUE(starts().empty()) << "uv ran on a refused wheelhouse";
    }
    // A listed wheel that is not there.
    fs::remove(engine() / kWheels[5]);
    write_manifest(manifest());
    auto missing = requirements(engine());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), EmbeddingError::Kind::Io);
}

TEST_F(RefinementEngineTest, TheManifestIsReadUpTo16384Bytes) {
    std::string text = manifest().dump();
    text += std::string(kManifestLimit - text.size(), ' ');
    test::write_text(engine() / "manifest.json", text);
    auto read = requirements(engine());
    ASSERT_TRUE(read) << read.error().debug();
    test::write_text(engine() / "manifest.json", text + " ");
    auto over = requirements(engine());
    ASSERT_FALSE(over);
    EXPECT_TRUE(over.error().is_invalid("Engine manifest exceeds limit"));
}

TEST_F(RefinementEngineTest, AnInstallationMakesAFreshEnvironmentAndInstallsExactlyTheCheckedWheels) {
    write_manifest(manifest());
    ::setenv("PYTHONPATH", "/nonexistent-user-site", 1);
    auto installed = tavik::runtime::block_on(install(root(), engine()));
    ::unsetenv("PYTHONPATH");
    ASSERT_TRUE(installed) << installed.error().debug();
    const fs::path dir = refinement_process::folder(root());
    const std::string env_dir = (dir / "environment").string();
    const auto runs = starts();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0]["args"], nlohmann::json::array({"--no-config", "venv", "--managed-python", "--python", "3.12",
                                                      "--offline", "--clear", env_dir}));
    EXPECT_EQ(runs[1]["args"],
              nlohmann::json::array({"--no-config", "pip", "install", "--python", env_dir + "/bin/python", "--offline",
                                     "--no-index", "--no-build", "--no-deps", "--require-hashes", "-r",
                                     (dir / "engine-requirements.txt").string()}));
    for (const auto& run : runs) {
        EXPECT_EQ(run["env"]["UV_CACHE_DIR"], (root() / "uv-cache").string());
        EXPECT_EQ(run["env"]["UV_PYTHON_INSTALL_DIR"], (root() / "python").string());
        EXPECT_EQ(run["env"]["PYTHONUTF8"], "1");
        EXPECT_FALSE(run["env"].contains("PYTHONPATH"));
        EXPECT_EQ(run["stdin"], "");
    }
    // Every line names a wheel by its file URL and its manifest digest.
    std::istringstream lines(test::read_text(dir / "engine-requirements.txt"));
    std::size_t i = 0;
    for (std::string line; std::getline(lines, line); ++i) {
        ASSERT_LT(i, std::size(kWheels));
        EXPECT_EQ(line, "file://" + (engine() / kWheels[i]).string() + " --hash=sha256:" + sha256sum(engine() / kWheels[i]));
    }
    EXPECT_EQ(i, std::size(kWheels));
    EXPECT_EQ(test::read_text(dir / "environment" / "installed.txt").size() > 0, true);
    // The log keeps the last step's output, standard output included.
    EXPECT_EQ(test::read_text(dir / "engine-install.log").rfind("fake uv: --no-config pip install", 0), 0u);
    EXPECT_TRUE(fs::is_regular_file(refinement_process::python(root())));
}

TEST_F(RefinementEngineTest, AFailedStepEndsTheInstallationAndAStopKillsUvsGroup) {
    write_manifest(manifest());
    test::write_text(uv_dir() / "fail", "venv");
    auto failed = tavik::runtime::block_on(install(root(), engine()));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is_invalid("Offline refinement engine installation failed"));
    EXPECT_EQ(starts().size(), 1u) << "pip ran after a failed venv";
    EXPECT_NE(test::read_text(refinement_process::folder(root()) / "engine-install.log").find("failing venv"),
              std::string::npos);

    fs::remove(uv_dir() / "fail");
    test::write_text(uv_dir() / "hang", "");
    auto stop = std::make_shared<refinement_stop::Stop>();
    std::thread stopper([&] {
        while (!fs::exists(uv_dir() / "child") || test::read_text(uv_dir() / "child").empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        stop->stop();
    });
    auto stopped = tavik::runtime::block_on(install(root(), engine(), stop));
    stopper.join();
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(stopped.error().is_invalid("Offline refinement engine installation failed"));
    const pid_t child = std::stoi(test::read_text(uv_dir() / "child"));
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = ::kill(child, 0) != 0;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << "uv's child outlived the stop";
}

}  // namespace
}  // namespace tavik::media_embeddings::refinement_engine
