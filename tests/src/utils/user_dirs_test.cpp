#include "utils/user_dirs.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "utils/uuid.hpp"

namespace tavik::utils {
namespace {

namespace fs = std::filesystem;

constexpr const char* kVariables[] = {"HOME", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "XDG_DATA_HOME",
                                      "XDG_CONFIG_HOME"};

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Each test gets its own folder and its own copy of the variables the
// functions read; the originals come back afterwards.
class UserDirs : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : kVariables) {
            if (const char* value = std::getenv(name)) saved_[name] = value;
            ::unsetenv(name);
        }
        base_ = fs::path(::testing::TempDir()) / ("user-dirs-" + Uuid::v4().to_string());
        fs::create_directories(base_);
        fs::permissions(base_, fs::perms::owner_all);
    }
    void TearDown() override {
        for (const char* name : kVariables) {
            if (auto it = saved_.find(name); it != saved_.end()) {
                ::setenv(name, it->second.c_str(), 1);
            } else {
                ::unsetenv(name);
            }
        }
        std::error_code ec;
        fs::remove_all(base_, ec);
    }

    fs::path base_;
    std::map<std::string, std::string> saved_;
};

using DirFn = std::function<Result<fs::path>()>;

struct Folder {
    const char* name;
    DirFn fn;
    const char* variable;
    fs::path below_home;  // where it lands without its variable
};

const Folder kFolders[] = {
    {"runtime", runtime_dir, "XDG_RUNTIME_DIR", ".cache/tavik/runtime"},
    {"cache", cache_dir, "XDG_CACHE_HOME", ".cache/tavik"},
    {"data", data_dir, "XDG_DATA_HOME", ".local/share/tavik"},
    {"config", config_dir, "XDG_CONFIG_HOME", ".config/tavik"},
};

TEST_F(UserDirs, HonoursXdgVariablesAndCreatesPrivateFolders) {
    for (const auto& folder : kFolders) {
        SCOPED_TRACE(folder.name);
        fs::path xdg = base_ / folder.name / "not-yet-there";
        ::setenv(folder.variable, xdg.c_str(), 1);
        auto dir = folder.fn();
        ASSERT_TRUE(dir.has_value()) << dir.error().to_string();
        EXPECT_EQ(*dir, xdg / "tavik");
        EXPECT_TRUE(fs::is_directory(*dir));
        EXPECT_EQ(mode_of(*dir), 0700u);
        // A second call uses the folder it made.
        EXPECT_EQ(folder.fn(), dir);
    }
}

TEST_F(UserDirs, FallsBackToHomeWhenVariablesAreUnsetOrRelative) {
    fs::path home = base_ / "home";
    ::setenv("HOME", home.c_str(), 1);
    for (const auto& folder : kFolders) {
        SCOPED_TRACE(folder.name);
        for (const char* value : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
            if (value == nullptr) {
                ::unsetenv(folder.variable);
            } else {
                ::setenv(folder.variable, value, 1);
            }
            auto dir = folder.fn();
            ASSERT_TRUE(dir.has_value()) << dir.error().to_string();
            EXPECT_EQ(*dir, home / folder.below_home);
            EXPECT_EQ(mode_of(*dir), 0700u);
        }
    }
}

TEST_F(UserDirs, RefusesExistingFoldersOthersCouldWriteOrRedirect) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> prepare;  // makes <path> unsafe
        const char* reason;
    };
    fs::path elsewhere = base_ / "elsewhere";
    fs::create_directories(elsewhere);
    fs::permissions(elsewhere, fs::perms::owner_all);
    const Case cases[] = {
        {"symlink", [&](const fs::path& p) { fs::create_directory_symlink(elsewhere, p); },
         "it is a symbolic link"},
        {"world-writable",
         [](const fs::path& p) {
             fs::create_directory(p);
             fs::permissions(p, fs::perms::all);
         },
         "it is writable by group or others"},
        {"group-writable",
         [](const fs::path& p) {
             fs::create_directory(p);
             fs::permissions(p, fs::perms::owner_all | fs::perms::group_write);
         },
         "it is writable by group or others"},
        {"file", [](const fs::path& p) { std::fclose(std::fopen(p.c_str(), "w")); },
         "it is not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path xdg = base_ / c.name;
        fs::create_directories(xdg);
        c.prepare(xdg / "tavik");
        ::setenv("XDG_RUNTIME_DIR", xdg.c_str(), 1);
        auto dir = runtime_dir();
        ASSERT_FALSE(dir.has_value());
        const auto* io = dir.error().as<error_kind::Io>();
        ASSERT_NE(io, nullptr) << dir.error().to_string();
        EXPECT_EQ(io->text, "refusing per-user folder " + (xdg / "tavik").string() + ": " + c.reason);
    }
    // The refused link's target was left alone.
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(UserDirs, RefusesAFolderOwnedByAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
    fs::path xdg = base_ / "run";
    fs::create_directories(xdg / "tavik");
    fs::permissions(xdg / "tavik", fs::perms::owner_all);
    ASSERT_EQ(::chown((xdg / "tavik").c_str(), 65534, 65534), 0);
    ::setenv("XDG_RUNTIME_DIR", xdg.c_str(), 1);
    auto dir = runtime_dir();
    ASSERT_FALSE(dir.has_value());
    EXPECT_EQ(dir.error().as<error_kind::Io>()->text,
              "refusing per-user folder " + (xdg / "tavik").string() + ": it is owned by another user");
}

TEST_F(UserDirs, PrivateSubfolderInheritsTheChecks) {
    ::setenv("XDG_RUNTIME_DIR", (base_ / "run").c_str(), 1);
    auto runtime = runtime_dir();
    ASSERT_TRUE(runtime.has_value());
    auto sub = ensure_private_dir(*runtime / "sockets");
    ASSERT_TRUE(sub.has_value());
    EXPECT_EQ(mode_of(*sub), 0700u);

    fs::permissions(*sub, fs::perms::all);
    EXPECT_FALSE(ensure_private_dir(*sub).has_value());
}

TEST(UserDirsFile, ReadsTheLastWellFormedEntry) {
    const fs::path home = "/home/ada";
    struct Case {
        const char* name;
        const char* text;
        std::optional<fs::path> videos;
    };
    const Case cases[] = {
        {"below home", "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n", home / "Videos"},
        {"absolute, padded", "  XDG_VIDEOS_DIR = \"/srv/clips\"   \n", fs::path("/srv/clips")},
        {"escapes and spaces", "XDG_VIDEOS_DIR=\"$HOME/My \\\"Films\\\" \\\\ \\$x\"\n",
         home / "My \"Films\" \\ $x"},
        {"comments and other keys",
         "# XDG_VIDEOS_DIR=\"$HOME/Commented\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n"
         "XDG_VIDEOS_DIRS=\"$HOME/Longer\"\nXDG_VIDEOS_DIR=\"$HOME/Films\"\n",
         home / "Films"},
        {"last one wins", "XDG_VIDEOS_DIR=\"$HOME/A\"\nXDG_VIDEOS_DIR=\"$HOME/B\"\n", home / "B"},
        {"malformed lines skipped",
         "XDG_VIDEOS_DIR=\"$HOME/Good\"\nXDG_VIDEOS_DIR=$HOME/Unquoted\nXDG_VIDEOS_DIR=\"relative\"\n"
         "XDG_VIDEOS_DIR=\"$HOMEBOY/x\"\nXDG_VIDEOS_DIR=\"$HOME/Unclosed\n",
         home / "Good"},
        {"home itself disables", "XDG_VIDEOS_DIR=\"$HOME/Films\"\nXDG_VIDEOS_DIR=\"$HOME/\"\n", std::nullopt},
        {"bare home disables", "XDG_VIDEOS_DIR=\"$HOME\"\n", std::nullopt},
        {"no entry", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_user_dirs_entry(c.text, "XDG_VIDEOS_DIR", home), c.videos);
    }
}

TEST_F(UserDirs, VideosFolderComesFromTheConfigurationFile) {
    fs::path home = base_ / "home";
    fs::path config = base_ / "config";
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    const fs::path file = config / "user-dirs.dirs";

    // Missing file: an error that names it, and nothing created.
    auto missing = videos_dir();
    ASSERT_FALSE(missing.has_value());
    ASSERT_NE(missing.error().as<error_kind::Io>(), nullptr) << missing.error().to_string();
    EXPECT_EQ(missing.error().as<error_kind::Io>()->text,
              "read " + file.string() + ": No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(config));

    fs::create_directories(config);
    std::ofstream(file) << "# written by xdg-user-dirs-update\nXDG_VIDEOS_DIR=\"$HOME/Filme\"\n";
    EXPECT_EQ(videos_dir(), home / "Filme");
    EXPECT_FALSE(fs::exists(home / "Filme"));

    std::ofstream(file) << "XDG_MUSIC_DIR=\"$HOME/Music\"\n";
    auto unnamed = videos_dir();
    ASSERT_FALSE(unnamed.has_value());
    EXPECT_EQ(unnamed.error().as<error_kind::Io>()->text, file.string() + " names no XDG_VIDEOS_DIR");

    // Without XDG_CONFIG_HOME the file is looked for in ~/.config.
    ::unsetenv("XDG_CONFIG_HOME");
    fs::create_directories(home / ".config");
    std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_VIDEOS_DIR=\"/media/films\"\n";
    EXPECT_EQ(videos_dir(), fs::path("/media/films"));
}

}  // namespace
}  // namespace tavik::utils
