#include "utils/atomic_write.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "runtime/sync.hpp"
#include "src/utils/directory_names.hpp"
#include "utils/uuid.hpp"

namespace tavik::utils {
namespace {

namespace fs = std::filesystem;
using runtime::block_on;

fs::path fresh_dir() {
    fs::path dir = fs::path(::testing::TempDir()) / ("atomic-write-" + Uuid::v4().to_string());
    fs::create_directories(dir);
    return dir;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put_file(const fs::path& path, std::string_view content, mode_t mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::fchmod(fd, mode);
    ::close(fd);
}

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Fixes the creation mask so that permission results do not depend on the
// environment the tests run in.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : previous_(::umask(mask)) {}
    ~UmaskScope() { ::umask(previous_); }

private:
    mode_t previous_;
};

TEST(WriteBytesAtomic, WritesIntoMissingFoldersAndLeavesNoTemporary) {
    fs::path dir = fresh_dir();
    fs::path destination = dir / "a" / "b" / "settings.json";
    ASSERT_TRUE(block_on(write_bytes_atomic(destination, "first")).has_value());
    ASSERT_TRUE(block_on(write_bytes_atomic(destination, "second, longer")).has_value());
    EXPECT_EQ(read_file(destination), "second, longer");
    EXPECT_EQ(names_in(destination.parent_path()), std::set<std::string>{"settings.json"});
}

TEST(WriteBytesAtomic, BareFileNameIsWrittenInTheCurrentFolder) {
    fs::path dir = fresh_dir();
    fs::path previous = fs::current_path();
    fs::current_path(dir);
    auto written = block_on(write_bytes_atomic("bare.json", "{}"));
    fs::current_path(previous);
    ASSERT_TRUE(written.has_value()) << written.error().to_string();
    EXPECT_EQ(read_file(dir / "bare.json"), "{}");
    EXPECT_EQ(names_in(dir), std::set<std::string>{"bare.json"});
}

TEST(WriteBytesAtomic, DestinationGetsExactlyTheRequestedPermissions) {
    UmaskScope mask(022);
    struct Case {
        const char* name;
        std::optional<std::uint32_t> mode;
        std::optional<mode_t> existing_destination;
        std::optional<mode_t> leftover_tmp;  // of this process, from a failed earlier write
        mode_t expected;
    };
    const Case cases[] = {
        {"default mode", std::nullopt, std::nullopt, std::nullopt, 0644},
        {"credential", 0600, std::nullopt, std::nullopt, 0600},
        {"credential over a wider destination", 0600, 0644, std::nullopt, 0600},
        // Reusing the leftover would keep its 0644 and expose the secret.
        {"credential over a wider leftover", 0600, std::nullopt, 0644, 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path destination = fresh_dir() / "credentials.json";
        if (c.existing_destination) put_file(destination, "old", *c.existing_destination);
        if (c.leftover_tmp) put_file(tmp_path_for(destination), "stale leftover content", *c.leftover_tmp);
        auto written = block_on(write_bytes_atomic_with_mode(destination, "secret", c.mode));
        ASSERT_TRUE(written.has_value()) << written.error().to_string();
        EXPECT_EQ(read_file(destination), "secret");
        EXPECT_EQ(mode_of(destination), c.expected);
        EXPECT_FALSE(fs::exists(tmp_path_for(destination)));
    }
}

TEST(WriteBytesAtomic, WritesToOneDestinationRunOneAtATimeInArrivalOrder) {
    fs::path dir = fresh_dir();
    // A single thread makes the writers begin to wait in the order spawned.
    asio::io_context context;
    std::vector<int> finished;
    for (int i = 0; i < 6; ++i) {
        // Two spellings of one path share the lock as well.
        fs::path destination = (i % 2 == 0) ? dir / "queue.json" : fs::path(dir.native() + "//queue.json");
        asio::co_spawn(
            context,
            [&finished, destination, i]() -> runtime::Task<void> {
                auto written = co_await write_bytes_atomic(destination, "write " + std::to_string(i));
                EXPECT_TRUE(written.has_value());
                finished.push_back(i);
            },
            asio::detached);
    }
    context.run();
    EXPECT_EQ(finished, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(read_file(dir / "queue.json"), "write 5");
    EXPECT_EQ(names_in(dir), std::set<std::string>{"queue.json"});
}

TEST(DestinationLock, PathsAreComparedComponentByComponent) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"dir/x.json", "dir//x.json", true},
        {"dir/x.json", "dir/./x.json", true},
        {"dir/sub/", "dir/sub", true},
        {"./x.json", "x.json", false},
        {"/dir/x.json", "dir/x.json", false},
        {"dir/../x.json", "x.json", false},
        {"dir/x.json", "dir/X.json", false},
    };
    for (const Case& c : cases) {
        auto first = destination_lock(c.a);
        auto second = destination_lock(c.b);
        EXPECT_EQ(first == second, c.same) << c.a << " vs " << c.b;
    }
}

TEST(WriteBytesAtomic, FolderAtTheDestinationFailsTheRenameAndKeepsTheTemporary) {
    fs::path destination = fresh_dir() / "taken";
    fs::create_directories(destination / "inside");
    auto written = block_on(write_bytes_atomic(destination, "complete content"));
    ASSERT_FALSE(written.has_value());
    const auto* io = written.error().as<AtomicWriteError::Io>();
    ASSERT_NE(io, nullptr);
    fs::path tmp = tmp_path_for(destination);
    EXPECT_EQ(io->ctx, "rename " + tmp.string() + " -> " + destination.string());
    EXPECT_TRUE(written.error().to_string().starts_with("io rename "));
    EXPECT_EQ(read_file(tmp), "complete content");
    EXPECT_TRUE(fs::is_directory(destination));
}

TEST(WriteJsonAtomic, WritesPrettyJsonWithoutAFinalNewline) {
    fs::path destination = fresh_dir() / "value.json";
    nlohmann::json value = {{"name", "Café ☕"}, {"empty_list", nlohmann::json::array()},
                            {"empty_map", nlohmann::json::object()},
                            {"nested", {{"n", 1}, {"x", 2.5}, {"list", {true, nullptr}}}}};
    ASSERT_TRUE(block_on(write_json_atomic(destination, value)).has_value());
    EXPECT_EQ(read_file(destination),
              "{\n"
              "  \"empty_list\": [],\n"
              "  \"empty_map\": {},\n"
              "  \"name\": \"Café ☕\",\n"
              "  \"nested\": {\n"
              "    \"list\": [\n"
              "      true,\n"
              "      null\n"
              "    ],\n"
              "    \"n\": 1,\n"
              "    \"x\": 2.5\n"
              "  }\n"
              "}");
}

TEST(WriteJsonAtomic, RefusedValueTouchesNothingOnDisk) {
    const std::pair<const char*, nlohmann::json> cases[] = {
        {"invalid UTF-8", {{"name", "\xff\xfe"}}},
        {"NaN", {{"gain", std::nan("")}}},
        {"infinity deep inside", {{"levels", {1.0, -std::numeric_limits<double>::infinity()}}}},
    };
    for (const auto& [name, value] : cases) {
        SCOPED_TRACE(name);
        fs::path dir = fresh_dir();
        fs::path destination = dir / "not" / "yet" / "value.json";
        auto written = block_on(write_json_atomic(destination, value));
        ASSERT_FALSE(written.has_value());
        EXPECT_NE(written.error().as<AtomicWriteError::Json>(), nullptr);
        EXPECT_TRUE(written.error().to_string().starts_with("json: "));
        EXPECT_TRUE(names_in(dir).empty());
    }
}

TEST(AtomicWriteError, ConvertsToTheApplicationError) {
    const AtomicWriteError full = AtomicWriteError::Io{"write /x/a.json.tmp.7", std::error_code(ENOSPC, std::system_category())};
    const AtomicWriteError denied = AtomicWriteError::Io{"mkdir /x", std::error_code(EACCES, std::system_category())};
    const AtomicWriteError refused = AtomicWriteError::Json{"invalid UTF-8 byte"};

    EXPECT_EQ(denied.to_string(), "io mkdir /x: " + std::error_code(EACCES, std::system_category()).message());
    EXPECT_EQ(refused.to_string(), "json: invalid UTF-8 byte");
    EXPECT_EQ(TavikError(full).code(), "DiskFull");
    EXPECT_EQ(TavikError(denied).code(), "Io");
    EXPECT_EQ(TavikError(refused).code(), "Serialization");
    EXPECT_NE(TavikError(denied).to_string().find("io mkdir /x"), std::string::npos);
}

TEST(CopyFileAtomic, CopiesContentAndPermissionBits) {
    UmaskScope mask(022);
    fs::path dir = fresh_dir();
    put_file(dir / "source.bin", std::string(200'000, 'c') + "end", 0660);  // 0660 survives the mask
    put_file(dir / "copy.bin", "older", 0644);
    ASSERT_TRUE(block_on(copy_file_atomic(dir / "source.bin", dir / "copy.bin")).has_value());
    EXPECT_EQ(read_file(dir / "copy.bin"), read_file(dir / "source.bin"));
    EXPECT_EQ(mode_of(dir / "copy.bin"), 0660u);
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"copy.bin", "source.bin"}));

    // Another file system whose files report no size: copied by hand.
    ASSERT_TRUE(block_on(copy_file_atomic("/proc/version", dir / "version")).has_value());
    EXPECT_EQ(read_file(dir / "version"), read_file("/proc/version"));
    EXPECT_FALSE(read_file(dir / "version").empty());
}

TEST(CopyFileAtomic, MissingSourceAnswersNotFoundAndLeavesNoTemporary) {
    fs::path dir = fresh_dir();
    auto copied = block_on(copy_file_atomic(dir / "absent.bin", dir / "copy.bin"));
    ASSERT_FALSE(copied.has_value());
    EXPECT_EQ(copied.error(), std::errc::no_such_file_or_directory);
    EXPECT_TRUE(names_in(dir).empty());
}

TEST(ReplaceFile, PublishesWhatTheWriterWroteIntoAFreshTemporary) {
    fs::path dir = fresh_dir();
    fs::path destination = dir / "marker.json";
    fs::path seen;
    auto replaced = replace_file(destination, [&](const fs::path& tmp) -> IoResult {
        seen = tmp;
        std::ofstream(tmp) << "published";
        return {};
    });
    ASSERT_TRUE(replaced.has_value());
    EXPECT_EQ(read_file(destination), "published");
    EXPECT_EQ(seen.parent_path(), dir);
    auto parts = staging_name_parts(seen.filename().native());
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(*parts, (StagingName{"marker.json", StagingKind::PublishTmp,
                                   static_cast<std::uint32_t>(::getpid())}));
    EXPECT_NE(publish_tmp_path_for(destination), publish_tmp_path_for(destination));
    EXPECT_EQ(names_in(dir), std::set<std::string>{"marker.json"});
}

TEST(ReplaceFile, FailureRemovesTheTemporaryAndAnswersTheErrorUnchanged) {
    const std::error_code writer_error(EDQUOT, std::system_category());
    struct Case {
        const char* name;
        bool destination_is_folder;
        bool writer_fails;
        std::error_code expected;
    };
    const Case cases[] = {
        {"writer fails", false, true, writer_error},
        {"rename fails", true, false, std::error_code(EISDIR, std::system_category())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path dir = fresh_dir();
        fs::path destination = dir / "target";
        if (c.destination_is_folder) fs::create_directories(destination / "inside");
        auto replaced = replace_file(destination, [&](const fs::path& tmp) -> IoResult {
            std::ofstream(tmp) << "partial";
            if (c.writer_fails) return std::unexpected(writer_error);
            return {};
        });
        ASSERT_FALSE(replaced.has_value());
        EXPECT_EQ(replaced.error(), c.expected);
        EXPECT_EQ(names_in(dir).size(), c.destination_is_folder ? 1u : 0u);
    }
}

// --- Crash safety with real processes -------------------------------------------

// Forks a child that runs `body` (only our synchronous code, never returning)
// and answers its pid once the child has reported ready through a pipe.
pid_t start_child(const std::function<void(int ready_fd)>& body) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        body(ready[1]);
        ::_exit(3);
    }
    ::close(ready[1]);
    char byte = 0;
    ssize_t got = ::read(ready[0], &byte, 1);
    ::close(ready[0]);
    if (got != 1) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        return -1;
    }
    return child;
}

void kill_child(pid_t child) {
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the writer stopped by itself: a write failed";
}

TEST(AtomicWriteCrash, KilledWriterLeavesEveryDestinationOldOrNewNeverTorn) {
    fs::path dir = fresh_dir();
    const std::string a(64 * 1024, 'a');
    const std::string b(64 * 1024, 'b');
    std::vector<fs::path> destinations;
    for (int i = 0; i < 4; ++i) {
        destinations.push_back(dir / ("file" + std::to_string(i) + ".json"));
        ASSERT_TRUE(write_bytes_atomic_blocking(destinations.back(), a, std::nullopt).has_value());
    }

    std::random_device seed_source;
    const unsigned seed = seed_source();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delay_us(0, 20'000);

    for (int round = 0; round < 12; ++round) {
        pid_t child = start_child([&](int ready_fd) {
            for (std::uint64_t pass = 0;; ++pass) {
                for (const fs::path& destination : destinations) {
                    if (!write_bytes_atomic_blocking(destination, pass % 2 ? a : b, std::nullopt)) ::_exit(2);
                }
                if (pass == 0 && ::write(ready_fd, "r", 1) != 1) ::_exit(2);
            }
        });
        ASSERT_GT(child, 0) << "the writer failed before its first pass";
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        kill_child(child);
        for (const fs::path& destination : destinations) {
            std::string content = read_file(destination);
            ASSERT_TRUE(content == a || content == b)
                << destination << " torn after round " << round << ": " << content.size() << " bytes";
        }
    }

    // The killed writers' temporaries name dead processes: the cleanup takes them.
    for (const fs::path& destination : destinations) cleanup_stale_tmp_files(destination);
    EXPECT_EQ(names_in(dir).size(), destinations.size());
}

TEST(AtomicWriteCrash, CredentialIsNeverVisibleToOthersAtAnyMoment) {
    fs::path dir = fresh_dir();
    fs::path destination = dir / "credentials.json";
    pid_t child = start_child([&](int ready_fd) {
        // No mask: only the requested mode keeps the secret private.
        ::umask(0);
        // A leftover of an earlier failed write, readable by everyone.
        int fd = ::open(tmp_path_for(destination).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) ::_exit(2);
        ::close(fd);
        for (std::uint64_t i = 0;; ++i) {
            std::string secret = "token-" + std::to_string(i) + std::string(4096, 's');
            if (!write_bytes_atomic_blocking(destination, secret, 0600)) ::_exit(2);
            if (i == 0 && ::write(ready_fd, "r", 1) != 1) ::_exit(2);
        }
    });
    ASSERT_GT(child, 0);

    std::vector<std::string> exposed;
    for (int poll = 0; poll < 3000 && exposed.size() < 5; ++poll) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(dir, error)) {
            struct stat info {};
            if (::lstat(entry.path().c_str(), &info) != 0) continue;  // renamed meanwhile
            if ((info.st_mode & 077) != 0) {
                exposed.push_back(entry.path().filename().string() + " " +
                                  std::to_string(info.st_mode & 07777));
            }
        }
    }
    kill_child(child);
    EXPECT_TRUE(exposed.empty()) << exposed.front();
    EXPECT_EQ(mode_of(destination), 0600u);
}

}  // namespace
}  // namespace tavik::utils
