// Finding a local agent's program, its version and the environment it is
// started with.

#include "local_agent/detect.hpp"

#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "local_agent/install.hpp"
#include "runtime/runtime.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::local_agent::detect {
namespace {

namespace fs = std::filesystem;

void detect_make_program(const fs::path& path, unsigned mode, const std::string& body = "#!/bin/sh\n") {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << body;
    ::chmod(path.c_str(), mode);
}

// A program whose --version prints `version`.
void detect_versioned(const fs::path& path, const std::string& version) {
    detect_make_program(path, 0755, "#!/bin/sh\necho '" + version + "'\n");
}

std::string detect_read(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A home, a data folder and a PATH of the test's own folders only.
class DetectDiscovery : public ::testing::Test {
protected:
    fs::path folder(const std::string& name) { return dir_.path() / name; }
    void path(std::initializer_list<std::string> names) {
        std::string value;
        for (const auto& name : names) value += (value.empty() ? "" : ":") + folder(name).string();
        path_.emplace("PATH", value);
    }
    fs::path home() const { return dir_.path() / "home"; }

    test::ScratchDir dir_{"detect-discovery"};
    test::ScopedEnv home_{"HOME", (dir_.path() / "home").string()};
    test::ScopedEnv data_{"XDG_DATA_HOME", (dir_.path() / "data").string()};
    std::optional<test::ScopedEnv> path_;
};

TEST(DetectVersion, TheFirstDigitLedWordIsRead) {
    const struct {
        const char* output;
        std::optional<Version> version;
    } cases[] = {
        {"codex-cli 0.154.0", Version{0, 154, 0}},
        {"2.1", Version{2, 1, 0}},
        {"2.1.5-beta", Version{2, 1, 5}},
        {"2.1.295 (Claude Code)\n", Version{2, 1, 295}},
        {"version 2", std::nullopt},
        {"v2.1.0", std::nullopt},
        {"2.x.1 3.1.1", std::nullopt},  // only the first digit-led word counts
        {"1.2.x", Version{1, 2, 0}},
        {"4294967296.1.0", std::nullopt},  // past 32 bits
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_version(c.output), c.version) << c.output;
    EXPECT_LT((Version{2, 1, 283}), (Version{2, 2, 0}));
    EXPECT_LT((Version{0, 153, 9}), (Version{0, 154, 0}));
}

TEST_F(DetectDiscovery, TheHighestVersionWinsThenTheEarlierFolder) {
    // PATH holds 2.1.290, ~/.local/bin 2.1.300: the higher version.
    detect_versioned(folder("p1/claude"), "2.1.290 (Claude Code)");
    detect_versioned(home() / ".local/bin/claude", "2.1.300 (Claude Code)");
    path({"p1"});
    EXPECT_EQ(find_binary(LocalProvider::Claude), home() / ".local/bin/claude");

    // The same version twice: the earlier folder.
    detect_versioned(folder("p2/codex"), "codex-cli 0.154.1");
    detect_versioned(folder("p3/codex"), "codex-cli 0.154.1");
    // An unknown version ranks below any known one, yet is kept.
    detect_versioned(folder("p4/codex"), "unknown build");
    path({"p4", "p2", "p3"});
    EXPECT_EQ(find_binary(LocalProvider::Codex), folder("p2/codex"));
    path({"p4"});
    EXPECT_EQ(find_binary(LocalProvider::Codex), folder("p4/codex"));

    // Not a regular executable file: skipped.
    detect_make_program(folder("p5/codex"), 0644, "#!/bin/sh\necho 9.9.9\n");
    fs::create_directories(folder("p6/codex"));
    path({"p5", "p6", "p3"});
    EXPECT_EQ(find_binary(LocalProvider::Codex), folder("p3/codex"));
}

TEST_F(DetectDiscovery, StubsOldVersionsAndUnreachableInterpretersAreSkipped) {
    detect_versioned(folder("ok/claude"), "2.1.290");
    // An installer's placeholder: small, and says so.
    std::string stub = "#!/bin/sh\n# Claude Code native binary not installed; run the installer.\necho 2.1.400\n";
    stub.resize(300, '#');
    detect_make_program(folder("stub/claude"), 0755, stub + "\n");
    path({"stub", "ok"});
    EXPECT_EQ(find_binary(LocalProvider::Claude), folder("ok/claude"));

    // An `env -S` script whose interpreter is nowhere in its search path.
    detect_make_program(folder("script/claude"), 0755, "#!/usr/bin/env -S tavik-test-interp --no-warnings\n");
    path({"script", "ok"});
    EXPECT_EQ(find_binary(LocalProvider::Claude), folder("ok/claude"));
    // With the interpreter beside it, it is a candidate (and runs).
    detect_make_program(folder("script/tavik-test-interp"), 0755, "#!/bin/sh\necho 2.1.299\n");
    fs::last_write_time(folder("script/claude"), fs::file_time_type::clock::now() + std::chrono::seconds(5));
    EXPECT_EQ(find_binary(LocalProvider::Claude), folder("script/claude"));
    // No env: never subject to the interpreter test.
    detect_make_program(folder("direct/claude"), 0755, "#!/nonexistent/node\n");
    path({"direct"});
    EXPECT_EQ(find_binary(LocalProvider::Claude), folder("direct/claude"));

    // Below the floor.
    detect_versioned(folder("old/claude"), "2.1.100 (Claude Code)");
    path({"old"});
    EXPECT_EQ(find_binary(LocalProvider::Claude), std::nullopt);
    // Then the managed runtime, else the previously managed one, untested.
    const auto previous = install::previous_claude_binary();
    const auto managed = install::managed_binary(LocalProvider::Claude);
    ASSERT_TRUE(previous && managed);
    EXPECT_EQ(*managed, dir_.path() / "data/tavik/runtimes/claude/2.1.295/claude");
    detect_versioned(*previous, "2.1.273");
    EXPECT_EQ(find_binary(LocalProvider::Claude), previous);
    detect_versioned(*managed, "2.1.295");
    EXPECT_EQ(find_binary(LocalProvider::Claude), managed);
    // The previously managed fallback is Claude Code's alone.
    EXPECT_EQ(find_binary(LocalProvider::Codex), std::nullopt);
}

TEST_F(DetectDiscovery, ExtraFoldersFollowHomeThenNvmDescendingThenTheFixedOnes) {
    for (const char* v : {"v18.20.0", "v20.11.1", "v9.11.2"}) fs::create_directories(home() / ".nvm/versions/node" / v);
    const std::vector<fs::path> expected = {
        home() / ".local/bin",   home() / ".npm-global/bin", home() / ".volta/bin",
        home() / ".bun/bin",     home() / ".codex/bin",      home() / ".nvm/versions/node/v9.11.2/bin",
        home() / ".nvm/versions/node/v20.11.1/bin", home() / ".nvm/versions/node/v18.20.0/bin",
        "/opt/homebrew/bin",     "/usr/local/bin",           "/usr/bin",
    };
    EXPECT_EQ(extra_bin_dirs(), expected);
    test::ScopedEnv profile("USERPROFILE", "x");
    ::unsetenv("HOME");
    ::unsetenv("USERPROFILE");
    EXPECT_EQ(extra_bin_dirs(), (std::vector<fs::path>{"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"}));
}

TEST_F(DetectDiscovery, VersionRunsOncePerModificationTime) {
    const fs::path counter = folder("runs");
    const fs::path program = folder("v/claude");
    detect_make_program(program, 0755, "#!/bin/sh\necho x >> '" + counter.string() + "'\necho 2.1.290\n");
    path({"v"});
    EXPECT_EQ(cli_version(program), (Version{2, 1, 290}));
    EXPECT_EQ(find_binary(LocalProvider::Claude), program);
    EXPECT_EQ(find_binary(LocalProvider::Claude), program);
    EXPECT_EQ(detect_read(counter), "x\n") << "one run for the file as it is";
    fs::last_write_time(program, fs::file_time_type::clock::now() + std::chrono::seconds(10));
    EXPECT_EQ(find_binary(LocalProvider::Claude), program);
    EXPECT_EQ(detect_read(counter), "x\nx\n") << "a touched file runs again";
}

TEST_F(DetectDiscovery, AVersionRunPastTheLimitIsKilledAndRemembersUnknown) {
    const fs::path counter = folder("sleeps");
    const fs::path pid_file = folder("pid");
    const fs::path program = folder("s/agy");
    detect_make_program(program, 0755,
                        "#!/bin/sh\necho x >> '" + counter.string() + "'\necho $$ > '" + pid_file.string() +
                            "'\nexec sleep 30\n");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(cli_version(program, std::chrono::milliseconds(300)), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    const std::string pid = detect_read(pid_file);
    ASSERT_FALSE(pid.empty());
    EXPECT_FALSE(fs::exists("/proc/" + pid.substr(0, pid.find('\n')))) << "killed and reaped";
    // Unchanged file: unknown from the cache, nothing run.
    EXPECT_EQ(cli_version(program, std::chrono::milliseconds(300)), std::nullopt);
    EXPECT_EQ(detect_read(counter), "x\n");
    // An unknown version passes (no floor for agy).
    path({"s"});
    EXPECT_EQ(find_binary(LocalProvider::Gemini), program);
    EXPECT_EQ(detect_read(counter), "x\n");
}

TEST_F(DetectDiscovery, ResolveRefusesGeminiAndNamesAMissingProgram) {
    detect_versioned(folder("g/agy"), "1.2.7");
    path({"g"});
    auto gemini = runtime::block_on(resolve_binary(LocalProvider::Gemini));
    ASSERT_FALSE(gemini);
    EXPECT_EQ(gemini.error(), kGeminiRefusal);
    EXPECT_EQ(gemini.error().size(), 213U);
    auto codex = runtime::block_on(resolve_binary(LocalProvider::Codex));
    ASSERT_FALSE(codex);
    EXPECT_EQ(codex.error(), "local_agent_not_installed: codex");
    detect_versioned(folder("c/claude"), "2.1.290");
    path({"c"});
    EXPECT_EQ(runtime::block_on(resolve_binary(LocalProvider::Claude)), folder("c/claude"));
}

TEST(DetectBinary, TheChildGetsTheSearchPathAndLosesTheNestingMarkers) {
    test::ScratchDir dir("detect-command");
    const fs::path program = dir.path() / "tools" / "claude";
    detect_make_program(program, 0755);
    test::ScopedEnv path("PATH", "/usr/bin:/bin");
    test::ScopedEnv nested("CLAUDECODE", "1");
    test::ScopedEnv entry("CLAUDE_CODE_ENTRYPOINT", "cli");
    test::ScopedEnv kept("TAVIK_DETECT_KEPT", "yes");

    const auto search = child_path(program);
    ASSERT_TRUE(search);
    EXPECT_TRUE(search->starts_with((dir.path() / "tools").string() + ":/usr/bin:/bin:")) << *search;

    const ProcessCommand command = command_for(program);
    EXPECT_EQ(command.command.program, program);
    EXPECT_TRUE(command.options.clean_environment);
    EXPECT_FALSE(command.options.stdin_pipe);
    const auto& env = command.command.environment;
    const auto value_of = [&](std::string_view name) -> std::optional<std::string> {
        const auto found = std::ranges::find_if(env, [&](const auto& pair) { return pair.first == name; });
        if (found == env.end()) return std::nullopt;
        return found->second;
    };
    EXPECT_EQ(value_of("CLAUDECODE"), std::nullopt);
    EXPECT_EQ(value_of("CLAUDE_CODE_ENTRYPOINT"), std::nullopt);
    EXPECT_EQ(value_of("TAVIK_DETECT_KEPT"), "yes");
    EXPECT_EQ(value_of("PATH"), search);
    EXPECT_EQ(std::ranges::count_if(env, [](const auto& pair) { return pair.first == "PATH"; }), 1);

    // A folder whose name holds the separator cannot be joined.
    const fs::path odd = dir.path() / "odd:dir" / "claude";
    detect_make_program(odd, 0755);
    EXPECT_EQ(child_path(odd), std::nullopt);
    const ProcessCommand unjoined = command_for(odd);
    const auto inherited =
        std::ranges::find_if(unjoined.command.environment, [](const auto& pair) { return pair.first == "PATH"; });
    ASSERT_NE(inherited, unjoined.command.environment.end());
    EXPECT_EQ(inherited->second, "/usr/bin:/bin") << "the PATH as it is";
}

TEST(DetectBinary, TheChildsSearchPathHoldsOnlyAbsoluteFolders) {
    test::ScratchDir dir("detect-relative");
    const fs::path program = dir.path() / "tools" / "claude";
    detect_make_program(program, 0755);
    // Empty entries (leading, doubled, trailing) and relative ones name the
    // working folder; none of them may reach the child.
    test::ScopedEnv path("PATH", ":/usr/bin::bin:./local:/bin:");
    const auto search = child_path(program);
    ASSERT_TRUE(search);
    EXPECT_TRUE(search->starts_with((dir.path() / "tools").string() + ":/usr/bin:/bin")) << *search;
    std::string_view rest = *search;
    for (;;) {
        const std::string_view entry = rest.substr(0, rest.find(':'));
        EXPECT_TRUE(entry.starts_with('/')) << "entry '" << entry << "' in " << *search;
        if (entry.size() == rest.size()) break;
        rest.remove_prefix(entry.size() + 1);
    }
}

}  // namespace
}  // namespace tavik::local_agent::detect
