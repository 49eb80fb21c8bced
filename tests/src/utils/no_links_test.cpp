// Folders and files reached without following links: what a link planted in
// a project can and cannot redirect.

#include "utils/no_links.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"

namespace tavik::utils::no_links {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class NoLinks : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root() / "a" / "b");
        fs::create_directories(outside());
        std::ofstream(root() / "a" / "b" / "file.txt") << "inside";
        std::ofstream(outside() / "file.txt") << "outside";
        fs::create_directory_symlink(outside(), root() / "a" / "linked");
        fs::create_symlink(outside() / "file.txt", root() / "a" / "b" / "alias.txt");
    }
    fs::path root() const { return fs::canonical(dir_.path()) / "project"; }
    fs::path outside() const { return fs::canonical(dir_.path()) / "outside"; }

    test::ScratchDir dir_{"no-links"};
};

TEST_F(NoLinks, FoldersBelowTheRootAreOpenedOrMadeOnlyThroughRealFolders) {
    struct Case {
        const char* relative;
        bool create;
        int error;  // 0: opened
    };
    for (const Case& c : {Case{"a/b", false, 0}, Case{"a/new/deeper", true, 0}, Case{"a/missing", false, ENOENT},
                          Case{"a/linked", false, ELOOP}, Case{"a/linked/made", true, ELOOP},
                          Case{"a/b/file.txt", false, ENOTDIR}, Case{"a/../a", false, EINVAL},
                          Case{"/a", false, EINVAL}}) {
        SCOPED_TRACE(c.relative);
        auto folder = open_folder_below(root(), c.relative, c.create);
        EXPECT_EQ(folder ? 0 : folder.error(), c.error);
    }
    EXPECT_TRUE(fs::is_directory(root() / "a" / "new" / "deeper"));
    EXPECT_FALSE(fs::exists(outside() / "made"));
}

TEST_F(NoLinks, AReplacementLandsInTheOpenedFolderAndNeverThroughALinkedName) {
    auto folder = open_folder_below(root(), "a/b", false);
    ASSERT_TRUE(folder);
    ASSERT_TRUE(replace_file_at(folder->get(), "file.txt", "replaced"));
    EXPECT_EQ(read_text(root() / "a" / "b" / "file.txt"), "replaced");

    // The name that is a link is replaced as a name: the link goes, the file
    // it pointed at keeps its bytes.
    ASSERT_TRUE(replace_file_at(folder->get(), "alias.txt", "new"));
    EXPECT_FALSE(fs::is_symlink(root() / "a" / "b" / "alias.txt"));
    EXPECT_EQ(read_text(outside() / "file.txt"), "outside");

    auto bad = replace_file_at(folder->get(), "../escape.txt", "x");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), EINVAL);
    EXPECT_EQ(std::distance(fs::directory_iterator(root() / "a" / "b"), fs::directory_iterator()), 2);
}

TEST_F(NoLinks, AFileIsOpenedForReadingOnlyWhenNoPartOfItsPathIsALink) {
    auto real = open_read_only(root() / "a" / "b" / "file.txt");
    ASSERT_TRUE(real);
    char byte = 0;
    EXPECT_EQ(::read(real->get(), &byte, 1), 1);
    EXPECT_EQ(byte, 'i');

    for (const fs::path& path : {root() / "a" / "b" / "alias.txt", root() / "a" / "linked" / "file.txt"}) {
        auto refused = open_read_only(path);
        ASSERT_FALSE(refused) << path;
        EXPECT_EQ(refused.error(), ELOOP) << path;
    }
    EXPECT_FALSE(open_read_only("relative.txt"));

    // A pipe is opened without waiting for a writer, so a caller can look at
    // what it got.
    ASSERT_EQ(::mkfifo((root() / "pipe").c_str(), 0600), 0);
    auto pipe = open_read_only(root() / "pipe");
    ASSERT_TRUE(pipe);
    struct stat info {};
    ASSERT_EQ(::fstat(pipe->get(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

}  // namespace
}  // namespace tavik::utils::no_links
