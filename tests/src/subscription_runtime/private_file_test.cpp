#include "subscription_runtime/private_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace tavik::subscription_runtime::private_file {
namespace {

namespace fs = std::filesystem;

class PrivateFileTest : public testing::Test {
protected:
    void SetUp() override {
        std::string t = testing::TempDir() + "tavik-private-XXXXXX";
        ASSERT_NE(::mkdtemp(t.data()), nullptr);
        root_ = t;
        store_ = root_ / "subscriptions" / "scope";
        ASSERT_TRUE(prepare_directory(store_).has_value());
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(store_, fs::perms::owner_all, ec);
        fs::remove_all(root_, ec);
    }
    // A file made the way an outside hand would leave it.
    void plant(const fs::path& p, const std::string& text, mode_t mode) {
        std::ofstream(p) << text;
        ::chmod(p.c_str(), mode);
    }
    static mode_t mode_of(const fs::path& p) {
        struct stat st {};
        ::lstat(p.c_str(), &st);
        return st.st_mode & 07777;
    }
    std::size_t entries() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(store_), fs::directory_iterator()));
    }
    fs::path root_;
    fs::path store_;
};

TEST_F(PrivateFileTest, MakesTheStoreFolderPrivateAndRefusesSharedOrLinkedOnes) {
    EXPECT_EQ(mode_of(store_), 0700u);
    EXPECT_EQ(mode_of(store_.parent_path()), 0700u);
    EXPECT_TRUE(prepare_directory(store_).has_value());  // again: already there

    const fs::path shared = root_ / "shared";
    fs::create_directory(shared);
    ::chmod(shared.c_str(), 0755);
    EXPECT_EQ(prepare_directory(shared).error().kind, CredentialErrorKind::Untrusted);
    EXPECT_EQ(mode_of(shared), 0755u);  // checked, never repaired

    const fs::path link = root_ / "link";
    fs::create_directory_symlink(store_, link);
    EXPECT_EQ(prepare_directory(link).error().kind, CredentialErrorKind::Untrusted);
}

TEST_F(PrivateFileTest, ReadsNothingWhereNoDocumentIs) {
    EXPECT_EQ(read(store_ / "connections").value(), std::nullopt);
    EXPECT_EQ(read(store_ / "missing" / "connections").value(), std::nullopt);
}

TEST_F(PrivateFileTest, WritesAndReadsUpToTheSizeLimit) {
    const fs::path doc = store_ / "connections";
    const std::string limit(kMaxBytes, 'x');
    ASSERT_TRUE(write(doc, limit).has_value());
    EXPECT_EQ(mode_of(doc), 0600u);
    EXPECT_EQ(read(doc).value()->expose(), limit);
    EXPECT_EQ(write(doc, limit + "y").error().kind, CredentialErrorKind::Untrusted);
    EXPECT_EQ(read(doc).value()->expose(), limit);

    plant(store_ / "large", limit + "y", 0600);
    EXPECT_EQ(read(store_ / "large").error().kind, CredentialErrorKind::Untrusted);
    EXPECT_EQ(entries(), 2u);  // no staging file left behind
}

TEST_F(PrivateFileTest, RefusesDocumentsOthersCouldReadOrSwap) {
    const fs::path doc = store_ / "connections";
    plant(doc, "{}", 0644);
    EXPECT_EQ(read(doc).error().kind, CredentialErrorKind::Untrusted);
    EXPECT_EQ(mode_of(doc), 0644u);

    ::chmod(doc.c_str(), 0600);
    ASSERT_EQ(::link(doc.c_str(), (store_ / "second").c_str()), 0);
    EXPECT_EQ(read(doc).error().kind, CredentialErrorKind::Untrusted);
    EXPECT_EQ(lock(doc).error().kind, CredentialErrorKind::Untrusted);
    fs::remove(store_ / "second");

    const fs::path link = store_ / "linked";
    fs::create_symlink(doc, link);
    const CredentialError read_error = read(link).error();
    EXPECT_EQ(read_error.message(), "Credential storage failed during open credentials: FilesystemLoop");
    EXPECT_EQ(lock(link).error().message(), "Credential storage failed during open lock: FilesystemLoop");
}

TEST_F(PrivateFileTest, AFailedPublishKeepsTheOldDocumentAndNoStagingFile) {
    const fs::path doc = store_ / "connections";
    ASSERT_TRUE(write(doc, "old").has_value());
    const fs::path folder_target = store_ / "occupied";
    fs::create_directory(folder_target);
    fs::create_directory(folder_target / "inside");
    EXPECT_EQ(write(folder_target, "new").error().message(),
              "Credential storage failed during publish credentials: IsADirectory");
    EXPECT_EQ(read(doc).value()->expose(), "old");
    EXPECT_EQ(entries(), 2u);
}

TEST_F(PrivateFileTest, ALockExcludesOtherProcessesUntilReleased) {
    const fs::path lock_path = store_ / ".lock";
    const std::string try_lock = "flock -n '" + lock_path.string() + "' true";
    {
        auto held = lock(lock_path);
        ASSERT_TRUE(held.has_value());
        EXPECT_EQ(mode_of(lock_path), 0600u);
        EXPECT_NE(std::system(try_lock.c_str()), 0);
    }
    EXPECT_EQ(std::system(try_lock.c_str()), 0);
    plant(store_ / ".shared-lock", "", 0644);
    EXPECT_EQ(lock(store_ / ".shared-lock").error().kind, CredentialErrorKind::Untrusted);
}

// A writer killed at any moment leaves the document it replaced or the one
// it was writing, never a mixture or nothing.
TEST_F(PrivateFileTest, AKilledWriterLeavesTheOldOrTheNewDocument) {
    const fs::path doc = store_ / "connections";
    const std::string first(200'000, 'a');
    const std::string second(300'000, 'b');
    ASSERT_TRUE(write(doc, first).has_value());
    for (int round = 0; round < 5; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            for (int i = 0;; ++i) {
                (void)write(doc, i % 2 == 0 ? second : first);
                if (i == 0) {
                    const char c = 1;
                    (void)!::write(ready[1], &c, 1);
                }
            }
        }
        ::close(ready[1]);
        char c;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
        ::usleep(static_cast<useconds_t>(1000 * round));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        auto now = read(doc);
        ASSERT_TRUE(now.has_value());
        ASSERT_TRUE(now->has_value());
        EXPECT_TRUE((*now)->expose() == first || (*now)->expose() == second);
    }
}

}  // namespace
}  // namespace tavik::subscription_runtime::private_file
