// The path guard, the fingerprints and the pagers of the agent's project
// file tools, on real folders, with sha256sum, python3 and date as oracles.

#include "agent/tools/project_files_io.hpp"

#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/file_text.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"

namespace tavik::commands::agent_tools::project_files_io {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class ProjectFilesIo : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::canonical(scratch_.path()) / "Project";
        test::write_text(root_ / "notes/a.txt", "a");
        fs::create_directories(root_ / "docs");
        fs::create_symlink(root_ / "notes", root_ / "linked");
    }
    std::string outcome(std::string_view path, bool allow_missing = false) const {
        const auto r = resolve_checked(root_, path, allow_missing);
        if (const auto* p = std::get_if<fs::path>(&r)) return "at " + p->lexically_relative(root_).string();
        if (const auto* refused = std::get_if<Refused>(&r)) return refused->message;
        const auto& missing = std::get<MissingComponent>(r);
        return "missing " + std::to_string(missing.index) + ": " + missing.error;
    }
    std::string oracle(const std::string& command) const {
        return test::shell_output(command).value_or("<failed>");
    }

    test::ScratchDir scratch_{"project-files-io"};
    fs::path root_;
};

TEST_F(ProjectFilesIo, ThePathGuardKeepsToPlainNamesInsideTheProject) {
    std::string seventeen;
    for (int i = 0; i < 17; ++i) seventeen += "a/";
    const std::string hidden(kHiddenPathMessage);
    const struct {
        std::string path;
        bool allow_missing;
        std::string expected;
    } cases[] = {
        {"", false, "path must have 1..16 components"},
        {"//", false, "use a project-relative path"},
        {seventeen, false, "path must have 1..16 components"},
        {"/etc/hosts", false, "use a project-relative path"},
        {"C:notes.txt", false, "use a project-relative path"},
        {"notes\\a.txt", false, "use a project-relative path"},
        {std::string(1025, 'x'), false, "use a project-relative path"},
        {"./notes.txt", false, "path traversal is not allowed"},
        {"a/../b", false, "path traversal is not allowed"},
        {"notes/./a.txt", false, "at notes/a.txt"},
        {"notes//a.txt/", false, "at notes/a.txt"},
        {".git/config", false, hidden},
        {"notes/.cache", false, hidden},
        {"..notes", false, hidden},
        {"no\ttab", false, hidden},
        {"next\xC2\x85line", false, hidden},
        {"linked/a.txt", false, "symlink paths are not allowed"},
        {"linked", true, "symlink paths are not allowed"},
        {"new/report.md", true, "missing 0: No such file or directory"},
        {"docs/report.md", true, "at docs/report.md"},
        {"docs/report.md", false, "missing 1: No such file or directory"},
        {"notes/a.txt/inner", true, "Not a directory"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(c.path, c.allow_missing), c.expected) << c.path;
    }
    // 16 components are allowed; a 1024-byte path too.
    EXPECT_EQ(outcome(seventeen.substr(2), true), "missing 0: No such file or directory");
    std::string longest;
    for (int i = 0; i < 5; ++i) longest += std::string(200, 'x') + "/";
    longest += std::string(19, 'y');
    ASSERT_EQ(longest.size(), kMaxPathBytes);
    EXPECT_EQ(outcome(longest, true), "missing 0: No such file or directory");
    // The plain form carries the missing component's text.
    EXPECT_EQ(resolve(root_, "new/report.md", true).error(), "No such file or directory");
    EXPECT_EQ(*resolve(root_, "notes/a.txt", false), root_ / "notes/a.txt");
}

TEST_F(ProjectFilesIo, ARootReachedThroughALinkIsCanonicalised) {
    fs::create_symlink(root_, scratch_.path() / "Shortcut");
    EXPECT_EQ(*resolve(scratch_.path() / "Shortcut", "notes/a.txt", false), root_ / "notes/a.txt");
    EXPECT_EQ(resolve(scratch_.path() / "Gone", "a.txt", true).error(), "No such file or directory");
}

TEST_F(ProjectFilesIo, StampsAreLocalTimeWithWholeSecondsAndZForUtc) {
    const fs::path file = root_ / "notes/a.txt";
    const auto stamp_of_file = [&] {
        struct ::stat info {};
        ::stat(file.c_str(), &info);
        return modified_stamp(std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec));
    };
    {
        test::ScopedEnv zone("TZ", "Asia/Seoul");
        ::tzset();
        EXPECT_EQ(stamp_of_file() + "\n", oracle("TZ=Asia/Seoul date -Iseconds -r " + test::shell_quote(file.string())));
    }
    {
        test::ScopedEnv zone("TZ", "UTC");
        ::tzset();
        std::string utc = oracle("TZ=UTC date -Iseconds -r " + test::shell_quote(file.string()));
        ASSERT_TRUE(utc.ends_with("+00:00\n")) << utc;
        EXPECT_EQ(stamp_of_file(), utc.substr(0, utc.size() - 7) + "Z");
        const auto second = std::chrono::system_clock::from_time_t(1'700'000'000);
        EXPECT_EQ(modified_stamp(second), "2023-11-14T22:13:20Z");
        EXPECT_EQ(modified_stamp(second + std::chrono::milliseconds(900)), "2023-11-14T22:13:20Z");
        EXPECT_EQ(modified_stamp(std::chrono::system_clock::from_time_t(-1) + std::chrono::milliseconds(500)),
                  "1969-12-31T23:59:59Z");
    }
    ::tzset();
}

TEST_F(ProjectFilesIo, ReadTextTakesUtf8UpToOneMebibyte) {
    const fs::path dir = root_ / "docs";
    test::write_text(dir / "exact.txt", std::string(kWholeTextBytes, 'x'));
    test::write_text(dir / "over.txt", std::string(kWholeTextBytes + 1, 'x'));
    test::write_text(dir / "zero.txt", std::string("a\0b", 3));
    test::write_text(dir / "latin1.txt", "caf\xE9");
    test::write_text(dir / "cut.txt", "emoji \xF0\x9F\x98");
    test::write_text(dir / "empty.txt", "");
    EXPECT_EQ(read_text(dir / "exact.txt")->size(), kWholeTextBytes);
    EXPECT_EQ(read_text(dir / "over.txt").error(), "file is binary or exceeds 1 MiB; use the media tools");
    EXPECT_EQ(read_text(dir / "zero.txt").error(), "file is binary or exceeds 1 MiB; use the media tools");
    EXPECT_EQ(read_text(dir / "latin1.txt").error(), "file is not UTF-8; use the media tools");
    EXPECT_EQ(read_text(dir / "cut.txt").error(), "file is not UTF-8; use the media tools");
    EXPECT_EQ(*read_text(dir / "empty.txt"), "");
    EXPECT_EQ(read_text(dir).error(), "not a regular file");
    EXPECT_EQ(read_text(dir / "none.txt").error(), "No such file or directory");
    // A link anywhere in the path is refused at the open.
    EXPECT_EQ(read_text(root_ / "linked/a.txt").error(), "Too many levels of symbolic links");
}

TEST_F(ProjectFilesIo, PagesCountCharactersAndDigestTheWholeFile) {
    // Hangul and emoji throughout, one emoji split across the first
    // 16,384-byte read.
    std::string text(kScanBuffer - 2, 'a');
    text += "\xF0\x9F\x98\x80";  // bytes 16382..16385
    for (int i = 0; i < 3000; ++i) text += "\xED\x95\x9C\xEA\xB8\x80 \xF0\x9F\x8E\xAC\n";
    const fs::path file = root_ / "docs/long.txt";
    test::write_text(file, text);
    const std::string quoted = test::shell_quote(file.string());
    const std::string sha = oracle("sha256sum " + quoted + " | cut -c1-64");
    const std::string characters =
        oracle("python3 -c 'import sys; print(len(open(sys.argv[1], encoding=\"utf-8\").read()))' " + quoted);

    const json first = *read_page(file, 0, 20000);
    EXPECT_EQ(first["sha256"].get<std::string>() + "\n", sha);
    EXPECT_EQ(std::to_string(first["characters"].get<std::uint64_t>()) + "\n", characters);
    EXPECT_EQ(first["offset"], 0);
    EXPECT_EQ(first["next_offset"], 8000);
    EXPECT_EQ(first["text"].get<std::string>(), text.substr(0, 8000));

    // The page across the split emoji holds it once, as one character.
    const json across = *read_page(file, kScanBuffer - 3, 3);
    EXPECT_EQ(across["text"], "a\xF0\x9F\x98\x80\xED\x95\x9C");
    EXPECT_EQ(across["next_offset"], kScanBuffer);

    const std::uint64_t total = first["characters"];
    const json last = *read_page(file, total - 2, 8000);
    EXPECT_EQ(last["text"], "\xF0\x9F\x8E\xAC\n");
    EXPECT_TRUE(last["next_offset"].is_null());
    const json beyond = *read_page(file, total + 10, 5);
    EXPECT_EQ(beyond["text"], "");
    EXPECT_TRUE(beyond["next_offset"].is_null());
    EXPECT_EQ(beyond["characters"], total);
    EXPECT_EQ(beyond["sha256"], first["sha256"]);

    // The same page cut from the text in memory.
    EXPECT_EQ(*partial(text, kScanBuffer - 3, 3), across);
    EXPECT_EQ(*partial(text, 0, 20000), first);
    EXPECT_EQ(partial(text, 0, 0).error(), "limit must be positive; read up to 8000 characters per page");
}

TEST_F(ProjectFilesIo, ReadPageRefusesWhatIsNotATextFile) {
    const fs::path dir = root_ / "docs";
    test::write_text(dir / "zero.txt", std::string(20000, 'a') + '\0');
    test::write_text(dir / "cut.txt", std::string(kScanBuffer - 1, 'a') + "\xE2\x82");
    test::write_text(dir / "bad.txt", "\xC0\xAF");
    test::write_text(dir / "empty.txt", "");
    EXPECT_EQ(read_page(dir / "zero.txt", 0, 10).error(), "file is binary; use the media tools");
    EXPECT_EQ(read_page(dir / "cut.txt", 0, 10).error(), "file is not UTF-8; use the media tools");
    EXPECT_EQ(read_page(dir / "bad.txt", 0, 10).error(), "file is not UTF-8; use the media tools");
    EXPECT_EQ(read_page(dir / "empty.txt", 0, 0).error(), "limit must be positive; read up to 8000 characters per page");
    EXPECT_EQ(read_page(dir, 0, 10).error(), "not a regular file");
    const json empty = *read_page(dir / "empty.txt", 0, 10);
    EXPECT_EQ(empty, json({{"characters", 0},
                           {"next_offset", nullptr},
                           {"offset", 0},
                           {"sha256", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
                           {"text", ""}}));
    // A sparse file beyond the budget is refused before it is read.
    {
        std::ofstream big(dir / "big.txt", std::ios::binary);
        big.seekp(static_cast<std::streamoff>(kScanBudgetBytes));
        big.put('a');
    }
    EXPECT_EQ(read_page(dir / "big.txt", 0, 10).error(),
              "text read exceeds the 64 MiB scan budget; use a smaller source file");
    // An input that runs past the budget while it is read.
    std::uint64_t served = 0;
    const ByteReader endless = [&](char* into, std::size_t size) -> std::expected<std::size_t, std::string> {
        std::fill(into, into + size, 'a');
        served += size;
        return size;
    };
    EXPECT_EQ(scan_page(endless, 0, 10).error(), "text read exceeds the 64 MiB scan budget; use a smaller source file");
    EXPECT_LE(served, kScanBudgetBytes + kScanBuffer);
}

TEST_F(ProjectFilesIo, AFileWrittenDuringTheReadIsRefused) {
    const fs::path file = root_ / "docs/growing.txt";
    test::write_text(file, std::string(16u << 20, 'a'));
    std::atomic<bool> reading{true};
    std::thread writer([&] {
        std::ofstream out(file, std::ios::binary | std::ios::app);
        while (reading) out.put('b').flush();
    });
    // The writer appends all the time; one read of 16 MiB cannot miss it.
    std::string answer;
    for (int attempt = 0; attempt < 20 && answer != "file changed while reading; read again"; ++attempt) {
        auto page = read_page(file, 0, 10);
        answer = page ? "read" : page.error();
    }
    reading = false;
    writer.join();
    EXPECT_EQ(answer, "file changed while reading; read again");
}

TEST_F(ProjectFilesIo, EntryPagesAreBoundedByCountAndBytes) {
    std::vector<json> small;
    for (int i = 0; i < 150; ++i) small.push_back({{"path", "f" + std::to_string(i)}});
    const json first = *page(small, 0);
    EXPECT_EQ(first["entries"].size(), 100u);
    EXPECT_EQ(first["entries"][0], small[0]);
    EXPECT_EQ(first["next_offset"], 100);
    EXPECT_EQ((*page(small, 100))["entries"].size(), 50u);
    EXPECT_EQ(*page(small, 150), json({{"entries", json::array()}, {"next_offset", nullptr}}));
    EXPECT_EQ(page(small, 151).error(), "offset exceeds result length");

    // Entries of 1,000 bytes: 49 fit in 49,152 bytes.
    std::vector<json> wide(60, json{{"p", std::string(1000 - 8, 'x')}});
    ASSERT_EQ(wide[0].dump().size(), 1000u);
    const json bounded = *page(wide, 0);
    EXPECT_EQ(bounded["entries"].size(), 49u);
    EXPECT_EQ(bounded["next_offset"], 49);
}

// A folder swapped for a link to one outside, again and again, while the
// agent's reads run: the guard may pass a path just before a swap, but the
// open then refuses the link, so nothing outside is ever read.
TEST_F(ProjectFilesIo, AFolderSwappedForALinkNeverLeadsOutside) {
    const fs::path outside = scratch_.path() / "Outside";
    test::write_text(outside / "a.txt", "SECRET");
    test::write_text(root_ / "swap/a.txt", "inside");
    const fs::path real = root_ / "swap";
    const fs::path kept = root_ / "kept";
    const fs::path link = root_ / "swap-link";
    fs::create_symlink(outside, link);
    std::atomic<bool> running{true};
    std::thread swapper([&] {
        while (running) {
            // Two renames: the folder goes aside, the link takes its name,
            // and back.
            ::rename(real.c_str(), kept.c_str());
            ::rename(link.c_str(), real.c_str());
            ::rename(real.c_str(), link.c_str());
            ::rename(kept.c_str(), real.c_str());
        }
    });
    int inside = 0;
    for (int i = 0; i < 4000; ++i) {
        auto resolved = resolve(root_, "swap/a.txt", false);
        if (!resolved) continue;
        const auto text = read_text(*resolved);
        ASSERT_NE(text.value_or(""), "SECRET");
        const auto paged = read_page(*resolved, 0, 10);
        ASSERT_NE(paged ? (*paged)["text"].get<std::string>() : "", "SECRET");
        inside += text.has_value();
    }
    running = false;
    swapper.join();
    EXPECT_EQ(test::read_text(outside / "a.txt"), "SECRET");
    RecordProperty("reads_inside", inside);
}

}  // namespace
}  // namespace tavik::commands::agent_tools::project_files_io
