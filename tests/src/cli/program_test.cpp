// The built and installed program: its help, and finding tavik-app beside
// itself, also through a link in the user's own bin folder.

#include <unistd.h>

#include "cli_fixture.hpp"
#include "run.hpp"

namespace tavik::test::cli {
namespace {

using nlohmann::json;

class CliProgram : public CliHome {
protected:
    Ran tavik(const std::string& program, const std::string& args, const std::string& env = "") {
        return run_shell("env -u TAVIK_APP_BIN HOME=" + shell_quoted((scratch() / "home").string()) +
                         " XDG_DATA_HOME=" + shell_quoted((scratch() / "home" / "data").string()) + " " + env + " " +
                         shell_quoted(program) + " " + args + " 2>&1");
    }
};

TEST_F(CliProgram, HelpFormsPrintTheHelpAndExitZero) {
    const std::string expected = std::string(tavik::cli::help_text()) + "\n";
    for (const char* args : {"", "-h", "help", "--help"}) {
        const Ran ran = tavik(tavik::test::build_paths::cli_program, args);
        EXPECT_EQ(ran.code, 0) << args;
        EXPECT_EQ(ran.out, expected) << args;
    }
    const Ran two = tavik(tavik::test::build_paths::cli_program, "help --help");
    EXPECT_EQ(two.code, 2);
    // Not a help form: a tool's help, which needs a session first.
    EXPECT_EQ(json::parse(two.out)["error"], "no open session");
}

TEST_F(CliProgram, InstallPutsTavikBesideTavikAppAndALinkStillFindsIt) {
    const fs::path prefix = scratch() / "prefix";
    const std::string build = tavik::test::build_paths::cli_build_dir;
    const Ran installed = run_shell(shell_quoted(tavik::test::build_paths::cmake_command) + " --install " +
                                    shell_quoted(build + "/tavik-cli") + " --prefix " + shell_quoted(prefix.string()) +
                                    " 2>&1");
    ASSERT_EQ(installed.code, 0) << installed.out;
    const fs::path bin = prefix / "bin";
    ASSERT_TRUE(fs::is_regular_file(bin / "tavik"));
    // tavik-app's own rule installs into the same folder.
    const std::string app_rules = read_text(build + "/src/cmake_install.cmake");
    EXPECT_NE(app_rules.find("${CMAKE_INSTALL_PREFIX}/bin\" TYPE EXECUTABLE FILES \"" + build + "/src/tavik-app\""),
              std::string::npos);

    // A stand-in tavik-app beside the installed tavik records how it was
    // started and exits; with command-line control off the run ends at once.
    const fs::path marker = scratch() / "started-with";
    std::ofstream(bin / "tavik-app") << "#!/bin/sh\nprintf '%s' \"$*\" > " << shell_quoted(marker.string()) << "\n";
    ::chmod((bin / "tavik-app").c_str(), 0755);
    const fs::path user_bin = scratch() / "home" / ".local" / "bin";
    fs::create_directories(user_bin);
    fs::create_symlink(bin / "tavik", user_bin / "tavik");

    const Ran ran = tavik((user_bin / "tavik").string(), "status");
    EXPECT_EQ(ran.code, 3) << ran.out;
    EXPECT_EQ(json::parse(ran.out)["error"], "Tavik is not accepting command-line control") << ran.out;
    EXPECT_EQ(read_text(marker), "--background");
}

}  // namespace
}  // namespace tavik::test::cli
