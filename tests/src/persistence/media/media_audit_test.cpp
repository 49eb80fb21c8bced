// The media audit log: the line format, the one-time states and rotation.
// The log path is set once per process, so every test here shares one file
// and starts by removing it.

#include "persistence/media/media_audit.hpp"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"

namespace tavik::commands::project::media_audit {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(MediaAuditLine, TimeInUtcWithNumericOffsetAndOnlyTheDigitsNeeded) {
    const sys_days day = 2026y / 3 / 14;
    struct Case {
        system_clock::duration since_midnight;
        std::string_view time;
    };
    const Case cases[] = {
        {hours(9) + minutes(26) + seconds(53), "2026-03-14T09:26:53+00:00"},
        {seconds(1) + milliseconds(500), "2026-03-14T00:00:01.500+00:00"},
        {seconds(1) + microseconds(250), "2026-03-14T00:00:01.000250+00:00"},
        {seconds(1) + nanoseconds(7), "2026-03-14T00:00:01.000000007+00:00"},
    };
    for (const Case& c : cases) {
        const auto line = audit_line(system_clock::time_point(day) + c.since_midnight, 42, "bin-move",
                                     "/p/a.mov", "to=/p/b.mov");
        EXPECT_EQ(line, std::string(c.time) + " pid=42 action=bin-move path=/p/a.mov to=/p/b.mov");
    }
    const auto empty = audit_line(system_clock::time_point(day), 7, "rename", fs::path("/p/bad\xFF"), "");
    EXPECT_EQ(empty, "2026-03-14T00:00:00+00:00 pid=7 action=rename path=/p/bad\xEF\xBF\xBD ");
}

class MediaAuditLog : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static test::ScratchDir folder("media-audit");
        log_ = folder.path() / std::string(FILE_NAME);
        set_audit_path(log_);
    }
    void SetUp() override {
        ASSERT_EQ(audit_path(), log_) << "another test set the process's audit log first";
        fs::remove(log_);
        fs::remove(fs::path(log_.string() + ".1"));
    }
    static inline fs::path log_;
};

TEST_F(MediaAuditLog, RecordsAppendOneLineEachAndTheFirstPathStays) {
    EXPECT_FALSE(set_audit_path(log_.parent_path() / "other.log"));
    record("bin-copy", "/p/a.mov", "from=/src/a.mov bytes=3");
    record("bin-move", "/p/a.mov", "to=/p/bin/a.mov");
    const std::string text = read_all(log_);
    const std::string pid = "pid=" + std::to_string(::getpid());
    EXPECT_NE(text.find(pid + " action=bin-copy path=/p/a.mov from=/src/a.mov bytes=3\n"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(pid + " action=bin-move path=/p/a.mov to=/p/bin/a.mov\n")) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    EXPECT_FALSE(fs::exists(log_.parent_path() / "other.log"));
}

TEST_F(MediaAuditLog, StatesAreWrittenOnceUntilCleared) {
    record_state("graph-ref-missing", "/p/x.png", "source=missing_media_paths");
    record_state("graph-ref-missing", "/p/x.png", "another detail");
    record_state("graph-ref-missing", "/p/y.png", "source=missing_media_paths");
    std::string text = read_all(log_);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    EXPECT_EQ(text.find("another detail"), std::string::npos);

    clear_state("graph-ref-missing", "/p/x.png");
    record_state("graph-ref-missing", "/p/x.png", "again");
    text = read_all(log_);
    EXPECT_TRUE(text.ends_with("path=/p/x.png again\n")) << text;
    // The key is action and path: another action on the same path is its own state.
    record_state("other-state", "/p/y.png", "");
    EXPECT_TRUE(read_all(log_).ends_with("action=other-state path=/p/y.png \n"));
    clear_state("graph-ref-missing", "/p/x.png");
    clear_state("graph-ref-missing", "/p/y.png");
    clear_state("other-state", "/p/y.png");
}

TEST_F(MediaAuditLog, AFileOverOneMebibyteIsRotatedBeforeTheNextLine) {
    const std::string old(1'048'577, 'o');
    std::ofstream(log_, std::ios::binary) << old;
    record("rename", "/p/a", "to=/p/b");
    EXPECT_EQ(read_all(fs::path(log_.string() + ".1")), old);
    const std::string fresh = read_all(log_);
    EXPECT_TRUE(fresh.ends_with("action=rename path=/p/a to=/p/b\n"));
    EXPECT_EQ(std::count(fresh.begin(), fresh.end(), '\n'), 1);
}

}  // namespace
}  // namespace tavik::commands::project::media_audit
