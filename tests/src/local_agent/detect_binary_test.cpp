// Finding a local agent's program and the environment it is started with.

#include "local_agent/detect.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::local_agent::detect {
namespace {

namespace fs = std::filesystem;

void detect_make_program(const fs::path& path, unsigned mode) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    ::chmod(path.c_str(), mode);
}

TEST(DetectBinary, ThePathIsSearchedForAnExecutableFileInOrder) {
    test::ScratchDir dir("detect-binary");
    detect_make_program(dir.path() / "a" / "claude", 0644);  // not executable
    fs::create_directories(dir.path() / "b" / "claude");     // a folder
    detect_make_program(dir.path() / "c" / "claude", 0755);
    detect_make_program(dir.path() / "d" / "claude", 0755);
    test::ScopedEnv path("PATH", "relative/bin::" + (dir.path() / "a").string() + ":" + (dir.path() / "b").string() +
                                     ":" + (dir.path() / "c").string() + ":" + (dir.path() / "d").string());
    EXPECT_EQ(find_binary("claude"), dir.path() / "c" / "claude");
    EXPECT_EQ(find_binary("../c/claude"), std::nullopt) << "a bare name only";
    EXPECT_EQ(resolve_binary(LocalProvider::Claude), dir.path() / "c" / "claude");
    auto gemini = resolve_binary(LocalProvider::Gemini);
    ASSERT_FALSE(gemini);
    EXPECT_EQ(gemini.error(), kGeminiRefusal);
    auto codex = resolve_binary(LocalProvider::Codex);
    ASSERT_FALSE(codex);
    EXPECT_EQ(codex.error(), "Codex CLI is not installed: `codex` was not found on PATH");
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
