// Whole-file reads with a size bound: what each kind of path answers, and
// that nothing short of the whole file is ever answered as the file.

#include "utils/read_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"

namespace tavik::utils {
namespace {

namespace fs = std::filesystem;
using Kind = ReadFileError::Kind;

constexpr std::uintmax_t kBound = 8;

void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

TEST(ReadFile, AnswersTheWholeFileOrAClearError) {
    test::ScratchDir scratch("read-file");
    const fs::path root = scratch.path();
    write(root / "empty", "");
    write(root / "exact", std::string(kBound, 'x'));
    write(root / "over", std::string(kBound + 1, 'x'));
    fs::create_directory(root / "folder");
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
    write(root / "locked", "secret");
    fs::permissions(root / "locked", fs::perms::none);
    const bool root_reads_anything = ::geteuid() == 0;

    const struct {
        const char* what;
        fs::path path;
        std::optional<std::string> bytes;  // nullopt: an error of `kind`
        Kind kind = Kind::Io;
        std::errc code = {};
        const char* reason = "";
    } cases[] = {
        {"missing", root / "missing", std::nullopt, Kind::Io, std::errc::no_such_file_or_directory,
         "No such file or directory (os error 2)"},
        {"empty", root / "empty", std::string()},
        {"exactly the bound", root / "exact", std::string(kBound, 'x')},
        {"one byte over", root / "over", std::nullopt, Kind::TooLarge, std::errc::file_too_large,
         "the file is larger than 8 bytes"},
        {"a folder", root / "folder", std::nullopt, Kind::Io, std::errc::is_a_directory,
         "Is a directory (os error 21)"},
        // Refused without waiting for a writer that never comes.
        {"a FIFO", root / "fifo", std::nullopt, Kind::NotRegularFile, std::errc::invalid_argument,
         "not a regular file"},
        {"below a file", root / "empty" / "child", std::nullopt, Kind::Io, std::errc::not_a_directory,
         "Not a directory (os error 20)"},
        // Opens, then fails at the first read: an error, not an empty file.
        {"a failing read", "/proc/self/mem", std::nullopt, Kind::Io, std::errc::io_error,
         "Input/output error (os error 5)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto read = read_file_bytes(c.path, kBound);
        if (c.bytes) {
            ASSERT_TRUE(read.has_value()) << read.error().to_string();
            EXPECT_EQ(*read, *c.bytes);
            continue;
        }
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().kind(), c.kind);
        EXPECT_EQ(read.error().code(), std::make_error_code(c.code));
        EXPECT_EQ(read.error().not_found(), c.code == std::errc::no_such_file_or_directory);
        EXPECT_EQ(read.error().to_string(), "read " + c.path.string() + ": " + c.reason);
    }

    const auto locked = read_file_bytes(root / "locked", kBound);
    if (root_reads_anything) {
        EXPECT_EQ(locked.value_or("?"), "secret");
    } else {
        ASSERT_FALSE(locked.has_value());
        EXPECT_EQ(locked.error().code(), std::errc::permission_denied);
        EXPECT_EQ(locked.error().to_string(), "read " + (root / "locked").string() + ": Permission denied (os error 13)");
    }
}

TEST(ReadFile, ReadsFilesWhoseAnnouncedSizeIsWrong) {
    // /proc files announce 0 bytes and hold more; the bound still holds.
    const auto whole = read_file_bytes("/proc/self/status", 1 << 20);
    ASSERT_TRUE(whole.has_value()) << whole.error().to_string();
    EXPECT_NE(whole->find("Pid:"), std::string::npos);
    const auto bounded = read_file_bytes("/proc/self/status", 16);
    ASSERT_FALSE(bounded.has_value());
    EXPECT_EQ(bounded.error().kind(), Kind::TooLarge);
}

TEST(ReadFile, TextMustBeUtf8) {
    test::ScratchDir scratch("read-text-file");
    const struct {
        std::string bytes;
        bool accepted;
    } cases[] = {
        {"plain é", true},
        {"", true},
        {"\xC3", false},          // cut short
        {"\xC0\xAF", false},      // overlong
        {"\xED\xA0\x80", false},  // a surrogate
    };
    for (const auto& c : cases) {
        const fs::path path = scratch.path() / "text";
        write(path, c.bytes);
        const auto read = read_text_file(path, 64);
        EXPECT_EQ(read.has_value(), c.accepted) << c.bytes;
        if (!c.accepted && !read) {
            EXPECT_EQ(read.error().kind(), Kind::NotUtf8);
            EXPECT_EQ(read.error().to_string(), "read " + path.string() + ": stream did not contain valid UTF-8");
        }
    }
}

TEST(ReadFile, BecomesTheApplicationError) {
    const TavikError missing = ReadFileError(Kind::Io, "/nowhere/file", std::make_error_code(std::errc::no_such_file_or_directory), 1);
    ASSERT_NE(missing.as<error_kind::Io>(), nullptr);
    EXPECT_EQ(missing.as<error_kind::Io>()->text, "read /nowhere/file: No such file or directory (os error 2)");
    const TavikError full = ReadFileError(Kind::Io, "/f", std::make_error_code(std::errc::no_space_on_device), 1);
    EXPECT_NE(full.as<error_kind::DiskFull>(), nullptr);
    const TavikError large = ReadFileError(Kind::TooLarge, "/f", std::make_error_code(std::errc::file_too_large), 4);
    ASSERT_NE(large.as<error_kind::Io>(), nullptr);
    EXPECT_EQ(large.as<error_kind::Io>()->text, "read /f: the file is larger than 4 bytes");
}

}  // namespace
}  // namespace tavik::utils
