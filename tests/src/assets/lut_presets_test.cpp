// The preset folder and manifest are fixed once per process, so every case
// runs in a child process of its own (a death test that re-runs this test
// alone) and reports what it found wrong on its error output.

#include "assets/lut_presets.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "types/lut_parser.hpp"
#include "utils/log.hpp"
#include "utils/uuid.hpp"

namespace tavik::lut_presets {
namespace {

namespace fs = std::filesystem;

class Problems {
public:
    template <class A, class B>
    void expect_eq(const A& got, const B& want, std::string_view what) {
        if (got == want) return;
        std::ostringstream os;
        os << what << ": got " << describe(got) << ", want " << describe(want) << '\n';
        text_ += os.str();
    }
    const std::string& text() const { return text_; }

private:
    template <class T>
    static std::string describe(const T& v) {
        std::ostringstream os;
        if constexpr (requires { v.has_value(); }) {
            if (!v) return "nothing";
            os << *v;
        } else {
            os << v;
        }
        return os.str();
    }
    std::string text_;
};

template <class Scenario>
void run_child(Scenario scenario) {
    Problems problems;
    scenario(problems);
    if (!problems.text().empty()) {
        std::fputs(problems.text().c_str(), stderr);
        std::_Exit(1);
    }
    std::_Exit(0);
}

template <class Scenario>
void in_child_process(Scenario scenario) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_child(scenario), ::testing::ExitedWithCode(0), "");
}

// A resource folder with resources/luts holding `files` (name, content).
fs::path resource_folder(std::initializer_list<std::pair<const char*, std::string>> files) {
    const fs::path root = fs::path(::testing::TempDir()) / ("presets-" + utils::Uuid::v4().to_string());
    fs::create_directories(root / "resources" / "luts");
    for (const auto& [name, content] : files) {
        std::ofstream(root / "resources" / "luts" / name, std::ios::binary) << content;
    }
    return root;
}

const std::string kCube = "LUT_1D_SIZE 2\n0 0 0\n1 1 1\n";

std::size_t count(const log::Capture& capture, std::string_view message) {
    return capture.with_message(message).size();
}

TEST(LutPresets, ResolvesExactNamesAndChecksTheFileEveryTime) {
    in_child_process([](Problems& p) {
        log::Capture capture;
        const fs::path root = resource_folder(
            {{"presets.json", R"({"Warm": "cold.cube", "Warm": "warm.cube", "Gone": "gone.cube"})"},
             {"warm.cube", kCube}});
        const fs::path dir = root / "resources" / "luts";
        set_preset_dir_from(root);
        p.expect_eq(preset_dir(), dir, "preset folder");
        const auto ready = capture.with_message("input LUT preset directory ready");
        p.expect_eq(ready.size(), 1u, "ready events");
        if (!ready.empty()) p.expect_eq(ready[0].field("path"), dir.string(), "ready path");

        p.expect_eq(resolve("Warm"), std::optional(dir / "warm.cube"), "exact name, later member");
        p.expect_eq(resolve("warm"), std::optional<fs::path>(), "other letter case");
        p.expect_eq(resolve(" Warm"), std::optional<fs::path>(), "surrounding blank");
        p.expect_eq(resolve("Gone"), std::optional<fs::path>(), "missing file");

        fs::rename(dir / "warm.cube", root / "aside.cube");
        p.expect_eq(resolve("Warm"), std::optional<fs::path>(), "deleted file");
        fs::rename(root / "aside.cube", dir / "warm.cube");
        p.expect_eq(resolve("Warm"), std::optional(dir / "warm.cube"), "restored file");

        const fs::path other = resource_folder({{"presets.json", "{}"}});
        set_preset_dir_from(other);
        p.expect_eq(count(capture, "input LUT preset directory ready"), 2u, "second ready event");
        p.expect_eq(preset_dir(), dir, "first folder kept");
        p.expect_eq(count(capture, "input LUT preset manifest unreadable"), 0u, "manifest warnings");
    });
}

TEST(LutPresets, UnreadableManifestIsLoggedOnceAndKeptForTheProcess) {
    in_child_process([](Problems& p) {
        log::Capture capture;
        const fs::path root = resource_folder(
            {{"presets.json", R"({"a": "a.cube", "b": 1})"}, {"a.cube", kCube}});
        const fs::path dir = root / "resources" / "luts";
        set_preset_dir_from(root);
        p.expect_eq(resolve("a"), std::optional<fs::path>(), "first lookup");
        p.expect_eq(resolve("a"), std::optional<fs::path>(), "second lookup");
        std::ofstream(dir / "presets.json", std::ios::trunc) << R"({"a": "a.cube"})";
        p.expect_eq(resolve("a"), std::optional<fs::path>(), "manifest repaired later");
        const auto warnings = capture.with_message("input LUT preset manifest unreadable");
        p.expect_eq(warnings.size(), 1u, "warnings");
        if (!warnings.empty()) {
            p.expect_eq(warnings[0].field("path"), (dir / "presets.json").string(), "warning path");
            p.expect_eq(warnings[0].level == log::Level::warn, true, "warning level");
        }
    });
}

TEST(LutPresets, MissingManifestDisablesPresetsUntilRestart) {
    in_child_process([](Problems& p) {
        log::Capture capture;
        const fs::path root = resource_folder({{"a.cube", kCube}});
        set_preset_dir_from(root);
        p.expect_eq(resolve("a"), std::optional<fs::path>(), "without manifest");
        std::ofstream(root / "resources" / "luts" / "presets.json") << R"({"a": "a.cube"})";
        p.expect_eq(resolve("a"), std::optional<fs::path>(), "manifest added later");
        p.expect_eq(count(capture, "input LUT preset manifest unreadable"), 1u, "warnings");
    });
}

// Without installed resources the source tree's presets serve, and every
// shipped preset resolves to a file the full reader accepts.
TEST(LutPresets, FallbackFolderServesTheShippedPresets) {
    in_child_process([](Problems& p) {
        log::Capture capture;
        const fs::path bare = fs::path(::testing::TempDir()) / ("bare-" + utils::Uuid::v4().to_string());
        fs::create_directories(bare);
        set_preset_dir_from(bare);
        set_preset_dir_from(std::unexpected(std::string("no bundle")));
        const auto missing =
            capture.with_message("bundled input LUT presets not found; presets will not apply");
        p.expect_eq(missing.size(), 1u, "not-found warnings");
        if (!missing.empty()) {
            p.expect_eq(missing[0].field("path"), (bare / "resources" / "luts").string(), "looked for");
        }
        const auto unresolved = capture.with_message("could not resolve the resource directory");
        p.expect_eq(unresolved.size(), 1u, "unresolved warnings");
        if (!unresolved.empty()) p.expect_eq(unresolved[0].field("error"), std::string("no bundle"), "error");

        const fs::path source_luts = fs::path(TAVIK_TEST_DATA_DIR) / ".." / ".." / "resources" / "luts";
        std::error_code ec;
        p.expect_eq(fs::equivalent(preset_dir(), source_luts, ec), true, "fallback is the source tree");
        for (const char* name : {"linear-to-rec709", "rec709-to-linear", "linear-to-srgb",
                                 "srgb-to-linear", "rec2020-to-rec709"}) {
            const auto path = resolve(name);
            p.expect_eq(path.has_value(), true, std::string("shipped preset ") + name);
            if (!path) continue;
            const auto lut = commands::lut_parser::parse_cube_full(*path);
            p.expect_eq(lut.has_value(), true, std::string("reads ") + name);
        }
        p.expect_eq(count(capture, "input LUT preset manifest unreadable"), 0u, "manifest warnings");
    });
}

}  // namespace
}  // namespace tavik::lut_presets
