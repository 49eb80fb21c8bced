#include "local_models/store_files.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "local_models/package_store.hpp"
#include "src/local_models/store_fixture.hpp"

namespace tavik::local_models {
namespace {

namespace fs = std::filesystem;

TEST(StoreFiles, BoundedReads) {
    test::Library lib;
    fs::create_directories(lib.folder);
    const fs::path file = lib.folder / "f";
    test::write_file(file, std::string(100, 'x'));
    EXPECT_EQ(read_bounded(file, 100).value().size(), 100U);
    EXPECT_EQ(read_bounded(file, 99).error(), "Library file exceeds size limit or is not regular");
    test::write_file(file, "");
    EXPECT_EQ(read_bounded(file, 10).value(), "");
    EXPECT_EQ(read_bounded(lib.folder, 10).error(), "Library file exceeds size limit or is not regular");
    EXPECT_EQ(read_bounded(lib.folder / "missing", 10).error(), "No such file or directory (os error 2)");
    fs::create_symlink(file, lib.folder / "link");
    EXPECT_EQ(read_bounded(lib.folder / "link", 10).error(), "Library links and reparse points are forbidden");
}

TEST(StoreFiles, AtomicWrites) {
    test::Library lib;
    fs::create_directories(lib.folder);
    const fs::path file = lib.folder / "f.json";
    ASSERT_TRUE(write_atomic(file, "one"));
    ASSERT_TRUE(write_atomic(file, "two"));
    EXPECT_EQ(test::file_text(file), "two");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600U);
    // Nothing but the destination is left in the folder.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(lib.folder)) ++entries;
    EXPECT_EQ(entries, 1U);

    // A link at the destination is refused and its target left alone.
    test::write_file(lib.folder / "target", "kept");
    fs::create_symlink(lib.folder / "target", lib.folder / "dest");
    EXPECT_EQ(write_atomic(lib.folder / "dest", "new").error(), "Library links and reparse points are forbidden");
    EXPECT_EQ(test::file_text(lib.folder / "target"), "kept");
    EXPECT_EQ(write_atomic(lib.folder / "missing" / "f", "x").error(), "No such file or directory (os error 2)");
}

TEST(StoreFiles, RootGuardFolders) {
    struct Case {
        const char* what;
        void (*arrange)(const fs::path& scratch);
        std::string expected;
    };
    const Case cases[] = {
        {"fresh folder", [](const fs::path&) {}, "ok"},
        {"library folder a link", [](const fs::path& s) {
             fs::create_directories(s / "elsewhere");
             fs::create_symlink(s / "elsewhere", s / "local-video");
         }, "Library links and reparse points are forbidden"},
        {"library a link", [](const fs::path& s) {
             fs::create_directories(s / "local-video");
             fs::create_directories(s / "elsewhere");
             fs::create_symlink(s / "elsewhere", s / "local-video" / "library");
         }, "Library links and reparse points are forbidden"},
        {"library a file", [](const fs::path& s) {
             fs::create_directories(s / "local-video");
             test::write_file(s / "local-video" / "library", "x");
         }, "Library ancestor is not a directory"},
        {"packages a link", [](const fs::path& s) {
             fs::create_directories(s / "local-video" / "library");
             fs::create_directories(s / "elsewhere");
             fs::create_symlink(s / "elsewhere", s / "local-video" / "library" / "packages");
         }, "Library links and reparse points are forbidden"},
    };
    for (const Case& c : cases) {
        test::Library lib;
        c.arrange(lib.scratch.path());
        auto r = guard_root(lib.folder);
        EXPECT_EQ(r ? "ok" : r.error(), c.expected) << c.what;
    }
    test::Library lib;
    ASSERT_TRUE(guard_root(lib.folder));
    struct stat st {};
    ASSERT_EQ(::stat((lib.folder / "library" / "packages").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700U);
}

// A home or data folder reached through a link above the library folder is
// the user's arrangement, not a planted link; no folder above is created.
TEST(StoreFiles, LinksAboveTheLibraryFolderAreTheUsers) {
    test::Library lib;
    fs::create_directories(lib.scratch.path() / "real-home" / "data");
    fs::create_symlink(lib.scratch.path() / "real-home", lib.scratch.path() / "home");
    const fs::path folder = lib.scratch.path() / "home" / "data" / "local-video";
    auto store = PackageStore::open(folder, "0.80.0");
    ASSERT_TRUE(store) << store.error();
    EXPECT_TRUE(fs::is_directory(lib.scratch.path() / "real-home" / "data" / "local-video" / "library" / "packages"));
    EXPECT_EQ(PackageStore::open(lib.scratch.path() / "absent" / "local-video", "0.80.0").error(),
              "No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(lib.scratch.path() / "absent"));
}

}  // namespace
}  // namespace tavik::local_models

namespace tavik::local_models {
namespace {

// An operation that ends by an exception while holding the store lock
// leaves the lock poisoned for the rest of the process. Poisoning is for
// good, so it is tried in a child process.
TEST(StoreFilesDeathTest, ExceptionWhileHoldingTheLockPoisonsIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            try {
                auto guard = StoreLockGuard::acquire();
                if (guard) throw std::runtime_error("half-done change");
            } catch (const std::runtime_error&) {
            }
            auto again = StoreLockGuard::acquire();
            std::exit(!again && again.error() == "Library lock poisoned" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // An ordinary error result releases the lock cleanly.
    { auto guard = StoreLockGuard::acquire(); ASSERT_TRUE(guard); }
    EXPECT_TRUE(StoreLockGuard::acquire());
}

}  // namespace
}  // namespace tavik::local_models
