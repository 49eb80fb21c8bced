// The `tavik` command link in temporary folders, with a stand-in for the
// elevation program that runs the step (0), reports a dismissed prompt
// (126) or fails (1).

#include "control/command_link.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

namespace tavik::control::command_link {
namespace {

namespace fs = std::filesystem;

class ControlCommandLink : public ::testing::Test {
protected:
    fs::path root;
    Places places;

    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tavik-link-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        fs::create_directories(root / "app");
        write(root / "app" / "it's tavik", "#!/bin/sh\n");
        places.command = root / "app" / "it's tavik";
        places.user_link = root / "home" / ".local" / "bin" / "tavik";
        places.system_link = root / "usr-local" / "bin" / "tavik";
        places.elevation = stand_in(0);
    }
    void TearDown() override { fs::remove_all(root); }

    static void write(const fs::path& path, const std::string& text) {
        std::ofstream(path) << text;
    }
    static std::string read_text(const fs::path& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path stand_in(int code) {
        const fs::path script = root / ("elevate-" + std::to_string(code));
        std::string body = "#!/bin/sh\necho \"$@\" > \"" + (root / "elevated").string() + "\"\n";
        if (code == 0) body += "exec \"$@\"\n";
        if (code == 1) body += "echo '  Not authorized.  ' >&2\nexit 1\n";
        if (code == 126) body += "exit 126\n";
        write(script, body);
        fs::permissions(script, fs::perms::owner_all);
        return script;
    }
};

TEST_F(ControlCommandLink, TheUsersFolderComesFirstAndItsFilesAreLeftAlone) {
    fs::create_directories(places.user_link.parent_path());
    fs::create_directories(places.system_link.parent_path());
    ASSERT_TRUE(install(places));
    EXPECT_TRUE(links_to(places.user_link, *places.command));
    EXPECT_FALSE(fs::exists(fs::symlink_status(places.system_link)));
    ASSERT_TRUE(install(places));  // already linked: nothing changes

    // A file of the user's own is not replaced; the system folder is used.
    fs::remove(places.user_link);
    write(places.user_link, "mine");
    ASSERT_TRUE(install(places));
    EXPECT_TRUE(links_to(places.system_link, *places.command));
    EXPECT_FALSE(fs::exists(root / "elevated"));

    // Removing takes our links and leaves the file and foreign links.
    const fs::path foreign = root / "usr-local" / "bin" / "other";
    fs::create_symlink("/opt/elsewhere/tavik", foreign);
    ASSERT_TRUE(remove(places));
    EXPECT_FALSE(fs::exists(fs::symlink_status(places.system_link)));
    EXPECT_TRUE(fs::is_regular_file(places.user_link));
    EXPECT_TRUE(fs::is_symlink(foreign));
}

TEST_F(ControlCommandLink, StaleLinksAreReplacedByInstallingAndKeptByRemoving) {
    fs::create_directories(places.system_link.parent_path());
    fs::create_symlink("/opt/old-tavik/tavik", places.system_link);
    ASSERT_TRUE(remove(places));
    EXPECT_EQ(fs::read_symlink(places.system_link), "/opt/old-tavik/tavik");
    ASSERT_TRUE(install(places));
    EXPECT_TRUE(links_to(places.system_link, *places.command));

    fs::remove(places.system_link);
    write(places.system_link, "another");
    EXPECT_EQ(install(places).error(), places.system_link.string() + " is another program; Tavik leaves it alone");
}

TEST_F(ControlCommandLink, AMissingSystemFolderIsMadeThroughTheElevationProgram) {
    places.may_elevate = [](const fs::path&) { return true; };  // as for a command installed by root
    ASSERT_TRUE(install(places));
    EXPECT_TRUE(links_to(places.system_link, *places.command));
    std::ifstream said(root / "elevated");
    std::string line;
    std::getline(said, line);
    EXPECT_EQ(line, "/bin/sh -c mkdir -p '" + places.system_link.parent_path().string() + "' && ln -sfn '" +
                        (root / "app").string() + "/it'\\''s tavik' '" + places.system_link.string() + "'");

    struct Case {
        int code;
        std::string error;
    };
    for (const Case& c : {Case{126, "the tavik command was not set up: the password prompt was cancelled"},
                          Case{1, "the tavik command was not set up: Not authorized."}}) {
        SCOPED_TRACE(c.code);
        fs::remove_all(root / "usr-local");
        places.elevation = stand_in(c.code);
        EXPECT_EQ(install(places).error(), c.error);
        EXPECT_FALSE(fs::exists(fs::symlink_status(places.system_link)));
    }
    places.elevation = root / "no-such-program";
    EXPECT_TRUE(install(places).error().starts_with("the tavik command was not set up: "));
}

TEST_F(ControlCommandLink, ACommandOthersCouldReplaceIsNeverElevated) {
    // The command sits in a folder everyone may write: linking it for all
    // users would run whatever replaces it.
    fs::permissions(root / "app", fs::perms::all);
    ASSERT_FALSE(owned_by_root_alone(*places.command));
    ASSERT_TRUE(install(places));
    EXPECT_FALSE(fs::exists(root / "elevated"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(places.system_link)));
    EXPECT_TRUE(links_to(places.user_link, *places.command));
    for (const fs::path& made : {root / "home", root / "home" / ".local", places.user_link.parent_path()}) {
        EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms(0755)) << made;
    }

    fs::remove(places.user_link);
    write(places.user_link, "mine");
    EXPECT_EQ(install(places).error(), places.user_link.string() + " is another program; Tavik leaves it alone");
    EXPECT_EQ(read_text(places.user_link), "mine");

    places.user_link.clear();  // no home folder
    EXPECT_EQ(install(places).error(), "the tavik command was not set up: " + places.command->string() +
                                           " is not the administrator's, and there is no home folder to link it in");
    EXPECT_FALSE(fs::exists(root / "elevated"));
}

TEST_F(ControlCommandLink, OnlyARootOwnedPathNoOneElseWritesMayBeElevated) {
    const fs::path link = root / "app" / "via-link";
    fs::create_symlink("/usr/bin/env", link);
    const fs::path shared = root / "shared";
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms(0775));
    write(shared / "tavik", "#!/bin/sh\n");
    struct Case {
        fs::path path;
        bool alone;
    };
    // Inside the plain-user namespace the tests run in, root's files show as
    // the test's own user, so no path is root's alone there.
    struct stat top{};
    const bool root_visible = ::stat("/", &top) == 0 && top.st_uid == 0;
    for (const Case& c : {Case{"/usr/bin/env", root_visible}, Case{"usr/bin/env", false}, Case{"/tmp", false},
                          Case{shared / "tavik", false}, Case{link, false}, Case{root / "missing", false}}) {
        EXPECT_EQ(owned_by_root_alone(c.path), c.alone) << c.path;
    }
}

TEST_F(ControlCommandLink, ABuildWithoutTheCommandLinksNothing) {
    places.command.reset();
    fs::create_directories(places.user_link.parent_path());
    ASSERT_TRUE(install(places));
    ASSERT_TRUE(remove(places));
    EXPECT_TRUE(fs::is_empty(places.user_link.parent_path()));
    EXPECT_EQ(shell_quote("a'b"), "'a'\\''b'");
}

}  // namespace
}  // namespace tavik::control::command_link
