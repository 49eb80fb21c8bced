#include "state/session_lock.hpp"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "persistence/dirs.hpp"
#include "support/scratch_dir.hpp"
#include "utils/log.hpp"

namespace tavik::state::session_lock {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct PidCase {
    std::string text;
    std::optional<std::uint32_t> pid;
};

TEST(SessionLockPid, ReadsTheFirstPidLine) {
    const PidCase cases[] = {
        {"pid=42\nopened_at=2026-01-01T00:00:00+00:00\n", 42},
        {"pid=  42  \n", 42},
        {"pid=+42\n", 42},
        {"pid=42\r\nopened_at=x\r\n", 42},
        {"opened_at=x\npid=7\n", 7},
        {"pid=4294967295\n", 4294967295U},
        {"pid=4294967296\n", std::nullopt},
        {"pid=-1\n", std::nullopt},
        {"pid=12a\n", std::nullopt},
        {"pid=\n", std::nullopt},
        {"  pid=7\n", std::nullopt},
        {"PID=7\n", std::nullopt},
        {"opened_at=x\n", std::nullopt},
        {"pid=x\npid=9\n", std::nullopt},  // later pid lines never count
    };
    for (const PidCase& c : cases) EXPECT_EQ(lock_pid(c.text), c.pid) << c.text;
}

TEST(SessionLockText, TwoLinesWithTheNumericUtcOffset) {
    using namespace std::chrono;
    const sys_days day = 2026y / 3 / 4;
    EXPECT_EQ(lock_text(77, day + 5h + 6min + 7s), "pid=77\nopened_at=2026-03-04T05:06:07+00:00\n");
    EXPECT_EQ(lock_text(1, day + 1s + 250ms), "pid=1\nopened_at=2026-03-04T00:00:01.250+00:00\n");
    const std::regex form(R"(pid=\d+\nopened_at=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00\n)");
    EXPECT_TRUE(std::regex_match(lock_text(5, system_clock::now()), form));
}

class SessionLockFolder : public ::testing::Test {
protected:
    test::ScratchDir scratch{"session-lock"};
    fs::path root = scratch.path() / "project";
    void SetUp() override { fs::create_directories(root / ".tavik"); }
};

TEST_F(SessionLockFolder, OwnLockIsNotForeignAndOthersAre) {
    EXPECT_FALSE(session_lock_left_by_another_process(root));  // no file

    write_session_lock(root);
    const std::string text = read_file(lock_path(root));
    EXPECT_EQ(lock_pid(text), static_cast<std::uint32_t>(::getpid()));
    EXPECT_FALSE(session_lock_left_by_another_process(root));

    const std::uint32_t other = static_cast<std::uint32_t>(::getpid()) + 1;
    write_file(lock_path(root), "pid=" + std::to_string(other) + "\n");
    EXPECT_TRUE(session_lock_left_by_another_process(root));

    write_file(lock_path(root), "opened_at=x\n");
    EXPECT_TRUE(session_lock_left_by_another_process(root));

    write_file(lock_path(root), "pid=" + std::to_string(::getpid()) + "\n\xff\xfe\n");
    EXPECT_TRUE(session_lock_left_by_another_process(root));  // not UTF-8

    fs::remove(lock_path(root));
    fs::create_directory(lock_path(root));
    EXPECT_TRUE(session_lock_left_by_another_process(root));  // unreadable
}

TEST_F(SessionLockFolder, RemovalIsSilentForAMissingFile) {
    write_session_lock(root);
    remove_session_lock(root);
    EXPECT_FALSE(fs::exists(lock_path(root)));
    log::Capture capture;
    remove_session_lock(root);
    for (const auto& record : capture.records()) EXPECT_NE(record.level, log::Level::warn) << record.message;
}

TEST_F(SessionLockFolder, NothingIsWrittenWithoutTheManagedFolder) {
    const fs::path bare = scratch.path() / "bare";
    fs::create_directories(bare);
    write_session_lock(bare);
    EXPECT_FALSE(fs::exists(bare / ".tavik"));
    EXPECT_FALSE(session_lock_left_by_another_process(bare));
}

TEST_F(SessionLockFolder, BusyWorkspaceLockSkipsTheWriteWithAWarning) {
    auto held = commands::project::acquire_workspace_lifecycle_lock(root);
    ASSERT_TRUE(held) << held.error().to_string();
    log::Capture capture;
    write_session_lock(root);
    EXPECT_FALSE(fs::exists(lock_path(root)));
    EXPECT_EQ(capture.with_message("session lock write skipped during workspace recovery").size(), 1U);
    // The question is still answered while the folder is busy.
    EXPECT_FALSE(session_lock_left_by_another_process(root));
}

// A project folder from elsewhere may plant a link as its lock: the write
// refuses it with a warning and the file it points to stays whole.
TEST_F(SessionLockFolder, ALinkInPlaceOfTheLockIsNeverFollowed) {
    const fs::path victim = scratch.path() / "victim.txt";
    write_file(victim, "keep me");
    fs::create_symlink(victim, lock_path(root));
    log::Capture capture;
    write_session_lock(root);
    EXPECT_EQ(read_file(victim), "keep me");
    ASSERT_EQ(capture.records().size(), 1U);
    EXPECT_TRUE(capture.records()[0].message.starts_with("failed to write session lock ")) << capture.records()[0].message;
    // Removal drops the link itself, not its target.
    remove_session_lock(root);
    EXPECT_FALSE(fs::is_symlink(lock_path(root)));
    EXPECT_TRUE(fs::exists(victim));
}

}  // namespace
}  // namespace tavik::state::session_lock
