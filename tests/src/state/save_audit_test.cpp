// The rotating appender behind the audit logs, and where the save audit log
// goes: its size limit, the modes it creates, and that a link planted at
// its path never receives a line.

#include "state/save_audit.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/fake_shell.hpp"
#include "support/file_text.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "utils/log.hpp"

namespace tavik::commands::project::save_audit {
namespace {

namespace fs = std::filesystem;


unsigned mode_of(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

TEST(SaveAuditAppend, RotatesOnlyPastOneMebibyte) {
    test::ScratchDir dir("save-audit-rotate");
    const fs::path log = dir.path() / "save-audit.log";
    const fs::path rotated = dir.path() / "save-audit.log.1";

    std::ofstream(log, std::ios::binary) << std::string(1'048'576, 'x');
    append(log, "a");
    EXPECT_FALSE(fs::exists(rotated));
    EXPECT_EQ(fs::file_size(log), 1'048'578u);

    // Now one line past the limit: the next line starts a fresh file and
    // the old one replaces the older generation.
    std::ofstream(rotated, std::ios::binary) << "older generation";
    append(log, "b");
    EXPECT_EQ(test::read_text(log), "b\n");
    EXPECT_EQ(fs::file_size(rotated), 1'048'578u);

    // A path without extension gains one.
    const fs::path bare = dir.path() / "audit";
    std::ofstream(bare, std::ios::binary) << std::string(1'048'577, 'y');
    append(bare, "c");
    EXPECT_TRUE(fs::exists(dir.path() / "audit.log.1"));
    EXPECT_EQ(test::read_text(bare), "c\n");
}

TEST(SaveAuditAppend, CreatesPrivateFilesAndNeverWritesThroughALink) {
    test::ScratchDir dir("save-audit-link");
    const fs::path log = dir.path() / "save-audit.log";
    append(log, "first");
    EXPECT_EQ(mode_of(log), 0600u);
    EXPECT_EQ(test::read_text(log), "first\n");

    // A link planted where the log goes, to a small file and to a large one
    // (which must not be rotated away either).
    for (const std::size_t size : {std::size_t{5}, std::size_t{2'000'000}}) {
        SCOPED_TRACE(size);
        fs::remove(log);
        const fs::path victim = dir.path() / "victim";
        std::ofstream(victim, std::ios::binary | std::ios::trunc) << std::string(size, 'v');
        fs::create_symlink(victim, log);
        log::Capture capture;
        append(log, "/home/user/Secret Project");
        EXPECT_EQ(fs::file_size(victim), size);
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(log)));
        EXPECT_FALSE(fs::exists(dir.path() / "save-audit.log.1"));
        const bool logged = std::ranges::any_of(capture.records(), [](const auto& r) {
            return r.message == "audit write failed";
        });
        EXPECT_TRUE(logged);
    }
}

TEST(SaveAuditRecord, DataFolderElseTheRuntimeFolderNeverWithoutAnApplication) {
    test::ScratchDir dir("save-audit-record");
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", (dir.path() / "run").string());
    fs::create_directories(dir.path() / "run");
    fs::permissions(dir.path() / "run", fs::perms::owner_all);
    auto& shell = test::FakeShell::make();

    {
        test::ScopedEnv data("XDG_DATA_HOME", (dir.path() / "data").string());
        record(nullptr, "nobody");
        EXPECT_FALSE(fs::exists(dir.path() / "data" / "tavik" / "save-audit.log"));
        record(&shell, "saved");
        EXPECT_EQ(test::read_text(dir.path() / "data" / "tavik" / "save-audit.log"), "saved\n");
    }
    {
        // A data folder others may write to is refused; the line goes to the
        // per-user runtime folder, not to the shared temporary one.
        const fs::path shared = dir.path() / "shared-data";
        fs::create_directories(shared / "tavik");
        fs::permissions(shared / "tavik", fs::perms::all);
        test::ScopedEnv data("XDG_DATA_HOME", shared.string());
        record(&shell, "fallback");
        EXPECT_FALSE(fs::exists(shared / "tavik" / "save-audit.log"));
        const fs::path fallback = dir.path() / "run" / "tavik" / "save-audit.log";
        EXPECT_EQ(test::read_text(fallback), "fallback\n");
        EXPECT_EQ(mode_of(fallback.parent_path()), 0700u);
        EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "save-audit.log") &&
                     test::read_text(fs::temp_directory_path() / "save-audit.log").find("fallback") != std::string::npos);
    }
}

}  // namespace
}  // namespace tavik::commands::project::save_audit
